"""Small timing harness shared by the benchmark scripts.

Each script times our function and a plain numpy/pandas version of the same
work on the same seeded input, checks that both agree, and prints both
medians and the ratio (plain / ours: above 1 means ours is faster), with
MISSED beside a speed-up below its target; a memory line prints both peaks
and ours / plain, with MISSED beside a ratio above its target.

Sizes are quick by default, so that the whole set runs in a few minutes; the
targets were set at the full sizes, which `--full` or TRAVEX_BENCH_FULL=1
selects (`make bench-full`). `--smoke` or TRAVEX_BENCH_SMOKE=1 (`make
bench-smoke`, run by CI) runs every case once at a tiny size: both versions
are still checked to agree, and the ratios are printed but not judged.
"""

import contextlib
import gc
import importlib.util
import os
import statistics
import subprocess
import sys
import threading
import time
import tracemalloc
from pathlib import Path

import numpy

# Run from a checkout without installing: with no travex installed, use the
# in-place build that `make check` leaves. An installed travex (`make bench`)
# comes first, so that a stale in-place copy is never timed.
_ROOT = Path(__file__).resolve().parent.parent
if importlib.util.find_spec("travex") is None and any(
    (_ROOT / "python" / "travex").glob("*.so")
):
    sys.path.insert(0, str(_ROOT / "python"))


def _switch(flag, variable):
    """True when `flag` is on the command line (taken out of argv, so that
    scripts reading their own arguments never see it) or `variable` is "1"."""
    if flag in sys.argv[1:]:
        sys.argv.remove(flag)
        return True
    return os.environ.get(variable) == "1"


FULL = _switch("--full", "TRAVEX_BENCH_FULL")
SMOKE = _switch("--smoke", "TRAVEX_BENCH_SMOKE")


def size(quick, full, smoke=None):
    """The quick size by default, the full one under --full / TRAVEX_BENCH_FULL=1,
    `smoke` (where given) under --smoke / TRAVEX_BENCH_SMOKE=1."""
    if SMOKE and smoke is not None:
        return smoke
    return full if FULL else quick


def usable_cores():
    """The cores this process may run on (its affinity: `taskset` narrows it),
    not the machine's count."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # no affinity call on this platform
        return os.cpu_count()


def blas_threads():
    """The BLAS thread setting numpy started with, as a text."""
    return os.environ.get("OPENBLAS_NUM_THREADS", f"default ({usable_cores()} cores)")


def header(text, threads):
    """First line of a script's output: what is timed, on how many threads,
    numpy's version, the sizes."""
    if SMOKE:
        sizes = "smoke: tiny sizes, outputs checked, ratios not judged"
    else:
        sizes = "full sizes" if FULL else "quick sizes (--full for the targets' sizes)"
    print(
        f"{text}; {threads}; numpy {numpy.__version__}; {usable_cores()} cores; {sizes}"
    )


def median_time(fn, repeat=7, number=1):
    """Median wall time of `number` calls of fn, over `repeat` rounds; one call
    in smoke mode."""
    if SMOKE:
        repeat = number = 1
    else:
        fn()  # warm caches and lazy imports
    times = []
    for _ in range(repeat):
        gc.collect()
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        times.append((time.perf_counter() - t0) / number)
    return statistics.median(times)


def alternating(ours, plain, rounds=5, repeat=5):
    """Medians of both, timed in alternating rounds so that load from other
    processes on the machine falls on both alike."""
    t_ours, t_plain = [], []
    for _ in range(1 if SMOKE else rounds):
        t_ours.append(median_time(ours, repeat=repeat))
        t_plain.append(median_time(plain, repeat=repeat))
    return statistics.median(t_ours), statistics.median(t_plain)


def peak_memory(fn):
    """Peak bytes allocated through Python's and numpy's allocators during fn()."""
    gc.collect()
    tracemalloc.start()
    try:
        fn()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def report(label, ours, plain, target=None, note=""):
    """Prints one line: both medians and plain/ours, MISSED when the ratio is
    below target (a minimum speed-up; not judged in smoke mode); returns the
    ratio."""
    ratio = plain / ours if ours > 0 else float("inf")
    judged = target is not None and not SMOKE
    missed = " MISSED" if judged and ratio < target else ""
    goal = f"  (target >= {target:.2f}x{note})" if judged else ""
    print(
        f"{label:<48} ours {ours * 1e3:10.3f} ms   plain {plain * 1e3:10.3f} ms   "
        f"speed-up {ratio:7.2f}x{missed}{goal}"
    )
    return ratio


def report_memory(label, ours, plain, at_most_plain=False, target=None):
    """Prints both peaks and ours/plain, MISSED beside a ratio above `target`
    (a maximum: less memory is better); with `at_most_plain`, a line MISSED
    when ours is above plain's. Neither is judged in smoke mode."""
    ratio = ours / plain if plain else float("nan")
    judged = target is not None and not SMOKE
    missed = " MISSED" if judged and not ratio <= target else ""
    goal = f"  (target <= {target:.2f}x)" if judged else ""
    print(
        f"{label:<48} ours {ours / 2**20:10.1f} MiB  plain {plain / 2**20:10.1f} MiB  "
        f"ratio {ratio:6.2f}{missed}{goal}"
    )
    if at_most_plain and not SMOKE and ours > plain:
        print(f"{'':<48} peak memory above the plain version's: MISSED")


@contextlib.contextmanager
def busy_python_thread():
    """Another thread that spins in Python code meanwhile: a call that gives
    the interpreter lock up and takes it back may wait a switch interval for
    that thread each time."""
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            pass

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        yield
    finally:
        stop.set()
        spinner.join()


def with_dd(fn, *operands):
    """fn, made to run while a `dd` process with these operands (and bs=1M)
    is the other end of a FIFO; dd must end well."""

    def run():
        dd = subprocess.Popen(["dd", *operands, "bs=1M", "status=none"])
        try:
            result = fn()
        except BaseException:  # dd may still wait for the FIFO's other end
            dd.kill()
            dd.wait()
            raise
        code = dd.wait(timeout=60)
        if code != 0:
            raise RuntimeError(f"dd {' '.join(operands)} exited with {code}")
        return result

    return run
