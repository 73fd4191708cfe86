"""Binary graph files from every graph form, and adjacency matrices from graphs."""

import os
import re
import struct
from pathlib import Path

import numpy as np
import pytest
import scipy.sparse as sp

from helpers.decoders import read_graph_records
from helpers.messages import wrong_type
from helpers.subproc import outcome_in_child
from travex import sections
from travex.read_graph import OmbaGraph

# One graph of four nodes, node 4 without neighbours, written in every form.
NEIGHBOURS = {1: [2, 3], 2: [1], 3: [1], 4: []}
EXPECTED = (4, [(1, [2, 3]), (2, [1]), (3, [1]), (4, [])])


def _adjacency():
    A = np.zeros((4, 4))
    for i, nbs in NEIGHBOURS.items():
        for j in nbs:
            A[i - 1, j - 1] = 1
    return A


def _form(kind, tmp_path):
    if kind == "text-path":
        path = tmp_path / "g.txt"
        path.write_text("4\n\n1 2 2 3\n 2 1 1 \n3 1 1\n")
        return str(path)
    if kind == "binary-path":
        path = tmp_path / "g.bin"
        path.write_bytes(struct.pack("<14i", -1, 4, 1, 2, 2, 3, 2, 1, 1, 3, 1, 1, 4, 0))
        return path  # a PathLike
    if kind == "csr":
        return sp.csr_matrix(_adjacency())
    if kind == "dense":
        return _adjacency()
    if kind == "dict":
        return dict(NEIGHBOURS)
    if kind == "omba-graph":
        return OmbaGraph(4, [[2, 3], [1], [1], []])
    raise AssertionError(kind)


@pytest.mark.parametrize(
    "kind", ["text-path", "binary-path", "csr", "dense", "dict", "omba-graph"]
)
def test_every_form_gives_same_records(tmp_path, kind):
    out = str(tmp_path / "out.graph")
    assert sections.omba_write_graph(_form(kind, tmp_path), filename=out) == out
    assert read_graph_records(out) == EXPECTED


def test_edge_list_form(tmp_path):
    out = str(tmp_path / "out.graph")
    # n is the largest endpoint, so node 4 needs an edge; (4, 4) lists itself.
    sections.omba_write_graph(
        np.array([(1, 2), (1, 3), (2, 1), (3, 1), (1, 2), (4, 4)]), filename=out
    )
    assert read_graph_records(out) == (4, [(1, [2, 3]), (2, [1]), (3, [1]), (4, [4])])


@pytest.mark.parametrize(
    "graph,expected",
    [
        pytest.param(
            {1: [2, 2, 3], 3: [1, 1]},
            (3, [(1, [2, 3]), (2, []), (3, [1])]),
            id="dict-repeats",
        ),
        pytest.param({}, (0, []), id="empty-dict"),
        pytest.param({0: [5]}, (0, []), id="dict-below-1"),
        pytest.param(
            {2: (1.0, 1, True)}, (2, [(1, []), (2, [1])]), id="dict-equal-values"
        ),
        pytest.param([(1, 2), (2, 3)], (3, [(1, [2]), (2, [3]), (3, [])]), id="edges"),
        pytest.param([1, 2], (2, [(1, [2]), (2, [])]), id="pair"),
        pytest.param([(2, 2)], (2, [(1, []), (2, [2])]), id="self-edge"),
        pytest.param(
            np.array([[0, 1], [1, 0]]), (2, [(1, [2]), (2, [1])]), id="dense-2x2"
        ),
        pytest.param(
            np.array([[1.5, 2.9], [2.0, 1.0]]),
            (2, [(1, [2]), (2, [1])]),
            id="float-edges",
        ),
        pytest.param(
            np.array([[0, 7, 0], [0, 0, 0], [-1, 0, 5]]),
            (3, [(1, [2]), (2, []), (3, [1])]),
            id="dense-values",
        ),
        pytest.param(
            sp.coo_matrix(
                ([0.0, 3.0, 1.0, 1.0], ([0, 1, 0, 0], [1, 1, 2, 2])), shape=(3, 3)
            ),
            (3, [(1, [3]), (2, []), (3, [])]),
            id="sparse-zero-diag",
        ),
        pytest.param(OmbaGraph(0, []), (0, []), id="empty-omba-graph"),
    ],
)
def test_records(tmp_path, graph, expected):
    out = str(tmp_path / "g")
    sections.omba_write_graph(graph, out)
    assert read_graph_records(out) == expected


