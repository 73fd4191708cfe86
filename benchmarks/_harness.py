"""Small timing harness shared by the benchmark scripts.

Each script times our function and a plain numpy/pandas version of the same
work on the same seeded input, checks that both agree, and prints both
medians and the ratio (plain / ours: above 1 means ours is faster).
"""

import gc
import statistics
import sys
import time
import tracemalloc
from pathlib import Path

# Run from a checkout without installing: prefer the in-place build.
_ROOT = Path(__file__).resolve().parent.parent
if (_ROOT / "python" / "travex").is_dir() and any((_ROOT / "python" / "travex").glob("*.so")):
    sys.path.insert(0, str(_ROOT / "python"))


# "--full" runs the sizes the issues name; without it each script finishes quickly.
FULL = "--full" in sys.argv[1:]


def median_time(fn, repeat=7, number=1):
    """Median wall time of `number` calls of fn, over `repeat` rounds."""
    fn()  # warm caches and lazy imports
    times = []
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        times.append((time.perf_counter() - t0) / number)
    return statistics.median(times)


def peak_memory(fn):
    """Peak bytes allocated through Python's and numpy's allocators during fn()."""
    gc.collect()
    tracemalloc.start()
    try:
        fn()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def report(label, ours, plain, target=None):
    """Prints one line: both medians and plain/ours; returns the ratio."""
    ratio = plain / ours if ours > 0 else float("inf")
    goal = f"  (target {target})" if target else ""
    print(f"{label:<48} ours {ours * 1e3:10.3f} ms   plain {plain * 1e3:10.3f} ms   "
          f"speed-up {ratio:7.2f}x{goal}")
    return ratio


def report_memory(label, ours, plain):
    print(f"{label:<48} ours {ours / 2**20:10.1f} MiB  plain {plain / 2**20:10.1f} MiB  "
          f"ratio {ours / plain if plain else float('nan'):6.2f}")
