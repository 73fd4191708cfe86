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
5. `_collect_random` on a results folder with one random effect of 10^4
   elements (10^5 full): summary, 3 quantiles, mode, 2 cdf levels, kld and
   marginal densities of 75 points, against a plain numpy/pandas version of
   the same steps; time and peak memory. Most of either is making one pandas
   DataFrame per marginal density, so the same frames made alone, the
   cheapest way pandas allows, are timed too: the floor any collector has.
6. `_collect_predictor` on a predictor folder of 10^6 rows (10^5 quick) with
   summary, three quantile levels, mode and kld against a numpy/pandas version
   of the same steps (read and stack the columns, order them, name the rows,
   build the frame); time and peak memory.
7. `_collect_misc_configs` on 50 configurations of a 10^4 x 10^4 sparse
   precision matrix with 10^5 non-zeros (10 of 10^3 x 10^3 with 10^4 quick)
   against a numpy/scipy version of the same reading (field by field, mirror
   positions found once, values mirrored by indexing).
8. `_collect_cpo` on a "cpo" folder of three files and `_collect_waic_from_po`
   on a "po.dat", each for 10^6 observations (10^5 quick; every twentieth
   observation without a record, as the engine leaves observations without
   data), against plain numpy versions of the same steps: read, check the
   count and that the records are whole and name observations, spread the
   values, and for the WAIC the logarithms and the sums.

Name benchmarks on the command line to run only those (resolve, float64s,
quantcdf, kavlet, random, cpo, waic, predictor, configs).