@pytest.mark.parametrize(
    "text,expected",
    [
        pytest.param(
            "3\n\n1 2 2 3\n2 1 1\n",
            (3, [(1, [2, 3]), (2, [1]), (3, [])]),
            id="blank-lines",
        ),
        pytest.param(
            "3 1 1 2\n", (3, [(1, []), (2, []), (3, [1])]), id="first-line-is-node-line"
        ),
        pytest.param("3\n2 3 1\n", (3, [(1, []), (2, [1]), (3, [])]), id="short-line"),
        pytest.param(
            "3\n5\n1 1 2\n", (3, [(1, [2]), (2, []), (3, [])]), id="one-token-skipped"
        ),
        pytest.param(
            "2\n1 1 2\n1 0\n", (2, [(1, []), (2, [])]), id="later-line-replaces"
        ),
        pytest.param(
            "2\n7 1 99\n1 3 2 2 2\n",
            (2, [(1, [2]), (2, [])]),
            id="outside-node-ignored",
        ),
        pytest.param("2\r\n1 1 2\r\n", (2, [(1, [2]), (2, [])]), id="crlf"),
    ],
)
def test_text_graph_files(tmp_path, text, expected):
    src, out = tmp_path / "g.txt", str(tmp_path / "g")
    src.write_text(text)
    sections.omba_write_graph(str(src), out)
    assert read_graph_records(out) == expected


