"""The areaprior module's namespace in start-up order; tests/common/test_namespaces.py
says what an entry holds."""

NAMESPACE = [
    ("math", None, None),
    ("os", None, None),
    ("ThreadPoolExecutor", None, None),
    ("Dict", None, None),
    ("List", None, None),
    ("Optional", None, None),
    ("Tuple", None, None),
    ("Union", None, None),
    ("np", None, None),
    ("scale_model_internal", None, None),
    ("UnivariateSpline", None, None),
    ("la", None, None),
    ("HAVE_SCIPY", None, None),
    ("_get_num_threads", "() -> 'int'", False),
    ("_to_dense", "(Q: 'np.ndarray') -> 'np.ndarray'", False),
    ("_connected_components_from_Q", "(Q: 'np.ndarray') -> 'List[np.ndarray]'", False),
    ("_nullspace", "(A: 'np.ndarray', rtol: 'float' = 1e-12) -> 'np.ndarray'", False),
    ("_logit", "(p: 'np.ndarray') -> 'np.ndarray'", False),
    ("_expit", "(t: 'np.ndarray') -> 'np.ndarray'", False),
    (
        "bym_constr_internal",
        "(Q: 'np.ndarray', adjust_for_con_comp: 'bool' = True) -> 'Dict[str, object]'",
        True,
    ),
    (
        "sparse_det_bym",
        "(Q: 'np.ndarray', rankdef: 'Optional[int]' = None, adjust_for_con_comp: 'bool' = True, log: 'bool' = True, constr: 'Optional[Dict[str, np.ndarray]]' = None, eps: 'float' = np.float64(1.4901161193847657e-10)) -> 'float'",
        True,
    ),
    (
        "scale_model_bym_internal",
        "(Q: 'np.ndarray', eps: 'float' = np.float64(1.4901161193847656e-08), adjust_for_con_comp: 'bool' = True) -> 'Dict[str, object]'",
        True,
    ),
    (
        "scale_model_bym",
        "(Q: 'np.ndarray', eps: 'float' = np.float64(1.4901161193847656e-08), adjust_for_con_comp: 'bool' = True) -> 'np.ndarray'",
        True,
    ),
    ("areaprior_Q", "(graph: 'np.ndarray') -> 'np.ndarray'", True),
    (
        "areaprior_phi",
        "(*, graph: 'Optional[np.ndarray]' = None, Q: 'Optional[np.ndarray]' = None, eigenvalues: 'Optional[np.ndarray]' = None, marginal_variances: 'Optional[Union[np.ndarray, float]]' = None, rankdef: 'Optional[int]' = None, alpha: 'float', u: 'float' = 0.5, lambda_: 'Optional[float]' = None, scale_model: 'bool' = True, return_as_table: 'bool' = False, adjust_for_con_comp: 'bool' = True, eps: 'float' = np.float64(1.4901161193847656e-08), debug: 'bool' = False)",
        True,
    ),
    (
        "pc_rw2diid_phi",
        "(size: 'Union[int, Tuple[int, int]]', alpha: 'float', u: 'float' = 0.5, lambda_: 'Optional[float]' = None, return_as_table: 'bool' = False, debug: 'bool' = False)",
        True,
    ),
]
