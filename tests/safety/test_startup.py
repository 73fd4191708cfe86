"""Start-up of _safety: bound names, export list, SafetyError, function descriptions."""

import inspect
import json

import pytest

from helpers.subproc import run_python
from travex import _safety

EXPORTS = [
    "SafetyError", "capture_user_call", "enforce_allowed_family",
    "enforce_gaussian_hyperstructure", "enforce_gamma_hyperstructure", "enforce_gamma_support",
    "enforce_logistic_hyperstructure", "enforce_sn_hyperstructure",
    "enforce_beta_hyperstructure", "enforce_t_hyperstructure", "enforce_scale_usage",
    "enforce_compute_section", "enforce_exposure_usage", "enforce_control_structure",
    "enforce_random_structure", "enforce_poisson_exposure", "enforce_nbinomial_exposure",
    "enforce_binomial_trials", "enforce_binomial_family_variant", "enforce_beta_support",
    "enforce_survival_response", "enforce_untested_arguments", "enforce_poisson_support",
    "enforce_nbinomial_support", "enforce_binomial_support", "enforce_exponential_support",
    "enforce_lognormal_support", "enforce_weibull_support", "enforce_loglogistic_support",
    "enforce_gaussian_support", "enforce_logistic_support", "enforce_t_support",
    "enforce_sn_support", "enforce_offset_values", "enforce_weights_values",
]

DEFAULT_FAMILIES = (
    "gaussian", "poisson", "binomial", "xbinomial", "gamma", "nbinomial", "nbinomial2", "beta",
    "betabinomial", "exponential", "exponentialsurv", "gammasurv", "lognormal",
    "lognormalsurv", "logistic", "loglogistic", "loglogisticsurv", "sn", "t", "weibull",
    "weibullsurv",
)

LINK_DOC = (
    "Normalize a link value to a lowercase string.\n\nHandles both formats:\n"
    "- String format: 'neglog' -> 'neglog'\n- Dict format: {'model': 'neglog'} -> 'neglog'"
)

# name, signature text, exact docstring (None: none)
FUNCTIONS = [
    ("_is_truthy", "(value: 'Any') -> 'bool'",
     "Best-effort coercion of user-supplied flags to booleans."),
    ("_normalize_family_spec", "(family: 'Any') -> 'Iterable[str]'", None),
    ("_normalize_link_value", "(link_val: 'Any') -> 'str | None'", LINK_DOC),
    ("enforce_allowed_family",
     f"(kwargs: 'Dict[str, Any]', *, allowed: 'Iterable[str]' = {DEFAULT_FAMILIES!r})"
     " -> 'Tuple[str, ...]'",
     "Ensure the caller supplied an explicit family drawn from the allow-list."),
    ("_normalize_positive_sequence", "(name: 'str', values: 'Any') -> 'Iterable[float]'",
     "Return a flat list of floats, raising SafetyError on conversion issues."),
    ("_as_float_list", "(name: 'str', values: 'Any') -> 'Iterable[float]'",
     "Coerce values to a flat list of floats, mirroring OMBA expectations."),
    ("_coerce_length", "(value: 'Any') -> 'Optional[int]'", None),
    ("_infer_observation_count", "(kwargs: 'Dict[str, Any]') -> 'Optional[int]'", None),
    ("_get_response_object", "(kwargs: 'Dict[str, Any]') -> 'Optional[Any]'", None),
    ("_extract_response_array", "(kwargs: 'Dict[str, Any]') -> 'Optional[Any]'", None),
    ("enforce_control_structure",
     "(kwargs: 'Dict[str, Any]', families: 'Tuple[str, ...]' = ()) -> 'None'",
     "Allow only ``family`` and ``predictor`` keys in control, and constrain predictor."),
]


# The order of every bound name is checked by the shared namespace test.
def test_module_docstring_and_export_list():
    assert _safety.__doc__ == "Safety gate helpers for travex public entry points."
    assert _safety.__all__ == EXPORTS
    assert "enforce_loglogistic_hyperstructure" not in _safety.__all__
    # The default allow-list is reachable only as the default of `allowed`.
    assert not hasattr(_safety, "ALLOWED_FAMILIES")