class FsPathOnly:
    """A path-like object whose str() is not its path."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path

    def __str__(self):
        return "not the path"


@pytest.mark.parametrize("as_bytes", [False, True], ids=["str", "bytes"])
def test_path_like_read_through_fspath(tmp_path, as_bytes):
    src, out = tmp_path / "g.txt", str(tmp_path / "out")
    src.write_text("2\n1 1 2\n")
    path = os.fsencode(src) if as_bytes else str(src)
    sections.omba_write_graph(FsPathOnly(path), out)
    assert read_graph_records(out) == (2, [(1, [2]), (2, [])])
    missing = tmp_path / "missing\udcff"
    path = os.fsencode(missing) if as_bytes else str(missing)
    with pytest.raises(ValueError) as info:
        sections.omba_write_graph(FsPathOnly(path), out + "2")
    assert str(info.value) == f"Graph file not found: {missing}"


def test_binary_path_copied_byte_for_byte(tmp_path):
    src, out = tmp_path / "g.bin", str(tmp_path / "copy")
    content = b"\xff\xff\xff\xff anything at all"
    src.write_bytes(content)
    os.chmod(src, 0o640)
    sections.omba_write_graph(str(src), filename=out)
    assert Path(out).read_bytes() == content
    assert os.stat(out).st_mode & 0o777 == 0o640


def test_default_filename_and_mode(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    name = sections.omba_write_graph({1: [1]}, mode="anything")
    assert re.fullmatch(
        re.escape(str(tmp_path)) + r"/omba_tmp_\d{16}_[0-9a-f]{32}", name
    )
    assert read_graph_records(name) == (1, [(1, [1])])


def outside(node, neighbour, n):
    return f"Graph node {node} lists neighbour {neighbour} outside 1..{n}."


def too_many(n):
    return f"Graph of {n} nodes does not fit a binary graph file."


@pytest.mark.parametrize(
    "make,error,message",
    [
        pytest.param(
            lambda p: str(p / "missing"),
            ValueError,
            "Graph file not found: {p}/missing",
            id="missing",
        ),
        pytest.param(
            lambda p: str(p), ValueError, "Graph file not found: {p}", id="directory"
        ),
        pytest.param(
            lambda p: str(p / "x\udcff"),
            ValueError,
            "Graph file not found: {p}/x\udcff",
            id="undecodable-name",
        ),
        pytest.param(
            lambda p: [(1, 2, 3)],
            ValueError,
            "Unsupported graph type for omba_write_graph.",
            id="three-columns",
        ),
        pytest.param(
            lambda p: [],
            ValueError,
            "Unsupported graph type for omba_write_graph.",
            id="empty-list",
        ),
        pytest.param(
            lambda p: np.zeros((2, 2, 2)),
            ValueError,
            "Unsupported graph type for omba_write_graph.",
            id="3d",
        ),
        pytest.param(
            lambda p: 5, TypeError, "'int' object is not iterable", id="not-iterable"
        ),
        pytest.param(lambda p: [[0, 1], [1, 0]], KeyError, "0", id="edge-below-1"),
        pytest.param(
            lambda p: {1: [2], "a": []},
            TypeError,
            "'<' not supported between instances of 'str' and 'int'",
            id="unorderable-keys",
        ),
        # Neighbours outside 1..n and non-square matrices would make a file the
        # engine misreads; they are refused.
        pytest.param(
            lambda p: {1: [3]},
            ValueError,
            "Graph node 1 lists neighbour 3 outside 1..1.",
            id="dict-neighbour-above-n",
        ),
        pytest.param(
            lambda p: {2: [0]},
            ValueError,
            "Graph node 2 lists neighbour 0 outside 1..2.",
            id="dict-neighbour-0",
        ),
        pytest.param(
            lambda p: {1: [1.5]},
            ValueError,
            "Graph node 1 lists 1.5, which is not a node number.",
            id="dict-fraction",
        ),
        pytest.param(
            lambda p: [(2, 0)],
            ValueError,
            "Graph node 2 lists neighbour 0 outside 1..2.",
            id="edge-neighbour-0",
        ),
        pytest.param(
            lambda p: OmbaGraph(2, [[3], []]),
            ValueError,
            "Graph node 1 lists neighbour 3 outside 1..2.",
            id="omba-graph-range",
        ),
        pytest.param(
            lambda p: sp.csr_matrix(np.ones((2, 4))),
            ValueError,
            "Graph matrix must be square, got shape (2, 4).",
            id="non-square-sparse",
        ),
        pytest.param(
            lambda p: [(1, 2**31)],
            ValueError,
            "Graph of 2147483648 nodes does not fit a binary graph file.",
            id="too-many-nodes",
        ),
        # Node numbers at and past the ends of int64 are refused before any
        # arithmetic, with the number as given (not wrapped, nor clamped).
        pytest.param(
            lambda p: [(1, -(2**63))],
            ValueError,
            outside(1, -(2**63), 1),
            id="edge-neighbour-int64-min",
        ),
        pytest.param(
            lambda p: [(-(2**70), 1)],
            KeyError,
            str(-(2**70)),
            id="edge-first-past-int64",
        ),
        # Of several neighbours outside 1..n, the first in node order.
        pytest.param(
            lambda p: [(3, 0), (1, -1), (3, 3)],
            ValueError,
            "Graph node 1 lists neighbour -1 outside 1..3.",
            id="edges-first-refusal-in-node-order",
        ),
    ],
)
def test_refusals_write_no_file(tmp_path, make, error, message):
    out = tmp_path / "out.graph"
    with pytest.raises(error) as info:
        sections.omba_write_graph(make(tmp_path), filename=str(out))
    text = info.value.args[0] if error is KeyError else str(info.value)
    assert str(text) == message.format(p=tmp_path)
    assert not out.exists()


@pytest.mark.parametrize(
    "graph,message",
    [
        pytest.param([(1, -(2**70))], outside(1, -(2**70), 1), id="edge-neighbour"),
        pytest.param(
            np.array([(1.0, -1e19)]), outside(1, -(10**19), 1), id="float-edge"
        ),
        pytest.param([(1, 2**70)], too_many(2**70), id="edge-count"),
        pytest.param(
            np.array([(1, 2**64 - 1)], dtype=np.uint64),
            too_many(2**64 - 1),
            id="uint64-count",
        ),
        pytest.param({1: [-(2**70)]}, outside(1, -(2**70), 1), id="dict-neighbour"),
        pytest.param({-(2**70): []}, too_many(-(2**70)), id="dict-count"),
        pytest.param(OmbaGraph(1, [[2**64]]), outside(1, 2**64, 1), id="omba-graph"),
        pytest.param(OmbaGraph(2**64, []), too_many(2**64), id="omba-graph-count"),
    ],
)
def test_numbers_past_int64_refused_as_given(tmp_path, graph, message):
    out = tmp_path / "out.graph"
    with pytest.raises(ValueError) as info:
        sections.omba_write_graph(graph, filename=str(out))
    assert str(info.value) == message
    assert not out.exists()


# Matrices whose parts disagree: a COO form changed by hand, a subclass whose
# comparison answers with another shape. Each once read memory outside its
# arrays, so each runs in a child process.
_COO = "m = sp.coo_matrix(([1.0], ([0], [1])), shape=(2, 2))\n"
_SUBCLASS = """
class Odd(np.ndarray):
    def __array_ufunc__(self, ufunc, method, *inputs, **kwargs):
        return np.ones({shape}, dtype=bool)