The plain search always probes a million names (seconds a call), so quick runs
time it once after the warm-up; full runs three times.
Everything runs on one thread, ours and the plain versions alike.
"""

import os
import sys
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd
import scipy.sparse

from _harness import header, median_time, peak_memory, report, report_memory, size

from travex import collect, sections

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from helpers.results_dir import (config_dir, configs_fields, effect_dir,  # noqa: E402
                                 results_dir, write_indexed, write_level_blocks)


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
                  median_time(plain), target=5)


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
                  median_time(plain), target=1 / 1.2,
                  note=", within 1.2x of numpy.fromfile")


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
                  median_time(plain), target=1 / 1.2, note=", within 1.2x")


# ---- the random-effect collector ------------------------------------------------


def random_effect_results(tmp, n_rows, points=75):
    """A results folder holding one random effect of `n_rows` elements."""
    rng = np.random.default_rng(42)

    def levels(probs):  # (n_rows, levels, 2): the pairs (level, value) of each element
        values = rng.standard_normal((n_rows, len(probs)))
        return np.stack([np.broadcast_to(probs, values.shape), values], axis=2)

    x = np.sort(rng.standard_normal((n_rows, points)), axis=1)
    folder = results_dir(Path(tmp) / "random")
    effect_dir(folder, "random.effect00000001", tag="area", model="besag",
               summary=np.column_stack([np.arange(1, n_rows + 1),
                                        rng.standard_normal(n_rows),
                                        rng.random(n_rows)]),
               quantiles=levels([0.025, 0.5, 0.975]), mode=levels([0.0]),
               cdf=levels([-1.0, 1.0]),
               kld=np.column_stack([np.arange(n_rows), rng.random(n_rows)]),
               marginals=np.stack([x, np.exp(-x * x / 2)], axis=2),
               size=[n_rows, n_rows, n_rows, 1, 1])
    return str(folder)


def plain_lines(path):
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def plain_read(path):
    return np.fromfile(path, dtype="<f8") if os.path.exists(path) else None


def plain_blocks(v):
    """The pairs of every vector block, each a new array, in file order."""
    out, i = [], 0
    while i + 1 < v.size:
        count = int(round(v[i + 1]))
        i += 2
        if count <= 0:
            out.append(np.zeros((0, 2)))
            continue
        seg = v[i:i + 2 * count]
        if seg.size < 2 * count:
            seg = np.concatenate([seg, np.full(2 * count - seg.size, np.nan)])
        i += 2 * count
        out.append(seg.reshape(count, 2).copy())
    return out or None


def plain_levels(path, n_rows):
    return None if not os.path.exists(path) else plain_quantcdf_block(path, n_rows)


def plain_kld(path, n_rows):
    v = plain_read(path)
    if v is None or v.size == 0 or v.size % 2:
        return None
    col = v.reshape(-1, 2)[:, 1]
    return col if col.size == n_rows else None


def plain_size(path):
    v = plain_read(path)
    keys = ["n", "N", "Ntotal", "ngroup", "nrep"]
    if v is None or v.size != 5:
        return dict.fromkeys(keys, 0)
    n, N, Ntotal, ngroup, nrep = (float(x) for x in v)
    N = n if not N > 0 else N
    Ntotal = N if not Ntotal > 0 else Ntotal
    ngroup = ngroup if ngroup > 0 else 1
    nrep = nrep if nrep > 0 else 1
    return dict(zip(keys, (int(n), int(N), int(Ntotal), int(ngroup), int(nrep))))


def plain_summary_order(names):
    """Positions of the columns in summary order (ID, mean, sd, quantiles,
    mode, cdf levels, kld)."""
    def by_prob(suffix):
        found = [k for k, name in enumerate(names) if name.endswith(suffix)]
        return sorted(found, key=lambda k: float(names[k][:-len(suffix)]))
    single = {name: names.index(name) for name in ("ID", "mean", "sd", "mode", "kld")
              if name in names}
    return ([single[n] for n in ("ID", "mean", "sd") if n in single] + by_prob("quant")
            + [single[n] for n in ("mode",) if n in single] + by_prob("cdf")
            + [single[n] for n in ("kld",) if n in single])


def plain_collect_random(results, prefix="random.effect"):
    """The random-effect collector in numpy and pandas: for each effect folder
    the summary rows, the quantile, mode, cdf and kld columns beside them, the
    summary table, one marginal table per element and the size record."""
    models, summaries, marginals, sizes = [], {}, {}, {}
    for name in sorted(e for e in os.listdir(results) if e.startswith(prefix)):
        base = os.path.join(results, name)
        tag = (plain_lines(os.path.join(base, "TAG")) or ["missing NAME"])[0]
        models.append((plain_lines(os.path.join(base, "MODEL")) or ["NoModelName"])[0])
        v = plain_read(os.path.join(base, "summary.dat"))
        mat = v.reshape(-1, 3)
        n = mat.shape[0]
        pieces, names = [mat], ["ID", "mean", "sd"]
        for file, suffix in (("quantiles.dat", "quant"), ("mode.dat", None),
                             ("cdf.dat", "cdf")):
            got = plain_levels(os.path.join(base, file), n)
            if got is not None and suffix is None:
                pieces.append(got[0][:, 0])
                names.append("mode")
            elif got is not None:
                pieces.append(got[0])
                names.extend(label + suffix for label in got[1])
        kld = plain_kld(os.path.join(base, "symmetric-kld.dat"), n)
        if kld is not None:
            pieces.append(kld)
            names.append("kld")
        mat = np.column_stack(pieces)
        order = plain_summary_order(names)
        summaries[tag] = pd.DataFrame(mat[:, order], columns=[names[k] for k in order])
        blocks = plain_blocks(plain_read(os.path.join(base, "marginal-densities.dat")))
        marginals[tag] = {f"index.{k}": pd.DataFrame(b, columns=["x", "y"])
                          for k, b in enumerate(blocks, 1)}
        sizes[tag] = plain_size(os.path.join(base, "size.dat"))
    return {"model.random": models, "summary.random": summaries,
            "marginals.random": marginals, "size.random": sizes}


def check_same_random(a, b):
    """The two results agree: keys, models, sizes, summary tables, and every
    marginal table (labels, shapes, columns, index kind and values)."""
    assert list(a) == list(b)
    assert a["model.random"] == b["model.random"]
    assert a["size.random"] == b["size.random"]
    for tag, table in a["summary.random"].items():
        pd.testing.assert_frame_equal(table, b["summary.random"][tag], check_exact=True)
    for tag, frames in a["marginals.random"].items():
        other = b["marginals.random"][tag]
        assert list(frames) == list(other)
        for key in list(frames)[:3] + list(frames)[-3:]:
            pd.testing.assert_frame_equal(frames[key], other[key], check_exact=True)
        for f, g in zip(frames.values(), other.values()):
            assert f.shape == g.shape and type(f.index) is type(g.index)
            assert f.columns.equals(g.columns)
        values = [np.concatenate([f.to_numpy() for f in d.values()])
                  for d in (frames, other)]
        assert np.array_equal(*values, equal_nan=True)


def frames_alone(blocks):
    """The marginal tables of blocks already decoded, the cheapest way pandas
    builds them equal to DataFrame(block, columns=["x", "y"]): no copy, no
    inference, and index objects of their own for every table."""
    from pandas.api.internals import create_dataframe_from_blocks

    columns, place, ranges = pd.Index(["x", "y"]), np.arange(2), {}
    out = []
    for b in blocks:
        index = ranges.get(len(b))
        if index is None:
            index = ranges[len(b)] = pd.RangeIndex(len(b))
        out.append(create_dataframe_from_blocks([(b.T, place)], index.view(),
                                                columns.view()))
    return out


def bench_collect_random(tmp):
    n_rows = size(10**4, 10**5)
    results = random_effect_results(tmp, n_rows)

    def ours():
        return collect._collect_random(results)

    def plain():
        return plain_collect_random(results)

    check_same_random(ours(), plain())
    ours_time = median_time(ours, repeat=size(7, 5))
    label = f"_collect_random, {n_rows} elements x 75 points"
    report(label, ours_time, median_time(plain, repeat=size(7, 5)), target=2)
    report_memory(label + ", peak", peak_memory(ours), peak_memory(plain))

    path = os.path.join(results, "random.effect00000001", "marginal-densities.dat")
    blocks = plain_blocks(plain_read(path))
    check = frames_alone(blocks[:3])
    for frame, block in zip(check, blocks):
        pd.testing.assert_frame_equal(frame, pd.DataFrame(block, columns=["x", "y"]),
                                      check_exact=True)
    floor = median_time(lambda: frames_alone(blocks), repeat=size(7, 5))
    print(f"{'  the marginal DataFrames alone (floor)':<48} {floor * 1e3:10.3f} ms   "
          f"collector / floor {ours_time / floor:5.2f}")


# ---- per-observation criteria -------------------------------------------------------


def criteria_results(tmp, n):
    """A results folder with "cpo" (cpo, pit, failure) and "po" files for n
    observations; every twentieth one has no record."""
    rng = np.random.default_rng(42)
    folder = results_dir(Path(tmp) / "criteria")
    pos = np.flatnonzero(np.arange(n) % 20 != 19).astype(float)
    for name in ("cpo", "pit", "failure"):
        write_indexed(folder / "cpo" / f"{name}.dat", n,
                      np.column_stack([pos, rng.random(pos.size)]))
    po = rng.random(pos.size)
    po[::1000] = 0.0  # an ordinate of zero has no logarithm
    write_indexed(folder / "po" / "po.dat", n,
                  np.column_stack([pos, po, rng.random(pos.size) * 0.1]))
    return str(folder)


def plain_records(path, width):
    """The count and the records of a cpo or po file after the checks: the
    count a finite int32, the records whole, their positions whole numbers
    naming observations; None otherwise."""
    v = plain_read(path)
    if v is None or v.size == 0 or not np.isfinite(v[0]):
        return None
    n = int(v[0])
    rest = v[1:]
    if not 0 <= n <= 2**31 - 1 or rest.size % width:
        return None
    pos = rest[0::width]
    if not np.all((pos >= 0) & (pos < n) & (pos == np.trunc(pos))):
        return None
    return n, pos.astype(int), rest


def plain_scatter(path):
    got = plain_records(path, 2)
    if got is None:
        return None
    n, pos, rest = got
    arr = np.full(n, np.nan)
    arr[pos] = rest[1::2]
    return arr


def plain_collect_cpo(results):
    d = os.path.join(results, "cpo")
    if not os.path.isdir(d):
        return dict.fromkeys(("cpo", "pit", "failure"))
    return {k: plain_scatter(os.path.join(d, k + ".dat"))
            for k in ("cpo", "pit", "failure")}


def plain_collect_waic(results):
    d = os.path.join(results, "po")
    got = plain_records(os.path.join(d, "po.dat"), 3) if os.path.isdir(d) else None
    if got is None:
        return None
    n, pos, rest = got
    po, c = np.full(n, np.nan), np.full(n, np.nan)
    po[pos] = rest[1::3]
    c[pos] = rest[2::3]
    with np.errstate(divide="ignore", invalid="ignore"):
        log_po = np.where(po > 0, np.log(po), np.nan)
    return {"waic": float(-2.0 * (np.nansum(log_po) - np.nansum(c))),
            "p.eff": float(np.nansum(c)), "local.waic": -2.0 * (log_po - c),
            "local.p.eff": c}


def check_same_arrays(a, b):
    assert list(a) == list(b)
    for key in a:
        if isinstance(a[key], float):
            assert a[key] == b[key], key
        else:
            assert np.array_equal(a[key], b[key], equal_nan=True), key


def bench_criterion(tmp, name, plain, label):
    """`collect.<name>` against `plain` on the criteria folder."""
    n = size(10**5, 10**6)
    results = criteria_results(tmp, n)
    function = getattr(collect, name)

    def ours():
        return function(results)

    check_same_arrays(ours(), plain(results))
    return report(label.format(n), median_time(ours),
                  median_time(lambda: plain(results)), target=3)


def bench_collect_cpo(tmp):
    return bench_criterion(tmp, "_collect_cpo", plain_collect_cpo,
                           "_collect_cpo, 3 files of {} observations")


def bench_collect_waic(tmp):
    return bench_criterion(tmp, "_collect_waic_from_po", plain_collect_waic,
                           "_collect_waic_from_po, {} observations")


def plain_collect_predictor(results_dir):
    """The linear-predictor table in numpy and pandas, step by step as the
    collector takes it, for a folder with summary, quantiles, mode, kld and
    size files and a one-part predictor."""
    sub = os.path.join(results_dir, "predictor")
    d = np.fromfile(os.path.join(sub, "summary.dat"), dtype="<f8")
    M = d.reshape(-1, 3)[:, 1:]
    size_record = np.fromfile(os.path.join(sub, "size.dat"), dtype="<f8")
    n_rows = M.shape[0]
    labels = ["mean", "sd"]
    values, levels = plain_quantcdf_block(os.path.join(sub, "quantiles.dat"), n_rows)
    M = np.column_stack([M, values])
    labels += [level + "quant" for level in levels]
    modes, _ = plain_quantcdf_block(os.path.join(sub, "mode.dat"), n_rows)
    M = np.column_stack([M, modes[:, 0]])
    labels.append("mode")
    kld = np.fromfile(os.path.join(sub, "symmetric-kld.dat"), dtype="<f8")
    M = np.column_stack([M, kld.reshape(-1, 2)[:, 1]])
    labels.append("kld")
    quant = sorted((k for k, name in enumerate(labels) if name.endswith("quant")),
                   key=lambda k: float(labels[k][:-5]))
    order = [0, 1] + quant + [labels.index("mode"), labels.index("kld")]
    names = [f"Predictor.{k:03d}" for k in range(1, int(size_record[2]) + 1)]
    return pd.DataFrame(M[:, order], columns=[labels[k] for k in order], index=names)


def bench_predictor(tmp):
    rows = size(10**5, 10**6)
    rng = np.random.default_rng(42)
    levels = [0.975, 0.025, 0.5]
    results = Path(tmp) / "predictor-results"
    summary = np.column_stack([np.arange(rows), rng.standard_normal((rows, 2))])
    quantiles = rng.standard_normal((rows, len(levels)))
    effect_dir(results, "predictor", summary=summary, size=[rows, rows, rows, 1, 1],
               kld=np.column_stack([np.arange(rows), rng.random(rows)]))
    sub = results / "predictor"
    write_level_blocks(sub / "quantiles.dat", levels, quantiles)
    write_level_blocks(sub / "mode.dat", [0.0], rng.standard_normal((rows, 1)))

    def ours():
        return collect._collect_predictor(str(results))["summary.linear.predictor"]

    def plain():
        return plain_collect_predictor(str(results))

    got, expected = ours(), plain()
    pd.testing.assert_frame_equal(got, expected)
    assert list(got.columns) == ["mean", "sd", "0.025quant", "0.5quant", "0.975quant",
                                 "mode", "kld"]
    ratio = report(f"_collect_predictor, {rows} rows", median_time(ours, repeat=5),
                   median_time(plain, repeat=5), target=3)
    ours_peak, plain_peak = peak_memory(ours), peak_memory(plain)
    report_memory(f"_collect_predictor, {rows} rows, peak", ours_peak, plain_peak)
    if ours_peak > plain_peak:
        print(f"{'':<48} peak memory above the plain version's: MISSED")
    return ratio


def plain_configs(d):
    """config/configs.dat in numpy and scipy, field by field as the collector
    reads it (the text files are left out: the benchmark folder has none)."""
    def read(f, count, dtype, width):
        if count <= 0:
            return np.empty(0, dtype=dtype)
        data = f.read(count * width)
        if len(data) != count * width:
            raise EOFError("Unexpected EOF")
        return np.frombuffer(data, dtype=dtype)

    with open(os.path.join(d, "config", "configs.dat"), "rb") as f:
        n, nz, ntheta = (int(v) for v in read(f, 3, "<i4", 4))
        i, j = read(f, nz, "<i4", 4), read(f, nz, "<i4", 4)
        nconfig = int(read(f, 1, "<i4", 4)[0])
        nc = int(read(f, 1, "<i4", 4)[0])
        assert nc == 0
        dif = np.flatnonzero(i != j)
        rows, cols = np.concatenate([i, j[dif]]), np.concatenate([j, i[dif]])
        records = []
        for _ in range(nconfig):
            lp, lp_orig = float(read(f, 1, "<f8", 8)[0]), float(read(f, 1, "<f8", 8)[0])
            theta = read(f, ntheta, "<f8", 8)
            mean, improved, skewness, offsets = (read(f, n, "<f8", 8) for _ in range(4))
            q, precinv = read(f, nz, "<f8", 8), read(f, nz, "<f8", 8)
            qprior = read(f, n, "<f8", 8)
            def mirrored(values):
                return scipy.sparse.coo_matrix(
                    (np.concatenate([values, values[dif]]), (rows, cols)), shape=(n, n))

            records.append({
                "theta": theta, "log.posterior": lp, "log.posterior.orig": lp_orig,
                "mean": mean + offsets, "improved.mean": improved + offsets,
                "skewness": skewness, "Q": mirrored(q), "Precinv": mirrored(precinv),
                "Qprior.diag": qprior})
        top = max(r["log.posterior"] for r in records)
        top_orig = max(r["log.posterior.orig"] for r in records)
        for r in records:
            r["log.posterior"] -= top
            r["log.posterior.orig"] -= top_orig
    return records


def bench_configs(tmp):
    n, nonzeros, nconfig = size((10**3, 10**4, 10), (10**4, 10**5, 50))
    rng = np.random.default_rng(42)
    # A symmetric pattern stored once: the diagonal and one triangle, so that
    # the mirrored matrix has `nonzeros` entries.
    upper = rng.choice(n * (n - 1) // 2, (nonzeros - n) // 2, replace=False)
    row, col = np.triu_indices(n, 1)
    i = np.concatenate([np.arange(n), col[upper]])
    j = np.concatenate([np.arange(n), row[upper]])
    nz, ntheta = i.size, 3
    records = [{name: rng.standard_normal(count) for name, count in (
        ("log.posterior", 1), ("log.posterior.orig", 1), ("theta", ntheta), ("mean", n),
        ("improved.mean", n), ("skewness", n), ("offsets", n), ("Q", nz),
        ("Precinv", nz), ("Qprior.diag", n))} for _ in range(nconfig)]
    misc = Path(tmp) / "misc"
    config_dir(misc, configs_fields(n, i, j, records, ntheta=ntheta))

    def ours():
        return collect._collect_misc_configs(str(misc))["config"]

    def plain():
        return plain_configs(str(misc))

    got, expected = ours(), plain()
    assert len(got) == len(expected) == nconfig
    for a, b in zip(got, expected):
        for key, value in b.items():
            if scipy.sparse.issparse(value):
                assert a[key].nnz == nonzeros and a[key].shape == (n, n)
                for part in ("row", "col", "data"):
                    assert np.array_equal(getattr(a[key], part), getattr(value, part))
            else:
                assert np.array_equal(a[key], value)
    return report(f"_collect_misc_configs, {nconfig} x {n}^2, {nonzeros} non-zeros",
                  median_time(ours), median_time(plain), target=3)


BENCHES = {"resolve": [bench_resolve], "float64s": [bench_read_float64s],
           "quantcdf": [bench_quantcdf_block],
           "kavlet": [bench_kavlet_dense, bench_kavlet_sparse],
           "random": [bench_collect_random], "cpo": [bench_collect_cpo],
           "waic": [bench_collect_waic], "predictor": [bench_predictor],
           "configs": [bench_configs]}


def main():
    header("collect")
    with tempfile.TemporaryDirectory() as tmp:
        for name in sys.argv[1:] or BENCHES:
            for bench in BENCHES[name]:
                bench(tmp)


if __name__ == "__main__":
    main()
