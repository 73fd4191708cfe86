"""Native loops over a list or dict that the caller's code reaches while they
run (its own list, one made inside and found through the garbage collector,
or what a replaced built-in returns) and changes. The loop finishes over the
items it holds, stops as a Python `for` would, or raises a plain error; it
never reads or writes outside the storage it holds. Each case runs in a
child, where such a read or write crashes the interpreter."""

import textwrap
from pathlib import Path

import pytest

from helpers.subproc import outcome_in_child

_TESTS = str(Path(__file__).resolve().parent.parent)

# The lists have a hundred items: their storage is then the C allocator's,
# which writes into it when it is freed, so a loop that reads it afterwards
# crashes.
_PRELUDE = f"""
import gc
import os
import pathlib
import sys
import types

sys.path.insert(0, {_TESTS!r})
from helpers.results_dir import effect_dir, results_dir
from travex import _safety, collect


def empty_lists(pick, keep=()):
    # Empties every list (but those in `keep`) that holds an item `pick` accepts.
    found = gc.get_objects()
    for o in found:
        if type(o) is list and o is not found and all(o is not k for k in keep):
            if any(pick(x) for x in o):
                o.clear()

"""

OUT_OF_RANGE = "IndexError: column position out of range"

CASES = [
    pytest.param(
        # The sorted listing of a results folder; a name's __eq__ runs when it
        # is compared with "intercept".
        """
        class Name(str):
            def __eq__(self, other):
                empty_lists(lambda x: type(x) is Name)
                return str.__eq__(self, other)

            __hash__ = str.__hash__

        listing = lambda d: [Name(f"n{k:03d}") for k in range(100)]
        collect.os = types.SimpleNamespace(listdir=listing, path=os.path)
        got = collect._collect_fixed("results")
        assert set(got.values()) == {None}, got
        """,
        "ok",
        id="collect-fixed-names-compared",
    ),
    pytest.param(
        # The listing a replaced os.listdir gives, emptied by the path join.
        """
        names = [f"omba.model-{k}" for k in range(100)]

        def join(*parts):
            names.clear()
            return os.path.join(*parts)

        path = types.SimpleNamespace(isdir=lambda p: True, exists=os.path.exists, join=join)
        collect.os = types.SimpleNamespace(listdir=lambda d: names, path=path)
        got = collect._resolve_latest_model_dir("entry")
        assert got == os.path.join("entry", "omba.model-99"), got
        """,
        "ok",
        id="collect-model-folders-joined",
    ),
    pytest.param(
        # The decoded marginal blocks, emptied by a replaced table maker: the
        # loop stops after the first.
        """
        effect_dir(
            ROOT,
            "lincomb.all",
            names=[f"lincomb.{k}" for k in range(100)],
            summary=[[k, 0.1, 1.0] for k in range(100)],
            marginals=[[(k, 1.0)] for k in range(100)],
        )

        def to_xy(a):
            empty_lists(lambda x: x is a)
            return "table"

        collect._to_xy_df = to_xy
        got = collect._collect_lincomb(str(ROOT), False)
        assert got["marginals.lincomb"] == {"0": "table"}, got["marginals.lincomb"]
        """,
        "ok",
        id="collect-marginal-blocks-tabled",
    ),
    pytest.param(
        # The columns of the fixed-effects table: a replaced level formatter
        # finds the dict of column positions and changes every position.
        """
        class Label(str):
            pass  # carries a __dict__: a dict keyed by labels is tracked

        class Level:
            def __init__(self, p):
                self.p = p

            def __add__(self, suffix):
                return Label(f"{self.p}{suffix}")

        def fmt(p):
            for o in gc.get_objects():
                if type(o) is dict and any(type(k) is Label for k in o):
                    for k in o:
                        o[k] = 2**40
            return Level(p)

        collect._fmt_prob = fmt
        levels = [(0.025, -1.0), (0.5, 0.0), (0.975, 1.0)]
        effect_dir(ROOT, "fixed.effect1", tag="a", summary=[0, 1, 2], quantiles=[levels])
        collect._collect_fixed(str(ROOT))
        """,
        OUT_OF_RANGE,
        id="collect-fixed-column-positions-changed",
    ),
    pytest.param(
        # The order of the levels, from a replaced builtins.sorted.
        """
        import builtins

        builtins.sorted = lambda items, key=None: [2**40]
        collect._ensure_quant_mode_columns([[0.0, 1.0]], ["0.5quant", "mean"])
        """,
        "IndexError: list index out of range",
        id="collect-level-order-replaced",
    ),
    pytest.param(
        # The copies of the random-effect entries; an id's truth is asked.
        """
        class Id:
            def __bool__(self):
                has_id = lambda x: type(x) is dict and type(x.get("id")) is Id
                empty_lists(has_id, keep=[block])
                return True

        block = [{"model": "iid", "id": Id()} for _ in range(100)]
        kwargs = {"model": {"random": block}}
        _safety.enforce_random_structure(kwargs)
        assert [e["id"] for e in kwargs["model"]["random"]] == [e["id"] for e in block]
        """,
        "ok",
        id="safety-random-ids-tested",
    ),
]


@pytest.mark.parametrize("code, expected", CASES)
def test_native_loop_outlives_its_container_changed(tmp_path, code, expected):
    root = f"ROOT = results_dir(pathlib.Path({str(tmp_path)!r}))\n"
    assert outcome_in_child(_PRELUDE + root + textwrap.dedent(code)) == expected
