"""ndarray subclasses whose attributes claim other dimensions than their own.

A reader bounded by such a claim (a `size` larger than the buffer) leaves the
array's memory, so calls given a liar run in a child interpreter: a crash
fails the calling test instead of ending the run.
"""

import textwrap
from pathlib import Path

import numpy as np

from helpers.properties import assert_same_outcome, outcome, same_result
from helpers.subproc import outcome_in_child

_TESTS = str(Path(__file__).resolve().parent.parent)


def lying(arr, **claims):
    """`arr` viewed as an ndarray subclass whose attributes named in `claims`
    (size, shape, ndim, strides, dtype, ...) answer the given values."""
    attrs = {name: property(lambda self, v=v: v) for name, v in claims.items()}
    return arr.view(type("Lying", (np.ndarray,), attrs))


def check_liar(call, arr, **claims):
    """call(lying(arr, **claims)) returns or raises what call(arr) does."""
    want = outcome(call, arr)
    got = outcome(call, lying(arr, **claims))
    assert_same_outcome(got, want, compare=same_result)


def liar_outcome_in_child(code):
    """outcome_in_child of `code`, which finds numpy as np, `lying` and
    `check_liar` imported."""
    prelude = (
        f"import sys\nsys.path.insert(0, {_TESTS!r})\nimport numpy as np\n"
        "from helpers.lying import check_liar, lying\n"
    )
    return outcome_in_child(prelude + textwrap.dedent(code))
