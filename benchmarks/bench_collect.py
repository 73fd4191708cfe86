"""collect: results-folder search, the float64 stream reader, the quantile
block reader and the kavlet matrix reader.

1. `_resolve_results_dir_like_R` on a model folder with no completed results:
   ours lists the folder once; the plain version probes every candidate name.
2. `_read_float64s` (and `_read_float64_auto`) on a 50 MB file (200 MB full)
   against numpy.fromfile.
3. `_read_quantcdf_block` on a quantiles file of 10^5 elements x 3 levels
   against a plain numpy version of the same steps (read the file, walk the
   vector blocks, lay them out, pick the value columns, label the levels).
4. `_read_kavlet` on a 2000 x 2000 dense float64 file and on a sparse file of
   10^6 entries against numpy.fromfile of the payload (and, for the sparse
   one, the same coordinate matrix built from it).

The plain search always probes a million names (seconds a call), so quick runs
time it once after the warm-up; full runs three times.
Everything runs on one thread, ours and the plain versions alike.
"""

import os
import sys
import tempfile
from pathlib import Path

import numpy as np

from _harness import header, median_time, report, size

from travex import collect, sections

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from helpers.results_dir import write_level_blocks  # noqa: E402


def probe_results_dir(base):
    """The results folder found by trying every candidate name in turn."""
    if not os.path.isdir(base):
        return None
    if os.path.exists(os.path.join(base, ".ok")):
        return base
    cand = os.path.join(base, "results.files")
    if os.path.isdir(cand) and os.path.exists(os.path.join(cand, ".ok")):
        return cand
    for k in range(1000001):
        d = cand + "-" + format(k, "010d")
        if os.path.isdir(d) and os.path.exists(os.path.join(d, ".ok")):
            return d
    return None


def bench_resolve(tmp):
    model = Path(tmp) / "omba.model-1"
    (model / "results.files").mkdir(parents=True)
    for k in (0, 5, 17):  # folders of runs that never completed
        (model / f"results.files-{k:010d}").mkdir()
    for i in range(50):
        (model / f"other-{i}.dat").write_bytes(b"")
    base = str(model)
    resolve = collect._resolve_results_dir_like_R
    assert resolve(base) is None and probe_results_dir(base) is None
    ours = median_time(lambda: resolve(base), repeat=7, number=200)
    plain = median_time(lambda: probe_results_dir(base), repeat=size(1, 3))
    return report("_resolve_results_dir_like_R, no .ok", ours, plain, target=100)


def bench_read_float64s(tmp):
    path = Path(tmp) / "big.dat"
    mb = size(50, 200)
    values = np.random.default_rng(42).standard_normal(mb * 2**20 // 8)
    values.tofile(path)

    def ours():
        with open(path, "rb") as f:
            return collect._read_float64s(f, values.size)

    def plain():
        return np.fromfile(path, dtype="<f8")

    def auto():
        return collect._read_float64_auto(str(path))

    assert np.array_equal(ours(), plain()) and np.array_equal(auto(), plain())
    plain_time = median_time(plain)
    report(f"_read_float64_auto, {mb} MB file", median_time(auto), plain_time)
    return report(f"_read_float64s, {mb} MB file", median_time(ours), plain_time,
                  target=1 / 1.2, note=", within 1.2x of numpy.fromfile")


def plain_quantcdf_block(path, n_rows):
    """The quantile block reader in numpy: the blocks are found one by one (each
    count says where the next starts), then laid out and picked with arrays."""
    v = np.fromfile(path, dtype="<f8")
    if v.size == 0:
        return None
    starts, counts = [], []
    i = 0
    while i + 1 < v.size:
        count = max(int(round(v[i + 1])), 0)
        starts.append(i + 2)
        counts.append(count)
        i += 2 + 2 * count
    if len(counts) != n_rows or i > v.size:
        raise NotImplementedError("only the block form of complete blocks is timed")
    counts = np.asarray(counts)
    rows = counts.max()
    M = np.full((rows, 1 + 2 * n_rows), np.nan)
    block = np.repeat(np.arange(n_rows), counts)
    pair = np.arange(counts.sum()) - np.repeat(np.cumsum(counts) - counts, counts)
    at = np.repeat(np.asarray(starts), counts) + 2 * pair
    M[pair, 1 + 2 * block] = v[at + 1]
    M[pair, 2 + 2 * block] = v[at]
    M[:, 0] = M[:, 2]
    values = M[:, 1:2 * n_rows:2]
    return values.T, [format(float(x), ".6g") for x in M[:, 0]]


def bench_quantcdf_block(tmp, n_rows=10**5, levels=(0.025, 0.5, 0.975)):
    path = Path(tmp) / "quantiles.dat"
    values = np.random.default_rng(42).standard_normal((n_rows, len(levels)))
    write_level_blocks(path, levels, values)

    def ours():
        return collect._read_quantcdf_block(str(path), n_rows)

    def plain():
        return plain_quantcdf_block(str(path), n_rows)

    (a, la), (b, lb) = ours(), plain()
    assert np.array_equal(a, b) and np.array_equal(a, values) and la == lb
    return report(f"_read_quantcdf_block, {n_rows} x {len(levels)}", median_time(ours),
                  median_time(plain), target=">= 5x")


def bench_kavlet_dense(tmp, n=2000):
    path = Path(tmp) / "dense.dat"
    matrix = np.random.default_rng(42).standard_normal((n, n))
    sections.omba_write_kavlet_file(matrix, str(path))

    def ours():
        return collect._read_kavlet(str(path))

    def plain():  # the payload after the 36 header bytes, column by column
        return np.fromfile(path, dtype="<f8", offset=36).reshape((n, n), order="F")

    assert np.array_equal(ours(), matrix) and np.array_equal(plain(), matrix)
    return report(f"_read_kavlet, dense {n} x {n}", median_time(ours),
                  median_time(plain), target="within 1.2x of numpy.fromfile: >= 0.83x")


def bench_kavlet_sparse(tmp, nnz=10**6, n=10**5):
    import scipy.sparse

    path = Path(tmp) / "sparse.dat"
    rng = np.random.default_rng(42)
    matrix = scipy.sparse.coo_matrix(
        (rng.standard_normal(nnz), (rng.integers(0, n, nnz), rng.integers(0, n, nnz))),
        shape=(n, n))
    sections.omba_write_kavlet_file(matrix, str(path))

    def ours():
        return collect._read_kavlet(str(path))

    def plain():
        rows = np.fromfile(path, dtype="<i4", count=nnz, offset=36)
        cols = np.fromfile(path, dtype="<i4", count=nnz, offset=36 + 4 * nnz)
        data = np.fromfile(path, dtype="<f8", count=nnz, offset=36 + 8 * nnz)
        return scipy.sparse.coo_matrix((data, (rows, cols)), shape=(n, n))

    for got in (ours(), plain()):
        assert got.shape == matrix.shape
        for part in ("row", "col", "data"):
            assert np.array_equal(getattr(got, part), getattr(matrix, part))
    return report(f"_read_kavlet, sparse {nnz} entries", median_time(ours),
                  median_time(plain), target="within 1.2x: >= 0.83x")


def main():
    header("collect")
    with tempfile.TemporaryDirectory() as tmp:
        bench_resolve(tmp)
        bench_read_float64s(tmp)
        bench_quantcdf_block(tmp)
        bench_kavlet_dense(tmp)
        bench_kavlet_sparse(tmp)


if __name__ == "__main__":
    main()
