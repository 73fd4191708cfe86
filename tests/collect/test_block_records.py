"""The size record of a result block and its kld column."""

import math

import numpy as np
import pytest

from helpers.results_dir import effect_dir, write_bytes, write_kld, write_size
from travex import collect

NAN, INF = math.nan, math.inf
ZEROS = {"n": 0, "N": 0, "Ntotal": 0, "ngroup": 0, "nrep": 0}


def _record(n, N, Ntotal, ngroup, nrep):
    return {"n": n, "N": N, "Ntotal": Ntotal, "ngroup": ngroup, "nrep": nrep}


@pytest.mark.parametrize(
    "values, expected",
    [
        pytest.param([10, NAN, 0, NAN, -1], _record(10, 10, 10, 1, 1), id="fallbacks"),
        pytest.param([0, NAN, NAN, NAN, NAN], _record(0, 0, 0, 1, 1), id="n-zero"),
        pytest.param(
            [5, 3, 2.5, 2, 4], _record(5, 3, 2, 2, 4), id="kept-and-truncated"
        ),
        pytest.param(
            [5, -INF, 7, 1, 1], _record(5, 5, 7, 1, 1), id="minus-inf-falls-back"
        ),
        pytest.param(
            [1e20, 1, 1, 1, 1], _record(10**20, 1, 1, 1, 1), id="beyond-64-bits"
        ),
        pytest.param([1, 2, 3, 4], ZEROS, id="four-numbers"),
        pytest.param([1, 2, 3, 4, 5, 6], ZEROS, id="six-numbers"),
        pytest.param([], ZEROS, id="empty-file"),
        # A malformed record reads as an unreadable one: one bad block never
        # stops a whole collection.
        pytest.param([-1, 4, 4, 1, 1], ZEROS, id="negative-n"),
        pytest.param([NAN, 4, 4, 1, 1], ZEROS, id="nan-n"),
        pytest.param([INF, 4, 4, 1, 1], ZEROS, id="infinite-n"),
        pytest.param([3, 4, INF, 1, 1], ZEROS, id="infinite-ntotal"),
    ],
)
def test_collect_size(tmp_path, values, expected):
    write_size(tmp_path / "size.dat", values)
    record = collect._collect_size(str(tmp_path))
    assert record == expected and list(record) == list(expected)
    assert all(type(v) is int for v in record.values())


def test_collect_size_forms_and_absence(tmp_path):
    assert collect._collect_size(str(tmp_path)) == ZEROS  # no size.dat
    write_size(tmp_path / "size.dat", [7, 8, 9, 2, 3], counted=True)
    assert collect._collect_size(str(tmp_path)) == _record(7, 8, 9, 2, 3)
    write_bytes(tmp_path / "size.dat", b"\x00" * 12)  # no vector-file form
    assert collect._collect_size(str(tmp_path)) == ZEROS
    folder = effect_dir(tmp_path, "random.effect00000001", size=[4, 4, 8, 2, 1])
    assert collect._collect_size(str(folder)) == _record(4, 4, 8, 2, 1)


# ---- _read_kld_column ----------------------------------------------------------------


@pytest.mark.parametrize(
    "numbers, n_rows, expected",
    [
        pytest.param(
            [0, 0.1, 1, 0.2, 2, 0.3], 3, [0.1, 0.2, 0.3], id="one-pair-per-row"
        ),
        pytest.param([0, 0.1, 1, 0.2, 2, 0.3], 2, None, id="more-pairs-than-rows"),
        pytest.param([0, 0.1, 1, 0.2], 3, None, id="fewer-pairs-than-rows"),
        pytest.param([0, 0.5], 4, [0.5] * 4, id="one-pair-repeated"),
        pytest.param([0, 0.5], 1, [0.5], id="one-pair-one-row"),
        pytest.param([0, 0.5], 0, [], id="one-pair-no-rows"),
        pytest.param([0, 0.5], -1, None, id="one-pair-negative-rows"),
        pytest.param([0, 0.1, 1, 0.2, 2], 2, None, id="odd-count"),
        pytest.param([], 0, None, id="empty-file"),
        pytest.param(None, 1, None, id="missing"),
    ],
)
def test_read_kld_column(tmp_path, numbers, n_rows, expected):
    path = tmp_path / "symmetric-kld.dat"
    if numbers is not None:
        write_bytes(path, np.asarray(numbers, dtype="<f8").tobytes())
    col = collect._read_kld_column(str(path), n_rows)
    if expected is None:
        assert col is None
    else:
        assert col.dtype == np.float64 and col.shape == (len(expected),)
        np.testing.assert_array_equal(col, expected)


def test_kld_files_of_the_builders_read_back(tmp_path):
    path = write_kld(tmp_path / "symmetric-kld.dat", [0.25, 0.5, 0.75])
    assert collect._read_kld_column(str(path), 3).tolist() == [0.25, 0.5, 0.75]
    folder = effect_dir(tmp_path, "lincomb", kld=[[0, 0.125], [1, 0.5]])
    col = collect._read_kld_column(str(folder / "symmetric-kld.dat"), 2)
    assert col.tolist() == [0.125, 0.5]
