"""Quantile, cdf and mode block readers: the block form, the one-block form,
the plain-rows fallback, and files that give nothing."""

import math

import numpy as np
import pytest

from helpers.results_dir import (
    level_table,
    vector_blocks,
    write_bytes,
    write_float64s,
    write_level_blocks,
    write_mode,
    write_vector_blocks,
)
from travex import binary, collect

NAN = math.nan
LEVELS = [0.025, 0.5, 0.975]


def _read(path, n_rows):
    """Both readers on one file: (values, labels) or None, and the modes."""
    return (
        collect._read_quantcdf_block(str(path), n_rows),
        collect._read_mode_block(str(path), n_rows),
    )


def _check(got, values, labels, modes):
    (block, mode) = got
    out, names = block
    assert out.dtype == np.float64 and out.flags.c_contiguous
    assert out.shape == np.shape(values)
    np.testing.assert_array_equal(out, values)
    assert names == labels
    assert mode.dtype == np.float64 and mode.ndim == 1
    np.testing.assert_array_equal(mode, modes)


# Each case: the numbers of the file, n_rows, then the value matrix, the labels
# and the modes expected.
BLOCK_CASES = [
    pytest.param(
        vector_blocks(
            [(k, [(p, 10 * k + i) for i, p in enumerate(LEVELS)]) for k in range(3)]
        ),
        3,
        [[0, 1, 2], [10, 11, 12], [20, 21, 22]],
        ["0.025", "0.5", "0.975"],
        [0, 10, 20],
        id="three-blocks-three-levels",
    ),
    pytest.param(
        vector_blocks([(0, [(0.1, 1), (0.2, 2), (0.3, 3), (0.4, 4)])]),
        1,
        [[1, 2, 3, 4]],
        ["0.1", "0.2", "0.3", "0.4"],
        [1],
        id="one-block",
    ),
    pytest.param(
        vector_blocks([(0, [(0.25, 1)]), (1, [(0.25, 2), (0.75, 3)])]),
        2,
        [[1, NAN], [2, 3]],
        ["0.25", "nan"],
        [1, 2],
        id="first-block-shorter",
    ),
    pytest.param(
        vector_blocks([(0, [(0.25, 1), (0.75, 2)]), (1, [])]),
        2,
        [[1, 2], [NAN, NAN]],
        ["0.25", "0.75"],
        [1, NAN],
        id="block-without-pairs",
    ),
    pytest.param(
        vector_blocks([(0, [(1e-05, 5)]), (1, [(1e-05, 6)])]),
        2,
        [[5], [6]],
        ["1e-05"],
        [5, 6],
        id="exponent-label",
    ),
    pytest.param(
        np.r_[vector_blocks([(0, [(1, 2)]), (1, [(3, 4)])]), 9.0],
        1,
        [[1, 1, 4]],
        ["0", "2", "3"],
        [1],
        id="plain-rows-fallback",
    ),
    pytest.param(
        level_table(LEVELS, [[1, 2, 3], [4, 5, 6]]),
        2,
        [[1, 2, 3], [4, 5, 6]],
        ["0.025", "0.5", "0.975"],
        [1, 4],
        id="table-of-two-rows",
    ),
    pytest.param(
        vector_blocks([(0, [(0.1, 1)]), (1, [(0.2, 2)])]),
        0,
        np.empty((0, 8)),
        [format(v, ".6g") for v in vector_blocks([(0, [(0.1, 1)]), (1, [(0.2, 2)])])],
        [],
        id="no-rows-every-value-a-level",
    ),
]


@pytest.mark.parametrize("numbers, n_rows, values, labels, modes", BLOCK_CASES)
def test_block_readers(tmp_path, numbers, n_rows, values, labels, modes):
    path = write_float64s(tmp_path / "quantiles.dat", numbers)
    _check(_read(path, n_rows), values, labels, modes)


def test_many_blocks_agree_with_the_decoded_matrix(tmp_path):
    rng = np.random.default_rng(3)
    blocks = [
        (k, np.column_stack([np.sort(rng.random(n)), rng.standard_normal(n)]))
        for k, n in enumerate(rng.integers(0, 6, 300))
    ]
    path = write_vector_blocks(tmp_path / "cdf.dat", blocks)
    M = binary.omba_interpret_vector(binary.omba_read_binary_file(str(path)))
    values, labels = collect._read_quantcdf_block(str(path), 300)
    np.testing.assert_array_equal(values, M[:, 1:600:2].T)
    assert labels == [format(x, ".6g") for x in M[:, 0]]
    modes = collect._read_mode_block(str(path), 300)
    np.testing.assert_array_equal(modes, M[0, 1:600:2])


@pytest.mark.parametrize(
    "data, n_rows",
    [
        pytest.param(None, 1, id="missing"),
        pytest.param(b"", 1, id="empty"),
        pytest.param(np.array([7.0]).tobytes(), 1, id="one-number-no-block"),
        pytest.param(
            vector_blocks([(0, [(1, 2)]), (1, [(3, 4)])]).tobytes(),
            1,
            id="rows-do-not-fit",
        ),
        pytest.param(vector_blocks([(0, [])]).tobytes(), 1, id="only-empty-blocks"),
        pytest.param(vector_blocks([(0, [(1, 2)])]).tobytes(), -1, id="negative-rows"),
        pytest.param(
            vector_blocks([(0, [(1, 2)])]).tobytes(), 10**9, id="rows-beyond-file"
        ),
        # Malformed optional files give nothing rather than stop a collection.
        pytest.param(b"\x00" * 12, 1, id="size-not-whole-values"),
        pytest.param(np.array([0.0, NAN, 1, 2]).tobytes(), 1, id="count-not-a-number"),
        pytest.param(np.array([0.0, math.inf, 1, 2]).tobytes(), 1, id="count-infinite"),
        pytest.param(np.array([0.0, 1e12]).tobytes(), 1, id="count-beyond-file"),
    ],
)
def test_files_that_give_nothing(tmp_path, data, n_rows):
    path = tmp_path / "mode.dat"
    if data is not None:
        write_bytes(path, data)
    assert _read(path, n_rows) == (None, None)


def test_unopenable_path_raises(tmp_path):
    for read in (collect._read_quantcdf_block, collect._read_mode_block):
        with pytest.raises(IsADirectoryError):
            read(str(tmp_path), 1)


def test_binary_functions_are_looked_up_at_call_time(tmp_path, monkeypatch):
    path = write_mode(tmp_path / "mode.dat", [4.0, 5.0])
    calls = []

    def read(p):
        calls.append(p)
        return binary.omba_read_binary_file(p)

    monkeypatch.setattr(collect, "omba_read_binary_file", read)
    np.testing.assert_array_equal(collect._read_mode_block(str(path), 2), [4.0, 5.0])
    assert calls == [str(path)]

    def missing(*args, **kwargs):
        raise RuntimeError("no binary helpers")

    monkeypatch.setattr(collect, "omba_interpret_vector", missing)
    with pytest.raises(RuntimeError, match="^no binary helpers$"):
        collect._read_quantcdf_block(str(path), 2)


def test_written_level_blocks_read_back(tmp_path):
    values = np.arange(12.0).reshape(4, 3)
    path = write_level_blocks(tmp_path / "quantiles.dat", LEVELS, values)
    out, labels = collect._read_quantcdf_block(str(path), 4)
    np.testing.assert_array_equal(out, values)
    assert labels == ["0.025", "0.5", "0.975"]
