"""The model matrix: a kavlet file under one of five names, else coordinate
files with an optional shape; damaged or inconsistent files give None, never
an error or a matrix with misplaced entries."""

import numpy as np
import pytest
import scipy.sparse

from helpers.results_dir import model_matrix_dir, write_bytes, write_float64s
from travex import collect

NAN = float("nan")


def _matrix(results):
    got = collect._collect_model_matrix(str(results))
    assert list(got) == ["model.matrix"]
    return got["model.matrix"]


def _entries(m, has_scipy):
    """(shape, sorted [(i, j, value)]) of a coordinate matrix or a triplet dict."""
    if has_scipy:
        assert isinstance(m, scipy.sparse.coo_matrix)
        rows, cols, data, shape = m.row, m.col, m.data, m.shape
    else:
        assert list(m) == ["rows", "cols", "data", "shape"]
        assert m["rows"].dtype == m["cols"].dtype == np.int32
        assert m["data"].dtype == np.float64
        rows, cols, data, shape = m["rows"], m["cols"], m["data"], m["shape"]
    assert type(shape) is tuple and all(type(d) is int for d in shape)
    return shape, sorted(zip(rows.tolist(), cols.tolist(), data.tolist()))


def test_no_folder_or_a_file_in_its_place(tmp_path):
    assert _matrix(tmp_path) is None
    write_bytes(tmp_path / "model.matrix", b"")
    assert _matrix(tmp_path) is None


@pytest.mark.parametrize(
    "files, chosen",
    [
        pytest.param(["X.dat", "A.dat"], "X.dat", id="X-before-A"),
        pytest.param(
            ["A.dat", "model.matrix.dat", "matrix.dat"], "matrix.dat", id="matrix-first"
        ),
        pytest.param(
            ["model-matrix.dat", "model.matrix.dat"],
            "model-matrix.dat",
            id="model-matrix-second",
        ),
    ],
)
def test_first_readable_kavlet_wins(tmp_path, files, chosen):
    model_matrix_dir(
        tmp_path,
        kavlet={f: np.full((2, 1), float(k)) for k, f in enumerate(files)},
        i=[0],
        j=[0],
        v=[9.0],
    )
    np.testing.assert_array_equal(
        _matrix(tmp_path), np.full((2, 1), float(files.index(chosen)))
    )


def test_damaged_kavlet_is_skipped(tmp_path, has_scipy):
    model_matrix_dir(
        tmp_path, kavlet={"matrix.dat": b"\x08\0\0\0bad"}, i=[0.0], j=[1.0], v=[2.0]
    )
    assert _entries(_matrix(tmp_path), has_scipy) == ((1, 2), [(0, 1, 2.0)])


@pytest.mark.parametrize(
    "dim, shape",
    [
        pytest.param(None, (3, 2), id="from-the-indices"),
        pytest.param([5, 4], (5, 4), id="given"),
        pytest.param([3.9, 2.7, 1.0], (3, 2), id="truncated"),
        pytest.param([7], (3, 2), id="one-value-ignored"),
    ],
)
def test_coordinates(tmp_path, has_scipy, dim, shape):
    model_matrix_dir(tmp_path, i=[0.0, 2.0], j=[1.0, 0.0], v=[3.5, 4.5], dim=dim)
    assert _entries(_matrix(tmp_path), has_scipy) == (shape, [(0, 1, 3.5), (2, 0, 4.5)])


def test_counted_index_file_and_repeated_positions(tmp_path, has_scipy):
    model_matrix_dir(
        tmp_path,
        i=[1.0, 1.0, 0.0],
        j=[0.0, 0.0, 0.0],
        v=[1.0, 2.0, 3.0],
        counted=("i", "v"),
    )
    m = _matrix(tmp_path)
    assert _entries(m, has_scipy) == ((2, 1), [(0, 0, 3.0), (1, 0, 1.0), (1, 0, 2.0)])


def test_empty_coordinates_with_a_shape(tmp_path, has_scipy):
    model_matrix_dir(tmp_path, i=[], j=[], v=[], dim=[2, 2])
    assert _entries(_matrix(tmp_path), has_scipy) == ((2, 2), [])


@pytest.mark.parametrize(
    "files",
    [
        pytest.param(dict(i=[0.0], j=[0.0]), id="v-missing"),
        pytest.param(
            dict(i=[0.0, 1.0, 2.0], j=[0.0, 1.0], v=[1.0, 2.0]), id="lengths-differ"
        ),
        pytest.param(dict(i=[], j=[], v=[]), id="empty-without-shape"),
        pytest.param(dict(i=[], j=[], v=[], dim=[2]), id="empty-one-dimension"),
        pytest.param(
            dict(i=[0.0, 3.0], j=[0.0, 0.0], v=[1.0, 2.0], dim=[3, 1]),
            id="row-outside-shape",
        ),
        pytest.param(dict(i=[0.0], j=[-1.0], v=[1.0]), id="negative-index"),
        pytest.param(dict(i=[NAN], j=[0.0], v=[1.0]), id="index-nan"),
        pytest.param(dict(i=[1e300], j=[0.0], v=[1.0]), id="index-beyond-int64"),
        pytest.param(dict(i=[0.0], j=[0.0], v=[1.0], dim=[NAN, 1]), id="shape-nan"),
        pytest.param(dict(i=[0.0], j=[0.0], v=[1.0], dim=[-2, 1]), id="shape-negative"),
    ],
)
def test_unusable_coordinates_give_none(tmp_path, has_scipy, files):
    model_matrix_dir(tmp_path, **files)
    assert _matrix(tmp_path) is None


def test_index_file_no_whole_number_of_values(tmp_path):
    folder = model_matrix_dir(tmp_path, j=[0.0], v=[1.0])
    write_bytes(folder / "i.dat", b"\0" * 12)
    assert _matrix(tmp_path) is None


def test_minus_a_half_is_index_zero(tmp_path, has_scipy):
    model_matrix_dir(tmp_path, i=[-0.5], j=[0.0], v=[1.0])
    assert _entries(_matrix(tmp_path), has_scipy) == ((1, 1), [(0, 0, 1.0)])


def test_matrix_built_through_the_bound_function(tmp_path, monkeypatch):
    model_matrix_dir(tmp_path, i=[1.0], j=[2.0], v=[5.0])
    calls = []
    monkeypatch.setattr(
        collect,
        "_scipy_or_dict",
        lambda shape, i, j, x: calls.append((shape, i, j, x)) or "built",
    )
    assert _matrix(tmp_path) == "built"
    [(shape, i, j, x)] = calls
    assert shape == (2, 3) and i.dtype == j.dtype == np.int64
    assert i.tolist() == [1] and j.tolist() == [2] and x.tolist() == [5.0]
    write_float64s(
        tmp_path / "model.matrix" / "X.dat", []
    )  # no kavlet: still coordinates
    assert _matrix(tmp_path) == "built"
