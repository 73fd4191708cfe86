"""The precinv module's namespace in start-up order; tests/common/test_namespaces.py
says what an entry holds."""

NAMESPACE = [
    ("np", None, None),
    ("sp", None, None),
    ("HAVE_SCIPY", None, None),
    ("_to_dense", "(Q)", False),
    ("_nullspace", "(A: 'np.ndarray', rtol: 'float' = 1e-12) -> 'np.ndarray'", False),
    (
        "precinv",
        "(Q, constr: 'Optional[Dict[str, np.ndarray]]' = None, jitter: 'Optional[float]' = None, return_sparse: 'bool' = False)",
        True,
    ),
]
