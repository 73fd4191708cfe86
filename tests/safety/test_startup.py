"""Start-up of _safety: export list, SafetyError, docstrings, optional libraries."""

import json

import pytest

from helpers.messages import wrong_type
from helpers.subproc import run_python
from travex import _safety

EXPORTS = [
    "SafetyError",
    "capture_user_call",
    "enforce_allowed_family",
    "enforce_gaussian_hyperstructure",
    "enforce_gamma_hyperstructure",
    "enforce_gamma_support",
    "enforce_logistic_hyperstructure",
    "enforce_sn_hyperstructure",
    "enforce_beta_hyperstructure",
    "enforce_t_hyperstructure",
    "enforce_scale_usage",
    "enforce_compute_section",
    "enforce_exposure_usage",
    "enforce_control_structure",
    "enforce_random_structure",
    "enforce_poisson_exposure",
    "enforce_nbinomial_exposure",
    "enforce_binomial_trials",
    "enforce_binomial_family_variant",
    "enforce_beta_support",
    "enforce_survival_response",
    "enforce_untested_arguments",
    "enforce_poisson_support",
    "enforce_nbinomial_support",
    "enforce_binomial_support",
    "enforce_exponential_support",
    "enforce_lognormal_support",
    "enforce_weibull_support",
    "enforce_loglogistic_support",
    "enforce_gaussian_support",
    "enforce_logistic_support",
    "enforce_t_support",
    "enforce_sn_support",
    "enforce_offset_values",
    "enforce_weights_values",
]

LINK_DOC = (
    "Normalize a link value to a lowercase string.\n\nHandles both formats:\n"
    "- String format: 'neglog' -> 'neglog'\n- Dict format: {'model': 'neglog'} -> 'neglog'"
)

# The docstrings the functions carry word for word; the others have none.
DOCSTRINGS = [
    pytest.param(
        "_is_truthy",
        "Best-effort coercion of user-supplied flags to booleans.",
        id="_is_truthy",
    ),
    pytest.param("_normalize_link_value", LINK_DOC, id="_normalize_link_value"),
    pytest.param(
        "enforce_allowed_family",
        "Ensure the caller supplied an explicit family drawn from the allow-list.",
        id="enforce_allowed_family",
    ),
    pytest.param(
        "_normalize_positive_sequence",
        "Return a flat list of floats, raising SafetyError on conversion issues.",
        id="_normalize_positive_sequence",
    ),
    pytest.param(
        "_as_float_list",
        "Coerce values to a flat list of floats, mirroring OMBA expectations.",
        id="_as_float_list",
    ),
    pytest.param(
        "enforce_control_structure",
        "Allow only ``family`` and ``predictor`` keys in control, and constrain "
        "predictor.",
        id="enforce_control_structure",
    ),
]


def test_module_doc_and_export_list():
    assert _safety.__doc__ == "Safety gate helpers for travex public entry points."
    assert _safety.__all__ == EXPORTS
    assert "enforce_loglogistic_hyperstructure" not in _safety.__all__
    # The default allow-list is reachable only as the default of `allowed`.
    assert not hasattr(_safety, "ALLOWED_FAMILIES")


def test_safety_error_type():
    err = _safety.SafetyError
    assert err.__mro__ == (err, RuntimeError, Exception, BaseException, object)
    assert (
        err.__doc__
        == "Raised when user input violates the temporary safety restrictions."
    )
    assert (err.__module__, err.__qualname__) == ("travex._safety", "SafetyError")
    assert set(vars(err)) <= {"__module__", "__doc__", "__weakref__", "__dict__"}


@pytest.mark.parametrize("name,doc", DOCSTRINGS)
def test_docstrings(name, doc):
    assert getattr(_safety, name).__doc__ == doc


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


@pytest.mark.parametrize(
    "hide,np_bound,sp_bound",
    [
        pytest.param((), True, True, id="all-present"),
        pytest.param(
            ("numpy",), False, False, id="numpy-hidden"
        ),  # scipy.sparse needs numpy
        pytest.param(("scipy",), True, False, id="scipy-hidden"),
        pytest.param(("numpy", "scipy"), False, False, id="both-hidden"),
    ],
)
def test_import_with_optional_libraries_hidden(hide, np_bound, sp_bound):
    got = json.loads(run_python(_PROBE, hide=hide).stdout)
    assert got == {
        "np": np_bound,
        "sp": sp_bound,
        "have_scipy": sp_bound,
        "lists": [[1.0, 2.0], [3.0], [4.0], [0.0, 1.0], [5.0]],
        "length": 3,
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


@pytest.mark.parametrize(
    "call,message",
    [
        pytest.param(
            lambda: _safety.enforce_allowed_family(_Dict(family="gaussian")),
            wrong_type("kwargs", "dict", "_Dict"),
            id="allowed-family-dict-subclass",
        ),
        pytest.param(
            lambda: _safety._infer_observation_count(_Dict()),
            wrong_type("kwargs", "dict", "_Dict"),
            id="observation-count-dict-subclass",
        ),
        pytest.param(
            lambda: _safety._get_response_object([("model", None)]),
            wrong_type("kwargs", "dict", "list"),
            id="response-object-list",
        ),
        pytest.param(
            lambda: _safety._extract_response_array(None),
            wrong_type("kwargs", "dict", "NoneType"),
            id="response-array-none",
        ),
        pytest.param(
            lambda: _safety._as_float_list(b"E", [1]),
            wrong_type("name", "str", "bytes"),
            id="float-list-name-bytes",
        ),
        pytest.param(
            lambda: _safety._normalize_positive_sequence(None, [1]),
            wrong_type("name", "str", "NoneType"),
            id="positive-sequence-name-none",
        ),
    ],
)
def test_exact_type_refusals(call, message):
    with pytest.raises(TypeError) as ei:
        call()
    assert str(ei.value) == message
