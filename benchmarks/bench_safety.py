"""Checks of _safety on a fit call with a large frame (2*10**5 rows quick,
10**6 full).

- Observation count: ours reads the first dimension of each column; the plain
  version is the flatten-then-count algorithm in pure Python/numpy, which turns
  the first column into a list of Python floats just to take its length.
- Exposure and trials: ours scans the numeric array's own buffer; the plain
  version converts the values to a list of Python floats and back to an array
  before testing them. Both refuse the same inputs with the same text (checked
  on a few broken copies before timing), and ours must not build the list:
  its peak memory stays below that of a list of N floats.
- capture_user_call for a poisson fit on a data frame, with exposure and
  offset: ours against a plain Python version of the same checks (element by
  element with the math module) and against a vectorised numpy version (masks
  over float64 arrays), all in one thread; all three agree on the valid call
  and on broken copies before timing.
"""

import math
from itertools import islice

import numpy as np
import pandas as pd

import _harness  # noqa: F401  (puts the in-place build on sys.path)
from _harness import (
    SMOKE,
    header,
    median_time,
    peak_memory,
    report,
    report_memory,
    size,
)
from travex import _safety

N = size(200_000, 1_000_000, 1_000)


class PlainSafetyError(RuntimeError):
    pass


def plain_as_float_list(name, values):
    try:
        arr = np.asarray(values)
        if arr.size == 0:
            return []
        return arr.astype(float).reshape(-1).tolist()
    except Exception:
        pass
    try:
        if isinstance(values, (list, tuple, set)):
            return [float(v) for v in values]
        if hasattr(values, "__iter__") and not isinstance(values, (str, bytes)):
            return [float(v) for v in values]
        return [float(values)]
    except Exception as exc:
        raise PlainSafetyError(name) from exc


def plain_coerce_length(value):
    if value is None:
        return None
    try:
        return len(plain_as_float_list("_probe", value))
    except PlainSafetyError:
        pass
    try:
        arr = np.asarray(value)
        if arr.ndim >= 1:
            return int(arr.shape[0])
    except Exception:
        pass
    try:
        return len(value)
    except Exception:
        return None


def plain_infer_observation_count(kwargs):
    data = kwargs.get("data")
    if isinstance(data, pd.DataFrame):
        return len(data)
    if isinstance(data, dict):
        for value in data.values():
            n = plain_coerce_length(value)
            if n is not None:
                return n
    n = plain_coerce_length(data)
    if n is not None:
        return n
    model = kwargs.get("model") or kwargs.get("formula")
    if not isinstance(model, dict):
        return None
    response = model.get("response")
    if isinstance(response, str) and isinstance(data, dict) and response in data:
        return plain_coerce_length(data[response])
    if response is None or isinstance(response, str):
        return None
    return plain_coerce_length(response)


def plain_normalize_family_spec(family):
    if family is None:
        return []
    items = family if isinstance(family, (list, tuple, set)) else [family]
    return [
        (v if type(v) is str else str(v)).strip().lower()
        for v in items
        if v is not None
    ]


def plain_family_names(kwargs, families):
    if families is not None:
        return list(families)
    return list(plain_normalize_family_spec(kwargs.get("family")))


def _shown(values):
    return values[:5].tolist()


def plain_enforce_poisson_exposure(kwargs, *, families=None):
    if not any(name == "poisson" for name in plain_family_names(kwargs, families)):
        return None
    exposures = kwargs.get("E")
    if exposures is None:
        return None
    exp_list = list(plain_as_float_list("E", exposures))
    if not exp_list:
        raise PlainSafetyError("travex safety check: 'E' (exposure) may not be empty.")
    exp_arr = np.array(exp_list, dtype=float)
    invalid_mask = ~(exp_arr > 0)
    if invalid_mask.any():
        raise PlainSafetyError(
            "travex safety check: 'E' (exposure) must be strictly positive; "
            f"found invalid values: {_shown(exp_arr[invalid_mask])}."
        )
    infinite = np.isinf(exp_arr)
    if infinite.any():
        raise PlainSafetyError(
            "travex safety check: 'E' (exposure) must be finite; "
            f"found invalid values: {_shown(exp_arr[infinite])}."
        )
    n_obs = plain_infer_observation_count(kwargs)
    if n_obs is not None and len(exp_list) != n_obs:
        raise PlainSafetyError(
            f"travex safety check: 'E' length ({len(exp_list)}) must match "
            f"number of observations ({n_obs})."
        )
    return None


