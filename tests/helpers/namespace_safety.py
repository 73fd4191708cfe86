"""The _safety module's namespace in start-up order.

One entry per bound name: (name, signature, has_docstring) for the module's own
functions, (name, None, None) for every other value (modules, typing names,
constants, tables, types). The shared namespace test checks all of it.
"""

NAMESPACE = [
    ('math', None, None),
    ('Any', None, None),
    ('Dict', None, None),
    ('Iterable', None, None),
    ('List', None, None),
    ('Optional', None, None),
    ('Tuple', None, None),
    ('is_omba_surv', None, None),
    ('np', None, None),
    ('sp', None, None),
    ('_HAVE_SCIPY', None, None),
    ('__all__', None, None),
    ('SafetyError', None, None),
    ('_is_truthy', "(value: 'Any') -> 'bool'", True),
    ('_normalize_family_spec', "(family: 'Any') -> 'Iterable[str]'", False),
    ('_normalize_link_value', "(link_val: 'Any') -> 'str | None'", True),
    ('enforce_allowed_family', "(kwargs: 'Dict[str, Any]', *, allowed: 'Iterable[str]' = ('gaussian', 'poisson', 'binomial', 'xbinomial', 'gamma', 'nbinomial', 'nbinomial2', 'beta', 'betabinomial', 'exponential', 'exponentialsurv', 'gammasurv', 'lognormal', 'lognormalsurv', 'logistic', 'loglogistic', 'loglogisticsurv', 'sn', 't', 'weibull', 'weibullsurv')) -> 'Tuple[str, ...]'", True),
    ('_normalize_positive_sequence', "(name: 'str', values: 'Any') -> 'Iterable[float]'", True),
    ('_as_float_list', "(name: 'str', values: 'Any') -> 'Iterable[float]'", True),
    ('_coerce_length', "(value: 'Any') -> 'Optional[int]'", False),
    ('_infer_observation_count', "(kwargs: 'Dict[str, Any]') -> 'Optional[int]'", False),
    ('_get_response_object', "(kwargs: 'Dict[str, Any]') -> 'Optional[Any]'", False),
    ('_extract_response_array', "(kwargs: 'Dict[str, Any]') -> 'Optional[Any]'", False),
]
