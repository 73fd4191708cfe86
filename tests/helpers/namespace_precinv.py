"""The precinv module's namespace in start-up order.

One entry per bound name: (name, signature, has_docstring) for the module's own
functions, (name, None, None) for every other value (modules, typing names,
constants, tables, types). The shared namespace test checks all of it.
"""

NAMESPACE = [
    ('np', None, None),
    ('sp', None, None),
    ('HAVE_SCIPY', None, None),
    ('_to_dense', '(Q)', False),
    ('_nullspace', "(A: 'np.ndarray', rtol: 'float' = 1e-12) -> 'np.ndarray'", False),
    ('precinv', "(Q, constr: 'Optional[Dict[str, np.ndarray]]' = None, jitter: 'Optional[float]' = None, return_sparse: 'bool' = False)", True),
]