m = np.zeros((3000, 3000)).view(Odd)
"""
HOSTILE_MATRICES = [
    pytest.param(
        _COO + "m.row[0] = 100_000_000",
        "ValueError: omba_write_graph: COO row array holds 100000000, outside 0..1.",
        id="row-far-outside",
    ),
    pytest.param(
        _COO + "m.col[0] = -5",
        "ValueError: omba_write_graph: COO col array holds -5, outside 0..1.",
        id="negative-col",
    ),
    pytest.param(
        _COO + "m.row = np.array([0, 1, 1, 0, 1])",
        "ValueError: omba_write_graph: COO col array has shape (1,), expected (5,)",
        id="row-longer-than-col",
    ),
    pytest.param(
        _COO + "m.data = np.array([1.0, 2.0, 3.0])",
        "ValueError: omba_write_graph: COO data array has shape (3,), expected (1,)",
        id="data-longer",
    ),
    pytest.param(
        _SUBCLASS.format(shape=(1, 1)),
        "ValueError: omba_write_graph: np.not_equal(graph, 0) has shape (1, 1), "
        "expected (3000, 3000)",
        id="comparison-smaller",
    ),
    pytest.param(
        _SUBCLASS.format(shape=(3000,)),
        "ValueError: omba_write_graph: np.not_equal(graph, 0) has shape (3000,), "
        "expected (3000, 3000)",
        id="comparison-flat",
    ),
]


@pytest.mark.parametrize("setup, expected", HOSTILE_MATRICES)
def test_matrices_whose_parts_disagree_are_refused(tmp_path, setup, expected):
    out = tmp_path / "g.bin"
    got = outcome_in_child(
        "import numpy as np, scipy.sparse as sp\nfrom travex import sections\n"
        + setup
        + f"\nsections.omba_write_graph(m, {str(out)!r})"
    )
    assert got == expected
    assert not out.exists()


def _too_short(size, unit="bytes"):
    """The refusal of a graph file of one to three bytes, "<src>" for its path."""
    return ValueError(
        f"Graph file too short: <src> has {size} {unit}, fewer than the 4 that"
        " tell a binary graph file from a text one."
    )


def _written(src, tmp_path):
    out = tmp_path / "out"
    sections.omba_write_graph(str(src), str(out))
    return out.read_bytes()


def _adjacency_of(src, tmp_path):
    return sections.omba_graph_to_adjacency(str(src)).tolist()


_ONE_NODE = struct.pack("<4i", -1, 1, 1, 0)


# The two graph readers (the writer's, and the package's that the adjacency
# reads with) tell a binary file from a text one by the same rule: the first
# four bytes, read as one int32. A file of one to three bytes is neither, even
# one a text graph could be; from four bytes on the magic decides.
@pytest.mark.parametrize(
    "content,written,adjacency",
    [
        pytest.param(b"1", _too_short(1, "byte"), _too_short(1, "byte"), id="1-text"),
        pytest.param(b"1\n", _too_short(2), _too_short(2), id="2-text"),
        pytest.param(b"1\n\n", _too_short(3), _too_short(3), id="3-text"),
        pytest.param(
            b"\xff", _too_short(1, "byte"), _too_short(1, "byte"), id="1-binary"
        ),
        pytest.param(b"\xff" * 2, _too_short(2), _too_short(2), id="2-binary"),
        pytest.param(b"\xff" * 3, _too_short(3), _too_short(3), id="3-binary"),
        pytest.param(b"1\n\n\n", _ONE_NODE, [[1.0]], id="4-text"),
        # The writer copies a binary file unread; the reader finds no n in it.
        pytest.param(
            b"\xff" * 4,
            b"\xff" * 4,
            ValueError("<src>: truncated binary graph file"),
            id="4-binary",
        ),
    ],
)
@pytest.mark.parametrize(
    "reader", [_written, _adjacency_of], ids=["omba_write_graph", "adjacency"]
)
def test_both_readers_tell_binary_from_text_alike(
    tmp_path, reader, content, written, adjacency
):
    src = tmp_path / "g"
    src.write_bytes(content)
    expected = written if reader is _written else adjacency
    if isinstance(expected, Exception):
        message = str(expected).replace("<src>", str(src))
        with pytest.raises(type(expected), match="^" + re.escape(message) + "$"):
            reader(src, tmp_path)
        assert not (tmp_path / "out").exists()
    else:
        assert reader(src, tmp_path) == expected


@pytest.mark.parametrize(
    "content,error,message",
    [
        pytest.param(b"", IndexError, "list index out of range", id="empty"),
        pytest.param(
            b"\n  \n", IndexError, "list index out of range", id="blank-lines"
        ),
        pytest.param(
            b"3\n1 1 x\n",
            ValueError,
            "invalid literal for int() with base 10: 'x'",
            id="not-a-number",
        ),
        pytest.param(
            b"3\n1 1 4\n",
            ValueError,
            "Graph node 1 lists neighbour 4 outside 1..3.",
            id="neighbour-above-n",
        ),
        pytest.param(
            b"99999999999999999999\n",
            ValueError,
            "Graph of 99999999999999999999 nodes does not fit a binary graph file.",
            id="count-past-int64",
        ),
        pytest.param(
            b"1\n1 1 -99999999999999999999\n",
            ValueError,
            "Graph node 1 lists neighbour -99999999999999999999 outside 1..1.",
            id="neighbour-past-int64",
        ),
    ],
)
def test_text_graph_file_errors(tmp_path, content, error, message):
    src, out = tmp_path / "g.txt", tmp_path / "out"
    src.write_bytes(content)
    message = message.replace("<src>", str(src))
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        sections.omba_write_graph(str(src), str(out))
    assert not out.exists()


def test_text_graph_not_utf8(tmp_path):
    src = tmp_path / "g.txt"
    src.write_bytes(b"2\n1 1 \xff\n")
    with pytest.raises(UnicodeDecodeError) as info:
        sections.omba_write_graph(str(src), str(tmp_path / "out"))
    assert str(info.value) == (
        "'utf-8' codec can't decode byte 0xff in position 6: invalid start byte"
    )


def test_write_graph_binary_and_magic(tmp_path):
    assert sections._omba_graph_binary_magic() == -1
    out = str(tmp_path / "g")
    assert sections._write_graph_binary({1: [3, 3], 3: [2], 7: [1]}, 3.9, out) == out
    assert read_graph_records(out) == (3, [(1, [3]), (2, []), (3, [2])])
    with pytest.raises(TypeError) as info:
        sections._write_graph_binary([], 1, out)
    assert str(info.value) == (wrong_type("adj_list", "dict", "list"))
    with pytest.raises(ValueError) as info:
        sections._write_graph_binary({}, 2**70, out)
    assert str(info.value) == (
        "Graph of 1180591620717411303424 nodes does not fit a binary graph file."
    )


def test_magic_is_read_from_module(tmp_path, monkeypatch):
    src = tmp_path / "g.bin"
    src.write_bytes(struct.pack("<4i", -1, 1, 1, 0))
    monkeypatch.setattr(sections, "_omba_graph_binary_magic", lambda: -2)
    with pytest.raises(UnicodeDecodeError) as info:  # read as a text graph now
        sections.omba_write_graph(str(src), str(tmp_path / "out"))
    assert str(info.value) == (
        "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"
    )


@pytest.mark.parametrize("kind", ["text-path", "csr", "dense", "dict", "edges"])
def test_records_go_through_module_writer(tmp_path, monkeypatch, kind):
    calls = []

    def writer(adj_list, n, filename):
        calls.append(({k: list(v) for k, v in adj_list.items()}, n, filename))
        return "written"

    monkeypatch.setattr(sections, "_write_graph_binary", writer)
    graph = [(1, 2), (2, 1)] if kind == "edges" else _form(kind, tmp_path)
    out = str(tmp_path / "out")
    assert sections.omba_write_graph(graph, out) == "written"
    expected = {1: [2], 2: [1]} if kind == "edges" else NEIGHBOURS
    assert calls == [(expected, len(expected), out)]
    assert not os.path.exists(out)


def test_writer_takes_magic_from_module(tmp_path, monkeypatch):
    monkeypatch.setattr(sections, "_omba_graph_binary_magic", lambda: -2)
    out = tmp_path / "g"
    sections._write_graph_binary({1: [2]}, 2, str(out))
    assert out.read_bytes() == struct.pack("<7i", -2, 2, 1, 1, 2, 2, 0)


def test_sparse_without_scipy_is_not_a_matrix(tmp_path, monkeypatch):
    monkeypatch.setattr(sections, "_HAVE_SCIPY", False)
    with pytest.raises(TypeError) as info:
        sections.omba_write_graph(sp.csr_matrix(np.eye(2)), str(tmp_path / "out"))
    assert str(info.value) == (
        "int() argument must be a string, a bytes-like object or a real number, "
        "not 'csr_matrix'"
    )


def test_lattice_matches_plain_writer(tmp_path):
    k = 30
    idx = np.arange(k * k).reshape(k, k)
    rows = np.concatenate(
        [
            idx[:, :-1].ravel(),
            idx[:, 1:].ravel(),
            idx[:-1, :].ravel(),
            idx[1:, :].ravel(),
        ]
    )
    cols = np.concatenate(
        [
            idx[:, 1:].ravel(),
            idx[:, :-1].ravel(),
            idx[1:, :].ravel(),
            idx[:-1, :].ravel(),
        ]
    )
    W = sp.csr_matrix((np.ones(rows.size), (rows, cols)), shape=(k * k, k * k))
    out = str(tmp_path / "g")
    sections.omba_write_graph(W, out)
    n, records = read_graph_records(out)
    assert n == k * k
    assert records == [(i + 1, (W[i].indices + 1).tolist()) for i in range(n)]


# ---- adjacency ------------------------------------------------------------------


@pytest.mark.parametrize(
    "graph,expected",
    [
        pytest.param(
            OmbaGraph(3, [[2], [1, 3], [2]]),
            [[1, 1, 0], [1, 1, 1], [0, 1, 1]],
            id="omba-graph-path",
        ),
        pytest.param(
            OmbaGraph(2, [[2], []]), [[1, 1], [1, 1]], id="omba-graph-one-sided"
        ),
        pytest.param(OmbaGraph(3, [[], [], []]), np.eye(3), id="omba-graph-no-edges"),
        pytest.param(
            sp.csr_matrix(np.array([[2, 1], [0, 0]])),
            [[2, 1], [0, 0]],
            id="sparse-kept-values",
        ),
        pytest.param(
            [[0, 1, 0], [1, 0, 0]], [[0, 1, 0], [1, 0, 0]], id="dense-not-square"
        ),
    ],
)
def test_adjacency(graph, expected):
    out = sections.omba_graph_to_adjacency(graph)
    assert out.dtype == np.float64
    np.testing.assert_array_equal(out, np.asarray(expected, dtype=float))


def test_adjacency_empty_and_from_path(tmp_path):
    assert sections.omba_graph_to_adjacency(OmbaGraph(0, [])).shape == (0, 0)
    path = tmp_path / "g.txt"
    path.write_text("2\n1 1 2\n")
    np.testing.assert_array_equal(
        sections.omba_graph_to_adjacency(str(path)), np.ones((2, 2))
    )
    with pytest.raises(TypeError) as info:
        sections.omba_graph_to_adjacency(path)  # a PathLike is not read
    assert str(info.value) == (
        "float() argument must be a string or a real number, not 'PosixPath'"
    )


NOT_AN_INDEX = (
    "only integers, slices (`:`), ellipsis (`...`), numpy.newaxis (`None`) and "
    "integer or boolean arrays are valid indices"
)


@pytest.mark.parametrize(
    "nbs,message",
    [
        pytest.param(
            [[4], [], []],
            "index 3 is out of bounds for axis 1 with size 3",
            id="neighbour-above-n",
        ),
        pytest.param(
            [[], [0], []],
            "index -1 is out of bounds for axis 1 with size 3",
            id="neighbour-0",
        ),
        # At the ends of int64 the index j - 1 is judged as numpy judges it.
        pytest.param(
            [[2**63], [], []],
            "index 9223372036854775807 is out of bounds for axis 1 with size 3",
            id="index-int64-max",
        ),
        pytest.param([[-(2**63)], [], []], NOT_AN_INDEX, id="index-below-int64"),
        pytest.param([[2**70], [], []], NOT_AN_INDEX, id="index-past-int64"),
    ],
)
def test_adjacency_neighbour_outside(nbs, message):
    with pytest.raises(IndexError, match="^" + re.escape(message) + "$"):
        sections.omba_graph_to_adjacency(OmbaGraph(3, nbs))


@pytest.mark.parametrize(
    "graph,message",
    [
        # The reader refuses a file's neighbour outside 1..n: ValueError.
        pytest.param(
            "file", "{p}: node 1 lists neighbour 3 outside 1..2", id="file-neighbour"
        ),
        pytest.param(
            OmbaGraph(-1, []), "negative dimensions are not allowed", id="negative-n"
        ),
        # Once a RuntimeError from a failed cast, or an overflow in the
        # strides of the array made for it.
        pytest.param(
            OmbaGraph(2**62, []),
            "array is too big; `arr.size * arr.dtype.itemsize` is larger than the "
            "maximum possible size.",
            id="n-huge",
        ),
        pytest.param(
            OmbaGraph(2**70, []),
            "Maximum allowed dimension exceeded",
            id="n-past-int64",
        ),
    ],
)
def test_adjacency_value_errors(tmp_path, graph, message):
    path = tmp_path / "g.txt"
    if graph == "file":
        path.write_text("2\n1 1 3\n")
        graph = str(path)
    with pytest.raises(ValueError) as info:
        sections.omba_graph_to_adjacency(graph)
    assert str(info.value) == message.format(p=path)


def test_adjacency_without_scipy_uses_array_conversion(monkeypatch):
    monkeypatch.setattr(sections, "_HAVE_SCIPY", False)

    class Matrixish(list):
        def toarray(self):
            raise AssertionError("toarray must not be called without scipy")

    out = sections.omba_graph_to_adjacency(Matrixish([[0, 1], [1, 0]]))
    np.testing.assert_array_equal(out, [[0, 1], [1, 0]])
