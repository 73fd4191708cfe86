"""Offset and weights values, whatever the likelihood, with numpy importable
(array path) and hidden (element path)."""

import os

import numpy as np
import pandas as pd
import pytest
from travex._safety import SafetyError

from helpers.messages import not_numeric, one_shot, safety_message, wrong_type
from helpers.subproc import run_python
from travex import _safety

NAN, INF = float("nan"), float("inf")
ABSENT = object()

CHECKS = {
    "offset": (
        _safety.enforce_offset_values,
        "'offset' must contain finite values (no NaN/Inf); found invalid entries "
        "(showing up to 5): ",
    ),
    "weights": (
        _safety.enforce_weights_values,
        "'weights' must be strictly positive (> 0) and finite; found invalid entries "
        "(showing up to 5): ",
    ),
}
UNREADABLE = "unreadable"
ONE_SHOT = "one-shot"


def _message(key, expected):
    if expected is None:
        return None
    if expected == UNREADABLE:
        return not_numeric(key)
    if expected == ONE_SHOT:
        return one_shot(key)
    return safety_message(CHECKS[key][1] + str(expected))


def _gen():
    yield 1.0


# value, offending offsets, offending weights (each None, a list, UNREADABLE,
# ONE_SHOT, or {route: ...} when the routes differ)
VALUES = [
    pytest.param(ABSENT, None, None, id="absent"),
    pytest.param(None, None, None, id="none"),
    pytest.param([0.5, NAN, -1.0], [NAN], [NAN, -1.0], id="nan-and-negative"),
    pytest.param([-1.0, 0.0, 2.0], None, [-1.0, 0.0], id="zero-and-negative"),
    pytest.param(
        [1.0, 0.0, -2.0, NAN, INF, 3.0],
        [NAN, INF],
        [0.0, -2.0, NAN, INF],
        id="each-entry-once",
    ),
    pytest.param([1.0, -0.0], None, [-0.0], id="negative-zero"),
    pytest.param(
        [NAN, INF, -INF, NAN, INF, -INF, NAN],
        [NAN, INF, -INF, NAN, INF],
        [NAN, INF, -INF, NAN, INF],
        id="first-five",
    ),
    pytest.param(
        [1.0, None],
        {"numpy": [NAN], "hidden": UNREADABLE},
        {"numpy": [NAN], "hidden": UNREADABLE},
        id="none-item",
    ),
    pytest.param(
        2.0,
        {"numpy": None, "hidden": UNREADABLE},
        {"numpy": None, "hidden": UNREADABLE},
        id="bare-number",
    ),
    pytest.param(
        np.float64(-INF),
        {"numpy": [-INF], "hidden": UNREADABLE},
        {"numpy": [-INF], "hidden": UNREADABLE},
        id="numpy-scalar",
    ),
    pytest.param(
        [[1.0, NAN], [INF, -2.0]],
        {"numpy": [NAN, INF], "hidden": UNREADABLE},
        {"numpy": [NAN, INF, -2.0], "hidden": UNREADABLE},
        id="matrix-row-major",
    ),
    pytest.param(
        np.asfortranarray([[1.0, -1.0], [-2.0, 1.0]]),
        {"numpy": None, "hidden": UNREADABLE},
        {"numpy": [-1.0, -2.0], "hidden": UNREADABLE},
        id="fortran-matrix",
    ),
    pytest.param(np.array([1.0, 9.0, -3.0])[::2], None, [-3.0], id="strided-view"),
    pytest.param(
        np.array([2, 0, -1], dtype=np.int8), None, [0.0, -1.0], id="int-array"
    ),
    pytest.param(["1.5", "-2"], None, [-2.0], id="numeric-texts"),
    pytest.param("1.5", None, None, id="numeric-text"),
    pytest.param("nan", [NAN], [NAN], id="nan-text"),
    pytest.param("x", UNREADABLE, UNREADABLE, id="column-name"),
    pytest.param([1.0, "a"], UNREADABLE, UNREADABLE, id="word-item"),
    pytest.param(pd.Series([1.0, NAN, 0.0]), [NAN], [NAN, 0.0], id="series"),
    pytest.param(
        pd.Series([1.0, None], dtype="Float64"),
        {"numpy": [NAN], "hidden": UNREADABLE},
        {"numpy": [NAN], "hidden": UNREADABLE},
        id="series-with-missing",
    ),
    pytest.param(np.array([1.0, 1 + 1j]), UNREADABLE, UNREADABLE, id="complex"),
    pytest.param(iter([1.0, NAN]), ONE_SHOT, ONE_SHOT, id="iterator"),
    pytest.param(_gen(), ONE_SHOT, ONE_SHOT, id="generator"),
]


@pytest.mark.parametrize("key", CHECKS)
@pytest.mark.parametrize("value,offset,weights", VALUES)
def test_values(outcome, numpy_route, key, value, offset, weights):
    check = CHECKS[key][0]
    kwargs = {} if value is ABSENT else {key: value}
    expected = numpy_route.pick(offset if key == "offset" else weights)
    numpy_route.hide()
    outcome(_message(key, expected), check, kwargs)


@pytest.mark.parametrize("key", CHECKS)
def test_iterator_left_unread(numpy_route, key):
    values = iter([1.0, 2.0])
    numpy_route.hide()
    with pytest.raises(SafetyError):
        CHECKS[key][0]({key: values})
    assert list(values) == [1.0, 2.0]


@pytest.mark.parametrize("key", CHECKS)
def test_unreadable_keeps_the_conversion_error(numpy_route, key):
    numpy_route.hide()
    with pytest.raises(SafetyError) as ei:
        CHECKS[key][0]({key: [1.0, "a"]})
    assert str(ei.value) == _message(key, UNREADABLE)
    assert type(ei.value.__cause__) is ValueError


