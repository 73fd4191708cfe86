"""Observation count of a fit call whose data are the columns of a large frame
(2*10**5 rows quick, 10**6 full).

Ours reads the first dimension of each column; the plain version is the
flatten-then-count algorithm in pure Python/numpy, which turns the first
column into a list of Python floats just to take its length.
"""

import _harness  # noqa: F401  (puts the in-place build on sys.path)
import numpy as np
import pandas as pd
from _harness import header, median_time, peak_memory, report, report_memory, size

from travex import _safety

N = size(200_000, 1_000_000)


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


def main():
    rng = np.random.default_rng(20261214)
    frame = pd.DataFrame({"y": rng.poisson(3.0, N), "x": rng.normal(size=N),
                          "E": rng.uniform(0.5, 2.0, N)})
    cases = {
        "data = dict of the frame's columns": {"data": {c: frame[c] for c in frame}},
        "response = a column, no data": {"model": {"response": frame["x"]}},
    }
    header(f"safety: pandas {pd.__version__}, {N} rows")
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


if __name__ == "__main__":
    main()
