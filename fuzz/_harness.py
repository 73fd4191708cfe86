"""Shared set-up of the fuzz targets: the reference readers of the tests
(instrumented, so their branches guide the fuzzer too), a scratch folder, and
the run itself. `make fuzz` runs every target against the sanitizer build."""

import os
import shutil
import signal
import sys
import tempfile

import atheris

# Imported before the instrumented block, so that only the references are
# instrumented, not these libraries.
import numpy  # noqa: F401
import pandas  # noqa: F401
import scipy.sparse  # noqa: F401

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests")
)

with atheris.instrument_imports():
    from helpers import references as ref  # noqa: E402
    from helpers import result_references as rref  # noqa: E402
# Not instrumented: atheris keeps the operands of instrumented comparisons,
# and these compare whole arrays.
from helpers.properties import assert_same_outcome, outcome, same_result  # noqa: E402
from helpers.results_dir import fed_fifo  # noqa: E402

_SCRATCH = tempfile.mkdtemp(prefix="travex-fuzz-")


def scratch_path(name):
    """The path of `name` in the scratch folder."""
    return os.path.join(_SCRATCH, name)


def file_holding(data):
    """The path of a scratch file whose content is `data`."""
    path = scratch_path("f")
    with open(path, "wb") as f:
        f.write(data)
    return path


def folder_holding(files):
    """The path of a fresh scratch folder holding `files` ({path in the
    folder: content}); a content of None is left out."""
    folder = os.path.join(_SCRATCH, "d")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in files.items():
        if data is None:
            continue
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return folder


def split(data, parts):
    """`data` cut into `parts` pieces at places its first bytes choose."""
    fdp = atheris.FuzzedDataProvider(data)
    sizes = [fdp.ConsumeIntInRange(0, 64) for _ in range(parts - 1)]
    rest = fdp.ConsumeBytes(fdp.remaining_bytes())
    pieces, at = [], 0
    for size in sizes:
        pieces.append(rest[at : at + size])
        at += size
    return pieces + [rest[at:]]


def run(test_one_input):
    """Fuzzes `test_one_input` in a child process and exits as the child did,
    once the scratch folder is removed. libFuzzer ends the process itself
    (exit() when done, _exit() on a finding), past every Python clean-up, so
    only a parent that outlives it can remove the folder."""
    pid = os.fork()
    if pid == 0:
        atheris.Setup(sys.argv, test_one_input)
        atheris.Fuzz()
        os._exit(0)  # not reached: libFuzzer leaves by itself
    # Ctrl-C reaches the child too, which reports and stops; a termination
    # sent to this process is passed on. Either way the child is waited for.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, lambda signum, _: os.kill(pid, signum))
    _, status = os.waitpid(pid, 0)
    shutil.rmtree(_SCRATCH, ignore_errors=True)
    code = os.waitstatus_to_exitcode(status)
    sys.exit(code if code >= 0 else 128 - code)


__all__ = [
    "assert_same_outcome",
    "fed_fifo",
    "file_holding",
    "folder_holding",
    "outcome",
    "ref",
    "rref",
    "run",
    "same_result",
    "scratch_path",
    "split",
]