def plain_enforce_binomial_trials(kwargs, *, families=None):
    # Only the Ntrials-given branch: the benchmark passes Ntrials.
    names = plain_family_names(kwargs, families)
    assert any(
        n in ("binomial", "xbinomial", "betabinomial", "nbinomial2") for n in names
    )
    trials_list = list(plain_as_float_list("Ntrials", kwargs["Ntrials"]))
    if not trials_list:
        raise PlainSafetyError(
            "travex safety check: 'Ntrials' may not be empty for binomial models."
        )
    trials_arr = np.array(trials_list, dtype=float)
    non_positive = trials_arr[trials_arr <= 0]
    if non_positive.size:
        raise PlainSafetyError(
            "travex safety check: 'Ntrials' must be positive; found invalid "
            f"values: {_shown(non_positive)}."
        )
    non_integer = trials_arr[
        ~(np.isfinite(trials_arr) & (trials_arr == np.floor(trials_arr)))
    ]
    if non_integer.size:
        raise PlainSafetyError(
            "travex safety check: 'Ntrials' must be integers; found "
            f"non-integer values: {_shown(non_integer)}."
        )
    n_obs = plain_infer_observation_count(kwargs)
    if n_obs is not None and len(trials_list) not in (1, n_obs):
        raise PlainSafetyError(
            f"travex safety check: 'Ntrials' length ({len(trials_list)}) "
            f"must match number of observations ({n_obs})."
        )
    return None


def _outcome(check, kwargs):
    try:
        return check(kwargs)
    except (_safety.SafetyError, PlainSafetyError) as e:
        return str(e)


def _broken(values, changes):
    out = values.astype(float)
    for i, v in changes:
        out[i] = v
    return out


def bench_values_check(label, ours_check, plain_check, kwargs, key, broken):
    """Both agree on the valid call and on each broken copy of its values."""
    assert (
        _outcome(ours_check, kwargs) is None and _outcome(plain_check, kwargs) is None
    )
    for changes in broken:
        bad = {**kwargs, key: _broken(kwargs[key], changes)}
        ours_text, plain_text = _outcome(ours_check, bad), _outcome(plain_check, bad)
        assert ours_text == plain_text and ours_text is not None, (
            ours_text,
            plain_text,
        )
    ours = median_time(lambda: ours_check(kwargs), number=5)
    plain = median_time(lambda: plain_check(kwargs))
    report(label, ours, plain, target=20)
    ours_peak = peak_memory(lambda: ours_check(kwargs))
    plain_peak = peak_memory(lambda: plain_check(kwargs))
    report_memory("  peak memory", ours_peak, plain_peak)
    # A list of N Python floats takes N pointers and N float objects (32*N
    # bytes); ours may at most copy the values once into a float64 array.
    # (Not judged at the smoke size, where fixed costs outweigh N.)
    assert SMOKE or ours_peak < N * 16, f"{label}: {ours_peak} bytes at peak"


# ---- capture_user_call: the checks a poisson fit with E and offset goes through ----------

_ALLOWED = (
    "gaussian",
    "poisson",
    "binomial",
    "xbinomial",
    "gamma",
    "nbinomial",
    "nbinomial2",
    "beta",
    "betabinomial",
    "exponential",
    "exponentialsurv",
    "gammasurv",
    "lognormal",
    "lognormalsurv",
    "logistic",
    "loglogistic",
    "loglogisticsurv",
    "sn",
    "t",
    "weibull",
    "weibullsurv",
)
_UNTESTED = (
    "strata",
    "lp_scale",
    "link_covariates",
    "selection",
    "silent",
    "omba_call",
    "omba_arg",
    "safe",
    "debug",
    "dry_run",
    "collect",
)
_E_POSITIVE = (
    "travex safety check: 'E' (exposure) must be strictly positive; found invalid "
    "values: {}."
)
_E_FINITE = (
    "travex safety check: 'E' (exposure) must be finite; found invalid values: {}."
)
_E_LENGTH = (
    "travex safety check: 'E' length ({}) must match number of observations ({})."
)
_POISSON = (
    "travex safety check: poisson likelihood requires non-negative integer response "
    "values; found invalid entries (showing up to 5): {}"
)
_OFFSET = (
    "travex safety check: 'offset' must contain finite values (no NaN/Inf); found "
    "invalid entries (showing up to 5): {}"
)


def _first5(values, bad):
    return list(islice((v for v in values if bad(v)), 5))


def _response(snapshot):
    model = snapshot.get("model") or snapshot.get("formula")
    name = model["response"]
    return snapshot["data"][name]


