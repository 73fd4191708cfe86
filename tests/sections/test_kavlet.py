"""Kavlet files: byte layout, dense and sparse payloads, refusals."""

import re
import struct

import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp

from helpers.decoders import read_kavlet
from helpers.lying import lying
from helpers.messages import wrong_type
from travex import sections


def _head(elems, nrow, ncol, datatype, valuetype):
    return struct.pack("<9i", 8, 0, elems, nrow, ncol, datatype, valuetype, 0, 1)


BYTES = [
    pytest.param(
        [1, 2, 3], _head(3, 3, 1, 0, 0) + struct.pack("<3i", 1, 2, 3), id="int-vector"
    ),
    pytest.param(
        np.array([[1, 2, 3], [4, 5, 6]]),
        _head(6, 2, 3, 0, 0) + struct.pack("<6i", 1, 4, 2, 5, 3, 6),
        id="int-matrix",
    ),
    pytest.param(
        [[1.5, 2.5], [3.5, 4.5]],
        _head(4, 2, 2, 0, 1) + struct.pack("<4d", 1.5, 3.5, 2.5, 4.5),
        id="float-matrix",
    ),
    pytest.param(
        [True, False], _head(2, 2, 1, 0, 1) + struct.pack("<2d", 1.0, 0.0), id="bool"
    ),
    pytest.param([], _head(0, 0, 1, 0, 1), id="empty"),
    pytest.param(
        np.array([[250], [3]], dtype=np.uint8),
        _head(2, 2, 1, 0, 0) + struct.pack("<2i", 250, 3),
        id="uint8",
    ),
    pytest.param(
        np.array([1.0, -2.0], dtype=">f8"),
        _head(2, 2, 1, 0, 1) + struct.pack("<2d", 1.0, -2.0),
        id="big-endian-input",
    ),
    pytest.param(
        sp.csr_matrix(np.array([[0, 5], [7, 0]])),
        _head(2, 2, 2, 1, 0) + struct.pack("<6i", 0, 1, 1, 0, 5, 7),
        id="sparse-int",
    ),
    pytest.param(
        sp.coo_matrix(([1.0, 2.0], ([0, 0], [0, 0])), shape=(2, 3)),
        _head(2, 2, 3, 1, 1) + struct.pack("<4i2d", 0, 0, 0, 0, 1.0, 2.0),
        id="sparse-repeats",
    ),
    pytest.param(sp.csr_matrix((4, 5)), _head(0, 4, 5, 1, 1), id="sparse-empty"),
    pytest.param(
        pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]}),
        _head(4, 2, 2, 0, 1) + struct.pack("<4d", 1, 2, 3, 4),
        id="dataframe",
    ),
]


@pytest.mark.parametrize("obj,expected", BYTES)
def test_bytes(tmp_path, obj, expected):
    path = tmp_path / "m.kav"
    sections.omba_write_kavlet_file(obj, filename=str(path))
    assert path.read_bytes() == expected


def test_debug_changes_nothing_and_existing_file_is_replaced(tmp_path):
    path = tmp_path / "m.kav"
    path.write_bytes(b"x" * 1000)
    sections.omba_write_kavlet_file([1.0], filename=str(path), debug=True)
    first = path.read_bytes()
    sections.omba_write_kavlet_file([1.0], str(path), False)
    assert path.read_bytes() == first and len(first) == 44


def test_round_trip_random_matrices(tmp_path):
    rng = np.random.default_rng(5)
    path = str(tmp_path / "m.kav")
    for shape in [(1, 1), (7, 3), (40, 41)]:
        dense = rng.normal(size=shape)
        sections.omba_write_kavlet_file(dense, filename=path)
        head, got = read_kavlet(path)
        assert (head["nrow"], head["ncol"], head["valuetype"]) == (*shape, 1)
        np.testing.assert_array_equal(got, dense)
        ints = rng.integers(-(2**31), 2**31, size=shape)
        sections.omba_write_kavlet_file(ints, filename=path)
        np.testing.assert_array_equal(read_kavlet(path)[1], ints)
        for fmt in ["csr", "csc", "coo"]:
            S = sp.random(*shape, density=0.3, format=fmt, random_state=1)
            sections.omba_write_kavlet_file(S, filename=path)
            head, (r, c, v) = read_kavlet(path)
            coo = S.tocoo()
            assert head["datatype"] == 1 and head["elems"] == coo.nnz
            np.testing.assert_array_equal(r, coo.row)
            np.testing.assert_array_equal(c, coo.col)
            np.testing.assert_array_equal(v, coo.data)


