"""Lists that a writer walks while user code runs. User code finds any list
through the garbage collector; one that empties it in the middle of a walk once
left the writer reading freed memory (a crash, a TypeError about an item it
never gave, or a wrong file). Each case runs in a child, so a crash fails the
test and not the run, and the writer finishes with what it was given."""

import os

import numpy as np
import pytest

from helpers.decoders import (
    assert_cgeneric_equal,
    cgeneric_blocks,
    read_cgeneric,
    read_kavlet,
)
from helpers.subproc import outcome_in_child

# Lists made while the user code runs, kept apart so it never empties them.
_EMPTYING = """
import gc, os
from travex import sections

_refills = []

def empty_lists_holding(item):
    # Every list that holds `item`, itself or inside a tuple, is emptied; new
    # lists of as many Nones then take the freed memory, so a walk that still
    # reads the old items meets Nones (or worse) instead.
    found = [
        o for o in gc.get_objects()
        if type(o) is list and o is not _refills
        and any(x is item or (type(x) is tuple and any(y is item for y in x))
                for x in o)
    ]
    for o in found:
        n = len(o)
        o.clear()
        _refills.append([None] * n)
"""

_COPY_DIR = """
class Path:  # os.path, except that isdir empties the lists holding its path
    def __getattr__(self, name):
        return getattr(os.path, name)
    def isdir(self, p):
        empty_lists_holding(p)
        return os.path.isdir(p)

class Os:
    path = Path()
    def __getattr__(self, name):
        return getattr(os, name)

os.mkdir({src!r})
for name in "abcdefgh":
    with open(os.path.join({src!r}, name), "w") as f:
        f.write(name * 3)
sections.os = Os()
sections.omba_copy_dir_for_section({src!r}, {data_dir!r})
"""


def _copied(env):
    [folder] = os.listdir(env.data)
    got = {}
    for name in os.listdir(env.data / folder):
        got[name] = (env.data / folder / name).read_text()
    assert got == {name: name * 3 for name in "abcdefgh"}


_CGENERIC = """
class Text:  # str() of it empties the list of items being written
    def __str__(self):
        empty_lists_holding(self)
        return "t"

data = {{"characters": {{"a": Text(), "b": "x", "c": "y", "d": "z"}}}}
sections.omba_write_cgeneric_data(data, {target!r}, "")
"""


def _cgeneric(env):
    expected = [("a", "t"), ("b", "x"), ("c", "y"), ("d", "z")]
    assert_cgeneric_equal(
        read_cgeneric(env.tmp / "data.bin"), cgeneric_blocks(characters=expected)
    )


_CROSS = """
class Level:  # hashing it empties the list of levels being read
    def __init__(self, v):
        self.v = v
    def __hash__(self):
        empty_lists_holding(self)
        return hash(self.v)
    def __eq__(self, other):
        return isinstance(other, Level) and self.v == other.v
    def __lt__(self, other):
        return self.v < other.v

cross = (Level(2), None, Level(1), Level(2), Level(3))
sections.omba_predictor_section({file!r}, 2, 3, {{"cross": cross}}, None,
                                {data_dir!r}, None)
"""


def _cross_codes(env):
    value = env.value("cross.constraint")
    _, codes = read_kavlet(env.data_file(value))
    np.testing.assert_array_equal(codes.ravel(), [2, 0, 1, 2, 3])


_EDGES = """
class Node:  # int() of it empties the lists holding the number before it
    last = None
    def __init__(self, text):
        self.v = int(text)  # a number of its own, not one the interpreter shares
    def __int__(self):
        if Node.last is not None:
            empty_lists_holding(Node.last)
        Node.last = self.v
        return self.v

edges = [(Node("302"), Node("300")), (Node("300"), Node("301"))]
sections.omba_write_graph(edges, filename={target!r})
sections.omba_write_graph([(302, 300), (300, 301)], filename={target!r} + ".plain")
"""


def _edges(env):
    written = (env.tmp / "data.bin").read_bytes()
    assert written == (env.tmp / "data.bin.plain").read_bytes()


@pytest.mark.parametrize(
    "code,check",
    [
        # The sources of a copied folder, their paths as made for the call.
        pytest.param(_COPY_DIR, _copied, id="copy-dir-sources"),
        # The items of a cgeneric block, each converted in turn.
        pytest.param(_CGENERIC, _cgeneric, id="cgeneric-items"),
        # The cross-constraint levels: hashed, sorted, then looked up.
        pytest.param(_CROSS, _cross_codes, id="cross-levels"),
        # The endpoints of an edge list as given, for the largest of them.
        pytest.param(_EDGES, _edges, id="edge-list-numbers"),
    ],
)
def test_list_emptied_by_user_code_mid_walk(env, code, check):
    got = outcome_in_child(
        _EMPTYING
        + code.format(
            src=str(env.tmp / "src"),
            data_dir=env.data_dir,
            file=env.file,
            target=str(env.tmp / "data.bin"),
        )
    )
    assert got == "ok"
    check(env)