def _plain_family(snapshot):
    if "family" not in snapshot:
        raise PlainSafetyError(
            "travex safety check: please pass the 'family' argument explicitly."
        )
    names = plain_normalize_family_spec(snapshot["family"])
    if not names or any(n not in _ALLOWED for n in names):
        raise PlainSafetyError("travex safety check: unsupported family")
    return tuple(names)


def _untested(snapshot):
    for key in _UNTESTED:
        value = snapshot.get(key)
        if value is not None and not (key in ("safe", "collect") and value is True):
            raise PlainSafetyError(f"travex safety check: '{key}' is not yet tested")
    quantiles = snapshot.get("quantiles")
    if quantiles is not None and tuple(float(q) for q in quantiles) != (
        0.025,
        0.5,
        0.975,
    ):
        raise PlainSafetyError("travex safety check: custom 'quantiles'")


def _capture_with(exposure, support, offset_values):
    """capture_user_call's steps for this call: the family, E only for poisson,
    the exposure values, the response values, the offset, untested arguments
    (the other checks' family gates select nothing here)."""

    def capture(args, kwargs):
        snapshot = dict(kwargs)
        snapshot["__args__"] = tuple(args)
        families = _plain_family(snapshot)
        snapshot["__families__"] = families
        if snapshot.get("E") is not None and not {"poisson", "nbinomial"} & set(
            families
        ):
            raise PlainSafetyError("travex safety check: 'E' not permitted")
        if "poisson" in families:
            if snapshot.get("E") is not None:
                exposure(snapshot)
            support(snapshot)
        if snapshot.get("offset") is not None:
            offset_values(snapshot["offset"])
        _untested(snapshot)
        return snapshot

    return capture


def _length_matches(snapshot, n):
    n_obs = len(snapshot["data"])
    if n != n_obs:
        raise PlainSafetyError(_E_LENGTH.format(n, n_obs))


# Plain Python: a float per element, tested with the math module.
def _py_exposure(snapshot):
    values = [float(v) for v in snapshot["E"]]
    bad = _first5(values, lambda v: not v > 0.0)
    if bad:
        raise PlainSafetyError(_E_POSITIVE.format(bad))
    bad = _first5(values, math.isinf)
    if bad:
        raise PlainSafetyError(_E_FINITE.format(bad))
    _length_matches(snapshot, len(values))


def _py_support(snapshot):
    values = [float(v) for v in _response(snapshot)]
    bad = _first5(
        values,
        lambda v: (
            not math.isnan(v)
            and (math.isinf(v) or v < 0.0 or abs(v - round(v)) > 1e-10)
        ),
    )
    if bad:
        raise PlainSafetyError(_POISSON.format(bad))


def _py_offset(offset):
    bad = _first5([float(v) for v in offset], lambda v: not math.isfinite(v))
    if bad:
        raise PlainSafetyError(_OFFSET.format(bad))


# Vectorised numpy: one float64 array per value, masks over all of it.
def _np_exposure(snapshot):
    arr = np.asarray(snapshot["E"], dtype=float).reshape(-1)
    bad = arr[~(arr > 0)]
    if bad.size:
        raise PlainSafetyError(_E_POSITIVE.format(bad[:5].tolist()))
    bad = arr[np.isinf(arr)]
    if bad.size:
        raise PlainSafetyError(_E_FINITE.format(bad[:5].tolist()))
    _length_matches(snapshot, arr.size)


def _np_support(snapshot):
    arr = np.asarray(_response(snapshot), dtype=float).reshape(-1)
    valid = arr[~np.isnan(arr)]
    bad = valid[
        np.isinf(valid) | (valid < 0.0) | (np.abs(valid - np.round(valid)) > 1e-10)
    ]
    if bad.size:
        raise PlainSafetyError(_POISSON.format(bad[:5].tolist()))


def _np_offset(offset):
    arr = np.asarray(offset, dtype=float).reshape(-1)
    bad = arr[~np.isfinite(arr)]
    if bad.size:
        raise PlainSafetyError(_OFFSET.format(bad[:5].tolist()))


plain_capture = _capture_with(_py_exposure, _py_support, _py_offset)
numpy_capture = _capture_with(_np_exposure, _np_support, _np_offset)


def _captured(capture, kwargs):
    try:
        return capture((), kwargs)
    except (_safety.SafetyError, PlainSafetyError) as e:
        return str(e)


