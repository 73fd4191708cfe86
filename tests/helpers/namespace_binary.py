"""The binary module's namespace in start-up order; tests/common/test_namespaces.py
says what an entry holds."""

NAMESPACE = [
    ("Path", None, None),
    ("List", None, None),
    ("Optional", None, None),
    ("Sequence", None, None),
    ("Tuple", None, None),
    ("np", None, None),
    ("_F8_LE", None, None),
    ("omba_read_binary_file", "(path: 'str | Path') -> 'Optional[np.ndarray]'", True),
    (
        "_split_vector_blocks",
        "(vec: 'Sequence[float]') -> 'List[Tuple[float, np.ndarray]]'",
        False,
    ),
    (
        "omba_interpret_vector",
        "(vec: 'Optional[Sequence[float]]') -> 'Optional[np.ndarray]'",
        True,
    ),
    (
        "omba_interpret_vector_list",
        "(vec: 'Optional[Sequence[float]]') -> 'Optional[List[np.ndarray]]'",
        True,
    ),
]
