"""Shared set-up of the fuzz targets: the reference readers of the tests
(instrumented, so their branches guide the fuzzer too), a scratch file, and
the run itself. `make fuzz` runs every target against the sanitizer build."""

import os
import sys
import tempfile

import atheris

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

with atheris.instrument_imports():
    from helpers import references as ref  # noqa: E402
# Not instrumented: atheris keeps the operands of instrumented comparisons,
# and these compare whole arrays.
from helpers.properties import assert_same_outcome, outcome  # noqa: E402

_SCRATCH = tempfile.mkdtemp(prefix="travex-fuzz-")


def file_holding(data):
    """The path of a scratch file whose content is `data`."""
    path = os.path.join(_SCRATCH, "f")
    with open(path, "wb") as f:
        f.write(data)
    return path


def run(test_one_input):
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


__all__ = ["assert_same_outcome", "file_holding", "outcome", "ref", "run"]