def bench_capture(frame):
    kwargs = {
        "family": "poisson",
        "model": {"response": "y"},
        "data": frame,
        "E": frame["E"],
        "offset": frame["off"],
    }
    versions = {
        "ours": _safety.capture_user_call,
        "plain": plain_capture,
        "numpy": numpy_capture,
    }
    for capture in versions.values():
        assert _captured(capture, kwargs) == {
            **kwargs,
            "__args__": (),
            "__families__": ("poisson",),
        }
    n = len(frame)
    broken = [
        {**kwargs, "E": frame["E"].where(frame.index != n - 1, 0.0)},
        {**kwargs, "E": frame["E"].where(frame.index != 7, np.inf)},
        {**kwargs, "offset": frame["off"].where(frame.index % (n // 3) != 5, np.nan)},
        {**kwargs, "data": frame.assign(y=frame["y"].where(frame.index != n - 2, -1))},
        {**kwargs, "data": frame.assign(y=frame["y"] + 0.5 * (frame.index == 3))},
    ]
    for bad in broken:
        texts = {name: _captured(capture, bad) for name, capture in versions.items()}
        assert texts["ours"] == texts["plain"] == texts["numpy"], texts
        assert texts["ours"].startswith("travex safety check: "), texts
    ours = median_time(lambda: _safety.capture_user_call((), kwargs), number=5)
    plain = median_time(lambda: plain_capture((), kwargs), repeat=3)
    vectorised = median_time(lambda: numpy_capture((), kwargs), number=5)
    label = "capture_user_call: poisson, E, offset"
    report(f"{label} vs plain Python", ours, plain, target=20)
    # Within 2x of numpy: a ratio of at least 0.5.
    report(f"{label} vs numpy", ours, vectorised, target=0.5, note=", within 2x")


def main():
    rng = np.random.default_rng(20261214)
    frame = pd.DataFrame(
        {
            "y": rng.poisson(3.0, N),
            "x": rng.normal(size=N),
            "E": rng.uniform(0.5, 2.0, N),
        }
    )
    cases = {
        "data = dict of the frame's columns": {"data": {c: frame[c] for c in frame}},
        "response = a column, no data": {"model": {"response": frame["x"]}},
    }
    header(f"safety: pandas {pd.__version__}, {N} rows", "one thread")
    for label, kwargs in cases.items():
        ours_n = _safety._infer_observation_count(kwargs)
        plain_n = plain_infer_observation_count(kwargs)
        assert ours_n == plain_n == N, (ours_n, plain_n)
        ours = median_time(lambda: _safety._infer_observation_count(kwargs), number=20)
        plain = median_time(lambda: plain_infer_observation_count(kwargs))
        report(f"_infer_observation_count: {label}", ours, plain, target=20)
        ours_peak = peak_memory(lambda: _safety._infer_observation_count(kwargs))
        plain_peak = peak_memory(lambda: plain_infer_observation_count(kwargs))
        report_memory("  peak memory", ours_peak, plain_peak)
        print(f"  peak bytes: ours {ours_peak}, plain {plain_peak}")

    y = rng.binomial(20, 0.3, N)
    exposure = {
        "family": "poisson",
        "E": frame["E"].to_numpy(),
        "data": {"y": frame["y"].to_numpy()},
        "model": {"response": "y"},
    }
    bench_values_check(
        "enforce_poisson_exposure: float64 E",
        _safety.enforce_poisson_exposure,
        plain_enforce_poisson_exposure,
        exposure,
        "E",
        [[(N - 1, 0.0)], [(3, -1.0), (N // 2, float("nan"))], [(N - 2, float("inf"))]],
    )
    exposure_series = {**exposure, "E": frame["E"]}
    bench_values_check(
        "enforce_poisson_exposure: E a pandas Series",
        _safety.enforce_poisson_exposure,
        plain_enforce_poisson_exposure,
        exposure_series,
        "E",
        [],
    )
    trials = {
        "family": "binomial",
        "Ntrials": np.full(N, 20.0),
        "data": {"y": y},
        "model": {"response": "y"},
    }
    bench_values_check(
        "enforce_binomial_trials: float64 Ntrials",
        _safety.enforce_binomial_trials,
        plain_enforce_binomial_trials,
        trials,
        "Ntrials",
        [[(N - 1, 0.0)], [(5, 2.5)], [(7, float("inf"))]],
    )
    trials_int = {**trials, "Ntrials": rng.integers(1, 50, N)}
    bench_values_check(
        "enforce_binomial_trials: int64 Ntrials",
        _safety.enforce_binomial_trials,
        plain_enforce_binomial_trials,
        trials_int,
        "Ntrials",
        [[(N - 1, -3.0)]],
    )

    bench_capture(frame.assign(off=rng.normal(size=N)))


if __name__ == "__main__":
    main()