def test_safety_error_type():
    err = _safety.SafetyError
    assert err.__mro__ == (err, RuntimeError, Exception, BaseException, object)
    assert err.__doc__ == "Raised when user input violates the temporary safety restrictions."
    assert (err.__module__, err.__qualname__) == ("travex._safety", "SafetyError")
    assert set(vars(err)) <= {"__module__", "__doc__", "__weakref__", "__dict__"}


@pytest.mark.parametrize("name,signature,doc", FUNCTIONS, ids=[f[0] for f in FUNCTIONS])
def test_function_descriptions(name, signature, doc):
    f = getattr(_safety, name)
    assert str(inspect.signature(f)) == signature
    assert f.__doc__ == doc
    assert (f.__name__, f.__qualname__, f.__module__) == (name, name, "travex._safety")
    assert list(f.__annotations__)[-1] == "return"


@pytest.mark.xfail(
    condition=not all(hasattr(_safety, n) for n in EXPORTS),
    reason="the remaining checks are not bound yet",
    raises=AttributeError,
)
def test_star_import_brings_exactly_the_export_list():
    ns = {}
    exec("from travex._safety import *", ns)
    assert sorted(set(ns) - {"__builtins__"}) == sorted(EXPORTS)


# What an import with libraries hidden binds, and that the plain routes work.
_PROBE = """
import json
from travex import _safety as s
print(json.dumps({
    "np": s.np is not None, "sp": s.sp is not None, "have_scipy": s._HAVE_SCIPY,
    "lists": [s._as_float_list("v", v) for v in ([1, "2"], (3,), {4}, range(2), 5)],
    "length": s._coerce_length([[1, 2], [3, 4], [5, 6]]),
}))
"""


@pytest.mark.parametrize("hide,np_bound,sp_bound", [
    ((), True, True),
    (("numpy",), False, False),  # scipy.sparse needs numpy
    (("scipy",), True, False),
    (("numpy", "scipy"), False, False),
])
def test_import_with_optional_libraries_hidden(hide, np_bound, sp_bound):
    got = json.loads(run_python(_PROBE, hide=hide).stdout)
    assert got == {
        "np": np_bound, "sp": sp_bound, "have_scipy": sp_bound,
        "lists": [[1.0, 2.0], [3.0], [4.0], [0.0, 1.0], [5.0]], "length": 3,
    }


def test_import_fails_without_survival_module():
    code = """
    import json
    try:
        import travex._safety
    except ImportError as e:
        chain = []
        while e is not None:
            chain.append(str(e))
            e = e.__cause__
        print(json.dumps(chain))
    """
    # The loader may wrap the error; the missing module must be what failed.
    chain = json.loads(run_python(code, hide=("travex.surv",)).stdout)
    assert "No module named 'travex.surv'" in chain


class _Dict(dict):
    pass


@pytest.mark.parametrize("call,message", [
    (lambda: _safety.enforce_allowed_family(_Dict(family="gaussian")),
     "Argument 'kwargs' has incorrect type (expected dict, got _Dict)"),
    (lambda: _safety._infer_observation_count(_Dict()),
     "Argument 'kwargs' has incorrect type (expected dict, got _Dict)"),
    (lambda: _safety._get_response_object([("model", None)]),
     "Argument 'kwargs' has incorrect type (expected dict, got list)"),
    (lambda: _safety._extract_response_array(None),
     "Argument 'kwargs' has incorrect type (expected dict, got NoneType)"),
    (lambda: _safety._as_float_list(b"E", [1]),
     "Argument 'name' has incorrect type (expected str, got bytes)"),
    (lambda: _safety._normalize_positive_sequence(None, [1]),
     "Argument 'name' has incorrect type (expected str, got NoneType)"),
])
def test_exact_type_refusals(call, message):
    with pytest.raises(TypeError) as ei:
        call()
    assert str(ei.value) == message
