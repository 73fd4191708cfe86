"""The collect module's namespace in start-up order.

One entry per bound name: (name, signature, has_docstring) for the module's own
functions, (name, None, None) for every other value (modules, typing names,
constants, tables, types). The shared namespace test checks all of it.
"""

NAMESPACE = [
    ('os', None, None),
    ('re', None, None),
    ('struct', None, None),
    ('logging', None, None),
    ('Optional', None, None),
    ('Dict', None, None),
    ('Any', None, None),
    ('List', None, None),
    ('Tuple', None, None),
    ('np', None, None),
    ('pd', None, None),
    ('_scipy_coo', None, None),
    ('_HAS_SCIPY', None, None),
    ('Image', None, None),
    ('_HAS_PIL', None, None),
    ('log', None, None),
    ('_HAS_BINARY_HELPERS', None, None),
    ('omba_read_binary_file', None, None),
    ('omba_interpret_vector', None, None),
    ('omba_interpret_vector_list', None, None),
    ('_read_lines', "(path: 'str') -> 'Optional[List[str]]'", False),
    ('_read_bytes', "(f, nbytes: 'int') -> 'bytes'", False),
    ('_read_int32s', "(f, count: 'int') -> 'np.ndarray'", False),
    ('_read_float64s', "(f, count: 'int') -> 'np.ndarray'", False),
    ('_read_float64_auto', "(path: 'str') -> 'Optional[np.ndarray]'", False),
    ('_read_numeric_text_or_binary', "(path: 'str') -> 'Optional[np.ndarray]'", False),
    ('_Z_FALLBACK', None, None),
    ('_resolve_latest_model_dir', "(entry: 'str', prefix: 'str' = 'omba.model') -> 'Optional[str]'", False),
    ('_resolve_results_dir_like_R', "(base: 'str') -> 'Optional[str]'", False),
]