@pytest.mark.parametrize("key", CHECKS)
def test_only_the_top_level_key_counts(outcome, key):
    check = CHECKS[key][0]
    # Neither the family, the length nor the model's or data's entries matter.
    outcome(
        None,
        check,
        {
            key: [1.0],
            "family": "poisson",
            "data": {"y": [1, 2, 3], key: [NAN]},
            "model": {"response": "y", key: [NAN]},
        },
    )
    outcome(_message(key, [NAN]), check, {key: [NAN], "family": "gaussian"})
    with pytest.raises(TypeError):
        check({key: [1.0]}, families=("poisson",))
    with pytest.raises(TypeError) as ei:
        check([(key, [1.0])])
    assert str(ei.value) == wrong_type("kwargs", "dict", "list")


def test_values_left_unchanged():
    offset, weights = np.array([1.0, -2.0]), [3.0, 4.0]
    kwargs = {"offset": offset, "weights": weights}
    _safety.enforce_offset_values(kwargs)
    _safety.enforce_weights_values(kwargs)
    assert offset.tolist() == [1.0, -2.0] and weights == [3.0, 4.0]
    assert kwargs["offset"] is offset and kwargs["weights"] is weights


@pytest.mark.parametrize(
    "name,doc",
    [
        pytest.param(
            "enforce_offset_values",
            "Validate that offset values are finite (no NaN/Inf).\n\n"
            "    The offset is added to the linear predictor and must be a numeric vector\n"
            "    with finite values. This applies to all likelihood families.\n    ",
            id="offset",
        ),
        pytest.param(
            "enforce_weights_values",
            "Validate that weights values are strictly positive and finite.\n\n"
            "    Weights multiply the log-likelihood contribution of each observation.\n"
            "    They must be strictly positive (> 0) and finite.\n    ",
            id="weights",
        ),
    ],
)
def test_docstrings(name, doc):
    assert getattr(_safety, name).__doc__ == doc


# float64 values numpy cannot hold as one array: 2**45 entries need 256 TiB,
# more than any address space, whatever the system's memory policy.
_HUGE = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(2**45,), strides=(0,))


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(
            lambda: _safety.enforce_offset_values({"offset": _HUGE}),
            "could not interpret 'offset' as numeric values.",
            id="offset",
        ),
        pytest.param(
            lambda: _safety.enforce_weights_values({"weights": _HUGE}),
            "could not interpret 'weights' as numeric values.",
            id="weights",
        ),
        pytest.param(
            lambda: _safety.enforce_binomial_trials(
                {"Ntrials": _HUGE}, families=("binomial",)
            ),
            "could not interpret 'Ntrials' as numeric values.",
            id="Ntrials",
        ),
        pytest.param(
            lambda: _safety.enforce_poisson_support(
                {"model": {"response": _HUGE}}, families=("poisson",)
            ),
            "could not interpret response values for poisson likelihood.",
            id="support-response",
        ),
        pytest.param(
            lambda: _safety.enforce_beta_support(
                {"model": {"response": _HUGE}}, families=("beta",)
            ),
            "could not interpret response values for beta likelihood.",
            id="beta-response",
        ),
        pytest.param(
            lambda: _safety._as_float_list("E", _HUGE),
            "could not interpret 'E' as numeric values.",
            id="float-list",
        ),
        pytest.param(
            lambda: _safety.capture_user_call(
                (), {"family": "gaussian", "offset": _HUGE}
            ),
            "could not interpret 'offset' as numeric values.",
            id="capture",
        ),
    ],
)
def test_values_too_many_for_memory_are_unreadable(call, message):
    # Reading them one by one would need as much memory again: refused at
    # once, numpy's MemoryError as the cause.
    with pytest.raises(SafetyError) as info:
        call()
    assert str(info.value) == safety_message(message)
    assert isinstance(info.value.__cause__, MemoryError)


# Values without end are read one by one until the C++ side runs out of
# memory (std::bad_alloc): refused as numpy's MemoryError is above, the error
# as the cause, where the C++ error once escaped unrefused. In a child, with
# its data segment capped; ASan, preloaded, aborts instead of throwing.
_ENDLESS = """
import resource
from travex import _safety

class Endless:  # numbers without end, and no len()
    def __iter__(self):
        while True:
            yield 0.5

with open("/proc/self/status") as f:
    used = next(int(ln.split()[1]) for ln in f if ln.startswith("VmData:")) << 10
resource.setrlimit(resource.RLIMIT_DATA, (used + (16 << 20), resource.RLIM_INFINITY))
try:
    {call}
except _safety.SafetyError as e:
    print(f"{{e}} | {{type(e.__cause__).__name__}}")
"""


@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="ASan aborts when out of memory",
)
@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(
            "_safety.enforce_offset_values({'offset': Endless()})",
            "could not interpret 'offset' as numeric values.",
            id="offset",
        ),
        pytest.param(
            "_safety.enforce_untested_arguments({'quantiles': Endless()})",
            "custom 'quantiles' values are not yet tested for input file parity with "
            "R-OMBA. Please use the default quantiles (0.025, 0.5, 0.975) or omit the "
            "argument.",
            id="quantiles",
        ),
    ],
)
def test_values_read_until_out_of_memory_are_unreadable(call, message):
    if not os.path.exists("/proc/self/status"):
        pytest.skip("no /proc file system")
    out = run_python(_ENDLESS.format(call=call)).stdout.strip()
    assert out == f"{safety_message(message)} | MemoryError"
