"""collect: results-folder search and the float64 stream reader.

1. `_resolve_results_dir_like_R` on a model folder with no completed results:
   ours lists the folder once; the plain version probes every candidate name.
2. `_read_float64s` (and `_read_float64_auto`) on a 50 MB file (200 MB full)
   against numpy.fromfile.

The plain search always probes a million names (seconds a call), so quick runs
time it once after the warm-up; full runs three times.
"""

import os
import tempfile
from pathlib import Path

import numpy as np

from _harness import header, median_time, report, size

from travex import collect


def probe_results_dir(base):
    """The results folder found by trying every candidate name in turn."""
    if not os.path.isdir(base):
        return None
    if os.path.exists(os.path.join(base, ".ok")):
        return base
    cand = os.path.join(base, "results.files")
    if os.path.isdir(cand) and os.path.exists(os.path.join(cand, ".ok")):
        return cand
    for k in range(1000001):
        d = cand + "-" + format(k, "010d")
        if os.path.isdir(d) and os.path.exists(os.path.join(d, ".ok")):
            return d
    return None


def bench_resolve(tmp):
    model = Path(tmp) / "omba.model-1"
    (model / "results.files").mkdir(parents=True)
    for k in (0, 5, 17):  # folders of runs that never completed
        (model / f"results.files-{k:010d}").mkdir()
    for i in range(50):
        (model / f"other-{i}.dat").write_bytes(b"")
    base = str(model)
    resolve = collect._resolve_results_dir_like_R
    assert resolve(base) is None and probe_results_dir(base) is None
    ours = median_time(lambda: resolve(base), repeat=7, number=200)
    plain = median_time(lambda: probe_results_dir(base), repeat=size(1, 3))
    return report("_resolve_results_dir_like_R, no .ok", ours, plain, target=100)


def bench_read_float64s(tmp):
    path = Path(tmp) / "big.dat"
    mb = size(50, 200)
    values = np.random.default_rng(42).standard_normal(mb * 2**20 // 8)
    values.tofile(path)

    def ours():
        with open(path, "rb") as f:
            return collect._read_float64s(f, values.size)

    def plain():
        return np.fromfile(path, dtype="<f8")

    def auto():
        return collect._read_float64_auto(str(path))

    assert np.array_equal(ours(), plain()) and np.array_equal(auto(), plain())
    plain_time = median_time(plain)
    report(f"_read_float64_auto, {mb} MB file", median_time(auto), plain_time)
    return report(f"_read_float64s, {mb} MB file", median_time(ours), plain_time,
                  target=1 / 1.2, note=", within 1.2x of numpy.fromfile")


def main():
    header("collect")
    with tempfile.TemporaryDirectory() as tmp:
        bench_resolve(tmp)
        bench_read_float64s(tmp)


if __name__ == "__main__":
    main()
