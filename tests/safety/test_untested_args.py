"""Arguments not yet verified against the engine's own front end, and custom
quantiles."""

import numpy as np
import pytest
from travex._safety import SafetyError

from helpers.messages import one_shot, safety_message
from travex import _safety

check = _safety.enforce_untested_arguments
QUANTILES = safety_message(
    "custom 'quantiles' values are not yet tested for input file parity with R-OMBA. "
    "Please use the default quantiles (0.025, 0.5, 0.975) or omit the argument."
)


def _untested(key, description):
    return safety_message(
        f"'{key}' ({description}) is not yet tested for input file parity with R-OMBA. "
        "This feature will be enabled once testing coverage is complete."
    )


ARGUMENTS = [
    pytest.param({}, None, id="nothing"),
    pytest.param(
        {"strata": None, "selection": None, "debug": None}, None, id="all-none"
    ),
    pytest.param(
        {"strata": "region"},
        _untested("strata", "stratification specification"),
        id="strata",
    ),
    pytest.param(
        {"lp_scale": [1]},
        _untested("lp_scale", "linear predictor scale"),
        id="lp_scale",
    ),
    pytest.param(
        {"link_covariates": 0},
        _untested("link_covariates", "link function covariates"),
        id="link_covariates",
    ),
    pytest.param(
        {"selection": {"x": 1}},
        _untested("selection", "selection specification"),
        id="selection",
    ),
    pytest.param(
        {"selection": 1, "lp_scale": 1},
        _untested("lp_scale", "linear predictor scale"),
        id="observation-table-first",
    ),
    pytest.param(
        {"silent": False}, _untested("silent", "silent mode"), id="silent-false"
    ),
    pytest.param({"debug": False}, _untested("debug", "debug mode"), id="debug-false"),
    pytest.param(
        {"omba_call": "/opt/bin/engine"},
        _untested("omba_call", "custom OMBA binary path"),
        id="omba_call",
    ),
    pytest.param(
        {"omba_arg": "-v"},
        _untested("omba_arg", "custom OMBA arguments"),
        id="omba_arg",
    ),
    pytest.param({"dry_run": True}, _untested("dry_run", "dry run mode"), id="dry_run"),
    pytest.param({"safe": True, "collect": True}, None, id="safe-collect-true"),
    pytest.param(
        {"safe": False}, _untested("safe", "safe mode retry behavior"), id="safe-false"
    ),
    pytest.param(
        {"safe": 1}, _untested("safe", "safe mode retry behavior"), id="safe-one"
    ),
    pytest.param(
        {"safe": np.True_},
        _untested("safe", "safe mode retry behavior"),
        id="safe-numpy-true",
    ),
    pytest.param(
        {"collect": "yes"},
        _untested("collect", "result collection flag"),
        id="collect-text",
    ),
    pytest.param(
        {"collect": False, "quantiles": [0.5]},
        _untested("collect", "result collection flag"),
        id="arguments-before-quantiles",
    ),
    pytest.param(
        {"offset": [1.0], "weights": [1.0], "E": [1.0]}, None, id="others-ignored"
    ),
    # quantiles: the default three, in order, in any form
    pytest.param({"quantiles": None}, None, id="quantiles-none"),
    pytest.param({"quantiles": [0.025, 0.5, 0.975]}, None, id="default-list"),
    pytest.param({"quantiles": (0.025, 0.5, 0.975)}, None, id="default-tuple"),
    pytest.param(
        {"quantiles": np.array([0.025, 0.5, 0.975])}, None, id="default-array"
    ),
    pytest.param({"quantiles": ["0.025", "0.5", "0.975"]}, None, id="default-texts"),
    pytest.param({"quantiles": [0.5, 0.025, 0.975]}, QUANTILES, id="other-order"),
    pytest.param({"quantiles": [0.025, 0.5]}, QUANTILES, id="two"),
    pytest.param({"quantiles": []}, QUANTILES, id="empty"),
    pytest.param({"quantiles": [0.025, 0.5, 0.975, 0.99]}, QUANTILES, id="four"),
    pytest.param(
        {"quantiles": np.array([0.025, 0.5, 0.975], dtype=np.float32)},
        QUANTILES,
        id="float32-is-not-the-default",
    ),
    # Quantiles that cannot be read as numbers are no default either.
    pytest.param({"quantiles": 0.5}, QUANTILES, id="scalar"),
    pytest.param({"quantiles": [0.025, "median", 0.975]}, QUANTILES, id="word"),
    pytest.param({"quantiles": "0.5"}, QUANTILES, id="text"),
    pytest.param(
        {"quantiles": [0.025, np.complex128(0.5), 0.975]}, QUANTILES, id="complex"
    ),
    pytest.param(
        {"quantiles": iter([0.025, 0.5, 0.975])}, one_shot("quantiles"), id="iterator"
    ),
]


@pytest.mark.parametrize("kwargs,message", ARGUMENTS)
def test_untested_arguments(outcome, kwargs, message):
    outcome(message, check, kwargs)


@pytest.mark.parametrize(
    "quantiles,cause",
    [
        pytest.param(0.5, TypeError, id="scalar"),
        pytest.param(["a"], ValueError, id="word"),
    ],
)
def test_unreadable_quantiles_keep_the_error(quantiles, cause):
    with pytest.raises(SafetyError) as ei:
        check({"quantiles": quantiles})
    assert str(ei.value) == QUANTILES and type(ei.value.__cause__) is cause


def test_signature_and_docstring():
    assert check.__doc__ == (
        "Block top-level arguments that have not been tested for input file parity with "
        "R-OMBA.\n\nThese arguments may work but have not been verified to produce identical\n"
        "Model.ini and data files as R-OMBA. They will be enabled as testing coverage\n"
        "expands."
    )
    with pytest.raises(TypeError):
        check({}, families=("gaussian",))