def test_fortran_and_strided_inputs(tmp_path):
    path = str(tmp_path / "m.kav")
    a = np.asfortranarray(np.arange(12.0).reshape(3, 4))
    for x in [a, a[:, ::2], np.arange(20.0).reshape(4, 5)[1:, ::-2]]:
        sections.omba_write_kavlet_file(x, filename=path)
        np.testing.assert_array_equal(read_kavlet(path)[1], x)


def _coo_with(**parts):
    """A 2 x 2 COO matrix of two entries whose parts were then changed by hand."""
    m = sp.coo_matrix(([1.0, 2.0], ([0, 1], [1, 0])), shape=(2, 2))
    for name, value in parts.items():
        setattr(m, name, value if isinstance(value, np.ndarray) else np.array(value))
    return m


@pytest.mark.parametrize(
    "obj,message",
    [
        pytest.param(
            3, "omba_write_kavlet_file: only vectors/matrices are supported.", id="int"
        ),
        pytest.param(
            "text",
            "omba_write_kavlet_file: only vectors/matrices are supported.",
            id="scalar-text",
        ),
        pytest.param(
            None,
            "omba_write_kavlet_file: only vectors/matrices are supported.",
            id="none",
        ),
        pytest.param(
            np.zeros((2, 2, 2)),
            "omba_write_kavlet_file: only vectors/matrices are supported.",
            id="three-dims",
        ),
        pytest.param(
            np.array([2**31]),
            "omba_write_kavlet_file: integer values outside the int32 range.",
            id="above-int32",
        ),
        pytest.param(
            np.array([-(2**31) - 1, 0]),
            "omba_write_kavlet_file: integer values outside the int32 range.",
            id="below-int32",
        ),
        pytest.param(
            np.array([2**32 - 1], dtype=np.uint32),
            "omba_write_kavlet_file: integer values outside the int32 range.",
            id="uint32-above-int32",
        ),
        pytest.param(
            sp.csr_matrix(np.array([[0, 2**40]])),
            "omba_write_kavlet_file: integer values outside the int32 range.",
            id="sparse-above-int32",
        ),
        # The values' own dtype is judged, not the narrower one they claim.
        pytest.param(
            _coo_with(data=lying(np.array([2**40, 5]), dtype=np.dtype(np.int32))),
            "omba_write_kavlet_file: integer values outside the int32 range.",
            id="sparse-dtype-claims-int32",
        ),
        pytest.param(
            sp.csr_matrix((2**31, 1)),
            "omba_write_kavlet_file: dimensions outside the int32 range.",
            id="sparse-too-many-rows",
        ),
        pytest.param(
            sp.coo_array(np.array([1.0, 0.0])),
            "not enough values to unpack (expected 2, got 1)",
            id="sparse-array-1d",
        ),
        pytest.param(
            [["a", "b"]],
            "could not convert string to float: np.str_('a')",
            id="text-cells",
        ),
        # Indices outside the shape would send the engine outside its matrix.
        pytest.param(
            _coo_with(row=[0, 7]),
            "omba_write_kavlet_file: COO row array holds 7, outside 0..1.",
            id="coo-row-outside",
        ),
        pytest.param(
            _coo_with(col=[-1, 0]),
            "omba_write_kavlet_file: COO col array holds -1, outside 0..1.",
            id="coo-col-outside",
        ),
    ],
)
def test_refusals_leave_existing_file_untouched(tmp_path, obj, message):
    path = tmp_path / "m.kav"
    path.write_bytes(b"old")
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        sections.omba_write_kavlet_file(obj, filename=str(path))
    assert path.read_bytes() == b"old"


def test_filename_must_be_str_and_open_errors_reach_caller(tmp_path):
    with pytest.raises(TypeError) as info:
        sections.omba_write_kavlet_file([1], filename=tmp_path / "m.kav")
    assert str(info.value) == (wrong_type("filename", "str", "PosixPath"))
    missing = str(tmp_path / "no" / "m.kav")
    with pytest.raises(FileNotFoundError) as info:
        sections.omba_write_kavlet_file([1], filename=missing)
    assert info.value.filename == missing
    assert str(info.value) == f"[Errno 2] No such file or directory: {missing!r}"


def test_without_scipy_sparse_matrix_is_not_a_matrix(tmp_path, monkeypatch):
    monkeypatch.setattr(sections, "_HAVE_SCIPY", False)
    with pytest.raises(ValueError) as info:
        sections.omba_write_kavlet_file(
            sp.eye(2, format="csr"), filename=str(tmp_path / "m")
        )
    assert (
        str(info.value)
        == "omba_write_kavlet_file: only vectors/matrices are supported."
    )
    sections.omba_write_kavlet_file([[1, 2]], filename=str(tmp_path / "m"))
    assert read_kavlet(str(tmp_path / "m"))[1].tolist() == [[1, 2]]
