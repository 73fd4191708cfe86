"""collect: results-folder search, the float64 stream reader, the quantile
block reader and the kavlet matrix reader.

1. `_resolve_results_dir_like_R` on a model folder with no completed results:
   ours lists the folder once; the plain version probes every candidate name.
2. `_read_float64s` (and `_read_float64_auto`, and `_read_numeric_text_or_binary`,
   which finds the bytes are no text) on a 50 MB file (200 MB full) against
   numpy.fromfile.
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

9. `collect_omba_results` on a whole results folder: 20 random effects of
   10^4 elements (with marginal densities), a predictor of 10^6 rows, DIC,
   CPO and WAIC files for 10^6 observations, 30 configurations of a 10^4
   latent field, hyperparameters and the misc files (quick: 5 x 2000, 10^5,
   10 of 10^3), against the plain versions of the same blocks wired in the
   same order; time and peak memory. The floor: the DataFrames and Series the
   dict holds, made alone from their decoded values the cheapest way pandas
   allows.

Name benchmarks on the command line to run only those (resolve, float64s,
quantcdf, kavlet, random, cpo, waic, predictor, configs, results).

The plain search always probes a million names (seconds a call), so quick runs
time it once after the warm-up; full runs three times.
Everything runs on one thread, ours and the plain versions alike.
"""

import os
import re
import struct
import sys
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd
import scipy.sparse

from _harness import header, median_time, peak_memory, report, report_memory, size
from travex import collect, sections

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
from helpers.results_dict import RESULT_KEYS, assert_same  # noqa: E402
from helpers.results_dir import (  # noqa: E402
    config_dir,
    configs_fields,
    effect_dir,
    hyperparameter_dir,
    misc_dir,
    model_dir,
    results_dir,
    write_dic,
    write_float64s,
    write_indexed,
    write_level_blocks,
    write_text,
)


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
    # The smoke run completes run 17, so that the plain search stops there.
    done = size(None, None, model / f"results.files-{17:010d}")
    if done is not None:
        (done / ".ok").touch()
    base = str(model)
    resolve = collect._resolve_results_dir_like_R
    expected = None if done is None else str(done)
    assert resolve(base) == expected and probe_results_dir(base) == expected
    ours = median_time(lambda: resolve(base), repeat=7, number=200)
    plain = median_time(lambda: probe_results_dir(base), repeat=size(1, 3))
    label = "no .ok" if done is None else ".ok in run 17"
    return report(f"_resolve_results_dir_like_R, {label}", ours, plain, target=100)


def bench_read_float64s(tmp):
    path = Path(tmp) / "big.dat"
    mb = size(50, 200, 1)
    values = np.random.default_rng(42).standard_normal(mb * 2**20 // 8)
    values.tofile(path)

    def ours():
        with open(path, "rb") as f:
            return collect._read_float64s(f, values.size)

    def plain():
        return np.fromfile(path, dtype="<f8")

    def auto():
        return collect._read_float64_auto(str(path))

    def numeric():
        return collect._read_numeric_text_or_binary(str(path))

    for fn in (ours, auto, numeric):
        assert np.array_equal(fn(), plain())
    plain_time = median_time(plain)
    report(f"_read_float64_auto, {mb} MB file", median_time(auto), plain_time)
    report(
        f"_read_numeric_text_or_binary, {mb} MB float64",
        median_time(numeric),
        plain_time,
        target=1 / 1.5,
        note=", within 1.5x of numpy.fromfile",
    )
    return report(
        f"_read_float64s, {mb} MB file",
        median_time(ours),
        plain_time,
        target=1 / 1.2,
        note=", within 1.2x of numpy.fromfile",
    )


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
    values = M[:, 1 : 2 * n_rows : 2]
    return values.T, [format(float(x), ".6g") for x in M[:, 0]]


def bench_quantcdf_block(tmp, levels=(0.025, 0.5, 0.975)):
    n_rows = size(10**5, 10**5, 100)
    path = Path(tmp) / "quantiles.dat"
    values = np.random.default_rng(42).standard_normal((n_rows, len(levels)))
    write_level_blocks(path, levels, values)

    def ours():
        return collect._read_quantcdf_block(str(path), n_rows)

    def plain():
        return plain_quantcdf_block(str(path), n_rows)

    (a, la), (b, lb) = ours(), plain()
    assert np.array_equal(a, b) and np.array_equal(a, values) and la == lb
    return report(
        f"_read_quantcdf_block, {n_rows} x {len(levels)}",
        median_time(ours),
        median_time(plain),
        target=5,
    )


def bench_kavlet_dense(tmp):
    n = size(2000, 2000, 20)
    path = Path(tmp) / "dense.dat"
    matrix = np.random.default_rng(42).standard_normal((n, n))
    sections.omba_write_kavlet_file(matrix, str(path))

    def ours():
        return collect._read_kavlet(str(path))

    def plain():  # the payload after the 36 header bytes, column by column
        return np.fromfile(path, dtype="<f8", offset=36).reshape((n, n), order="F")

    assert np.array_equal(ours(), matrix) and np.array_equal(plain(), matrix)
    return report(
        f"_read_kavlet, dense {n} x {n}",
        median_time(ours),
        median_time(plain),
        target=1 / 1.2,
        note=", within 1.2x of numpy.fromfile",
    )


def bench_kavlet_sparse(tmp):
    nnz, n = size((10**6, 10**5), (10**6, 10**5), (1000, 100))
    import scipy.sparse

    path = Path(tmp) / "sparse.dat"
    rng = np.random.default_rng(42)
    matrix = scipy.sparse.coo_matrix(
        (rng.standard_normal(nnz), (rng.integers(0, n, nnz), rng.integers(0, n, nnz))),
        shape=(n, n),
    )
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
    return report(
        f"_read_kavlet, sparse {nnz} entries",
        median_time(ours),
        median_time(plain),
        target=1 / 1.2,
        note=", within 1.2x",
    )


# ---- the random-effect collector ------------------------------------------------


def random_effect_results(tmp, n_rows, points=75):
    """A results folder holding one random effect of `n_rows` elements."""
    rng = np.random.default_rng(42)

    def levels(probs):  # (n_rows, levels, 2): the pairs (level, value) of each element
        values = rng.standard_normal((n_rows, len(probs)))
        return np.stack([np.broadcast_to(probs, values.shape), values], axis=2)

    x = np.sort(rng.standard_normal((n_rows, points)), axis=1)
    folder = results_dir(Path(tmp) / "random")
    effect_dir(
        folder,
        "random.effect00000001",
        tag="area",
        model="besag",
        summary=np.column_stack(
            [np.arange(1, n_rows + 1), rng.standard_normal(n_rows), rng.random(n_rows)]
        ),
        quantiles=levels([0.025, 0.5, 0.975]),
        mode=levels([0.0]),
        cdf=levels([-1.0, 1.0]),
        kld=np.column_stack([np.arange(n_rows), rng.random(n_rows)]),
        marginals=np.stack([x, np.exp(-x * x / 2)], axis=2),
        size=[n_rows, n_rows, n_rows, 1, 1],
    )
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
        seg = v[i : i + 2 * count]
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
        return sorted(found, key=lambda k: float(names[k][: -len(suffix)]))

    single = {
        name: names.index(name)
        for name in ("ID", "mean", "sd", "mode", "kld")
        if name in names
    }
    return (
        [single[n] for n in ("ID", "mean", "sd") if n in single]
        + by_prob("quant")
        + [single[n] for n in ("mode",) if n in single]
        + by_prob("cdf")
        + [single[n] for n in ("kld",) if n in single]
    )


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
        for file, suffix in (
            ("quantiles.dat", "quant"),
            ("mode.dat", None),
            ("cdf.dat", "cdf"),
        ):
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
        marginals[tag] = {
            f"index.{k}": pd.DataFrame(b, columns=["x", "y"])
            for k, b in enumerate(blocks, 1)
        }
        sizes[tag] = plain_size(os.path.join(base, "size.dat"))
    return {
        "model.random": models,
        "summary.random": summaries,
        "marginals.random": marginals,
        "size.random": sizes,
    }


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
        values = [
            np.concatenate([f.to_numpy() for f in d.values()]) for d in (frames, other)
        ]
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
        out.append(
            create_dataframe_from_blocks([(b.T, place)], index.view(), columns.view())
        )
    return out


def bench_collect_random(tmp):
    n_rows = size(10**4, 10**5, 50)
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
        pd.testing.assert_frame_equal(
            frame, pd.DataFrame(block, columns=["x", "y"]), check_exact=True
        )
    floor = median_time(lambda: frames_alone(blocks), repeat=size(7, 5))
    print(
        f"{'  the marginal DataFrames alone (floor)':<48} {floor * 1e3:10.3f} ms   "
        f"collector / floor {ours_time / floor:5.2f}"
    )


# ---- per-observation criteria -------------------------------------------------------


def criteria_results(tmp, n):
    """A results folder with "cpo" (cpo, pit, failure) and "po" files for n
    observations; every twentieth one has no record."""
    rng = np.random.default_rng(42)
    folder = results_dir(Path(tmp) / "criteria")
    pos = np.flatnonzero(np.arange(n) % 20 != 19).astype(float)
    for name in ("cpo", "pit", "failure"):
        write_indexed(
            folder / "cpo" / f"{name}.dat",
            n,
            np.column_stack([pos, rng.random(pos.size)]),
        )
    po = rng.random(pos.size)
    po[::1000] = 0.0  # an ordinate of zero has no logarithm
    write_indexed(
        folder / "po" / "po.dat",
        n,
        np.column_stack([pos, po, rng.random(pos.size) * 0.1]),
    )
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
    return {
        k: plain_scatter(os.path.join(d, k + ".dat")) for k in ("cpo", "pit", "failure")
    }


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
    return {
        "waic": float(-2.0 * (np.nansum(log_po) - np.nansum(c))),
        "p.eff": float(np.nansum(c)),
        "local.waic": -2.0 * (log_po - c),
        "local.p.eff": c,
    }


def check_same_arrays(a, b):
    assert list(a) == list(b)
    for key in a:
        if isinstance(a[key], float):
            assert a[key] == b[key], key
        else:
            assert np.array_equal(a[key], b[key], equal_nan=True), key


def bench_criterion(tmp, name, plain, label):
    """`collect.<name>` against `plain` on the criteria folder."""
    n = size(10**5, 10**6, 200)
    results = criteria_results(tmp, n)
    function = getattr(collect, name)

    def ours():
        return function(results)

    check_same_arrays(ours(), plain(results))
    return report(
        label.format(n),
        median_time(ours),
        median_time(lambda: plain(results)),
        target=3,
    )


def bench_collect_cpo(tmp):
    return bench_criterion(
        tmp,
        "_collect_cpo",
        plain_collect_cpo,
        "_collect_cpo, 3 files of {} observations",
    )


def bench_collect_waic(tmp):
    return bench_criterion(
        tmp,
        "_collect_waic_from_po",
        plain_collect_waic,
        "_collect_waic_from_po, {} observations",
    )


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
    quant = sorted(
        (k for k, name in enumerate(labels) if name.endswith("quant")),
        key=lambda k: float(labels[k][:-5]),
    )
    order = [0, 1] + quant + [labels.index("mode"), labels.index("kld")]
    names = [f"Predictor.{k:03d}" for k in range(1, int(size_record[2]) + 1)]
    return pd.DataFrame(M[:, order], columns=[labels[k] for k in order], index=names)


def bench_predictor(tmp):
    rows = size(10**5, 10**6, 200)
    rng = np.random.default_rng(42)
    levels = [0.975, 0.025, 0.5]
    results = Path(tmp) / "predictor-results"
    summary = np.column_stack([np.arange(rows), rng.standard_normal((rows, 2))])
    quantiles = rng.standard_normal((rows, len(levels)))
    effect_dir(
        results,
        "predictor",
        summary=summary,
        size=[rows, rows, rows, 1, 1],
        kld=np.column_stack([np.arange(rows), rng.random(rows)]),
    )
    sub = results / "predictor"
    write_level_blocks(sub / "quantiles.dat", levels, quantiles)
    write_level_blocks(sub / "mode.dat", [0.0], rng.standard_normal((rows, 1)))

    def ours():
        return collect._collect_predictor(str(results))["summary.linear.predictor"]

    def plain():
        return plain_collect_predictor(str(results))

    got, expected = ours(), plain()
    pd.testing.assert_frame_equal(got, expected)
    assert list(got.columns) == [
        "mean",
        "sd",
        "0.025quant",
        "0.5quant",
        "0.975quant",
        "mode",
        "kld",
    ]
    ratio = report(
        f"_collect_predictor, {rows} rows",
        median_time(ours, repeat=5),
        median_time(plain, repeat=5),
        target=3,
    )
    report_memory(
        f"_collect_predictor, {rows} rows, peak",
        peak_memory(ours),
        peak_memory(plain),
        at_most_plain=True,
    )
    return ratio


def plain_configs(d, with_top=False):
    """config/configs.dat in numpy and scipy, field by field as the collector
    reads it (the text files are left out: the benchmark folder has none);
    with `with_top`, also the largest original log posterior."""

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
                    (np.concatenate([values, values[dif]]), (rows, cols)), shape=(n, n)
                )

            records.append(
                {
                    "theta": theta,
                    "log.posterior": lp,
                    "log.posterior.orig": lp_orig,
                    "mean": mean + offsets,
                    "improved.mean": improved + offsets,
                    "skewness": skewness,
                    "Q": mirrored(q),
                    "Precinv": mirrored(precinv),
                    "Qprior.diag": qprior,
                }
            )
        top = max(r["log.posterior"] for r in records)
        top_orig = max(r["log.posterior.orig"] for r in records)
        for r in records:
            r["log.posterior"] -= top
            r["log.posterior.orig"] -= top_orig
    return (records, top_orig) if with_top else records


def bench_configs(tmp):
    n, nonzeros, nconfig = size((10**3, 10**4, 10), (10**4, 10**5, 50), (50, 200, 3))
    rng = np.random.default_rng(42)
    # A symmetric pattern stored once: the diagonal and one triangle, so that
    # the mirrored matrix has `nonzeros` entries.
    upper = rng.choice(n * (n - 1) // 2, (nonzeros - n) // 2, replace=False)
    row, col = np.triu_indices(n, 1)
    i = np.concatenate([np.arange(n), col[upper]])
    j = np.concatenate([np.arange(n), row[upper]])
    nz, ntheta = i.size, 3
    records = [
        {
            name: rng.standard_normal(count)
            for name, count in (
                ("log.posterior", 1),
                ("log.posterior.orig", 1),
                ("theta", ntheta),
                ("mean", n),
                ("improved.mean", n),
                ("skewness", n),
                ("offsets", n),
                ("Q", nz),
                ("Precinv", nz),
                ("Qprior.diag", n),
            )
        }
        for _ in range(nconfig)
    ]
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
    return report(
        f"_collect_misc_configs, {nconfig} x {n}^2, {nonzeros} non-zeros",
        median_time(ours),
        median_time(plain),
        target=3,
    )


# ---- the whole results folder -------------------------------------------------------


def whole_results(tmp, effects, rows, n_obs, nconfig, n_latent, points=25):
    """An entry folder whose model folder holds one results folder with
    `effects` random effects of `rows` elements (summary, three quantiles,
    mode, kld, marginal densities of `points` points), a predictor of n_obs
    rows (summary, three quantiles, mode, kld), DIC, CPO and PO files for n_obs
    observations, the misc folder with nconfig configurations of an n_latent
    field, four hyperparameters, the marginal likelihood, offsets and modes."""
    rng = np.random.default_rng(42)
    entry = Path(tmp) / "whole"
    folder = results_dir(model_dir(entry, 1))

    def levels(n, probs):  # (n, levels, 2): the (level, value) pairs of each element
        values = rng.standard_normal((n, len(probs)))
        return np.stack([np.broadcast_to(probs, values.shape), values], axis=2)

    for k in range(1, effects + 1):
        x = np.sort(rng.standard_normal((rows, points)), axis=1)
        effect_dir(
            folder,
            f"random.effect{k:08d}",
            tag=f"effect{k}",
            model="iid",
            summary=np.column_stack(
                [np.arange(1, rows + 1), rng.standard_normal(rows), rng.random(rows)]
            ),
            quantiles=levels(rows, [0.025, 0.5, 0.975]),
            mode=levels(rows, [0.0]),
            kld=np.column_stack([np.arange(rows), rng.random(rows)]),
            marginals=np.stack([x, np.exp(-x * x / 2)], axis=2),
            size=[rows, rows, rows, 1, 1],
        )
    effect_dir(
        folder,
        "predictor",
        size=[n_obs, n_obs, n_obs, 1, 1],
        summary=np.column_stack([np.arange(n_obs), rng.standard_normal((n_obs, 2))]),
        kld=np.column_stack([np.arange(n_obs), rng.random(n_obs)]),
    )
    write_level_blocks(
        folder / "predictor" / "quantiles.dat",
        [0.025, 0.5, 0.975],
        rng.standard_normal((n_obs, 3)),
    )
    write_level_blocks(
        folder / "predictor" / "mode.dat", [0.0], rng.standard_normal((n_obs, 1))
    )

    pos = np.flatnonzero(np.arange(n_obs) % 20 != 19).astype(float)
    for name in ("cpo", "pit", "failure"):
        write_indexed(
            folder / "cpo" / f"{name}.dat",
            n_obs,
            np.column_stack([pos, rng.random(pos.size)]),
        )
    write_indexed(
        folder / "po" / "po.dat",
        n_obs,
        np.column_stack([pos, rng.random(pos.size), rng.random(pos.size) / 10]),
    )
    write_dic(
        folder,
        [10.0, 8.0, 2.0, 12.0, 6.0, 5.0, 0.0, 7.0],
        **{
            name: rng.random(n_obs)
            for name in ("deviance_e", "e_deviance", "deviance_e_sat", "e_deviance_sat")
        },
        sign=np.where(rng.random(n_obs) < 0.5, -1.0, 1.0),
    )

    tags = ["log precision a", "log precision b"]
    grid = np.linspace(-3.0, 3.0, 50)
    density = np.column_stack([grid, np.exp(-(grid**2))])
    for k, tag in enumerate(tags):
        for suffix, name in (("", tag), (" user-scale", tag[4:])):
            hyperparameter_dir(
                folder,
                f"hyperparameter 1 {k:06d}{suffix}",
                tag=name,
                mean_sd=(1.0 + k, 0.5),
                mode=0.9 + k,
                density=density,
                quantiles={0.025: 0.1, 0.5: 1.0, 0.975: 2.0},
            )
    misc = misc_dir(
        folder,
        theta_tags=tags,
        covariance=[[4.0, 1.0], [1.0, 9.0]],
        eigenvalues=[9.2, 3.8],
        eigenvectors=[[0.2, 0.98], [0.98, -0.2]],
        reordering=rng.permutation(n_latent).astype(float),
        stdev_pos=[1.1, 1.2],
        stdev_neg=[0.9, 0.8],
        mode_status=[0],
        nfunc=[42],
        log_posterior_mode=[-1234.5],
        warnings=["none"],
        opt_trace=(2, [3, 4], [-1240.0, -1234.5], [[1.0, 0.0], [1.5, 0.5]]),
    )
    # a chain: the diagonal and one neighbour of each node, stored once
    i = np.r_[np.arange(n_latent), np.arange(1, n_latent)]
    j = np.r_[np.arange(n_latent), np.arange(n_latent - 1)]
    records = [
        {
            name: rng.standard_normal(count)
            for name, count in (
                ("log.posterior", 1),
                ("log.posterior.orig", 1),
                ("theta", 2),
                ("mean", n_latent),
                ("improved.mean", n_latent),
                ("skewness", n_latent),
                ("offsets", n_latent),
                ("Q", i.size),
                ("Precinv", i.size),
                ("Qprior.diag", n_latent),
            )
        }
        for _ in range(nconfig)
    ]
    config_dir(misc, configs_fields(n_latent, i, j, records, ntheta=2))

    write_float64s(
        folder / "marginal-likelihood" / "marginal-likelihood.dat", [-1234.0, -1235.5]
    )
    write_float64s(folder / "totaloffset" / "totaloffset.dat", rng.random(n_obs))
    write_float64s(folder / ".theta_mode", [2.0, 1.5, 0.5])
    write_float64s(
        folder / ".x_mode", np.r_[float(n_latent), rng.standard_normal(n_latent)]
    )
    write_text(folder / ".gitid", ["omba benchmark"])
    write_text(folder / "joint.dat", ["1.5 0.5 -1234.5 0.25", "1.4 0.6 -1235.0 0.25"])
    return str(entry)


def plain_auto(path):
    """The values of a float64 or counted vector file (an int32 count that
    describes the whole file); None when missing or no whole number of values."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    if len(data) >= 12:
        (n,) = struct.unpack_from("<i", data)
        if 0 <= n and 4 + 8 * n == len(data):
            return np.frombuffer(data, "<f8", n, 4)
    return np.frombuffer(data, "<f8") if len(data) % 8 == 0 else None


def plain_kavlet(path):
    """A dense kavlet matrix (the only kind the benchmark folder holds)."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    words = np.frombuffer(data, "<i4", int(np.frombuffer(data, "<i4", 1)[0]), 4)
    _, elems, nrow, ncol, datatype, valuetype = (int(w) for w in words[:6])
    assert datatype == 0
    values = np.frombuffer(
        data, "<i4" if valuetype == 0 else "<f8", elems, 4 + 4 * len(words)
    )
    return values.reshape((nrow, ncol), order="F")


def plain_numeric(path):
    """Numbers written as text, else float64 values."""
    if not os.path.exists(path):
        return None
    try:
        with open(path, encoding="utf-8") as f:
            tokens = f.read().split()
        if tokens:
            return np.array([float(t) for t in tokens])
    except (UnicodeDecodeError, ValueError):
        pass
    return plain_auto(path)


def plain_misc_configs(d):
    """config/configs.dat as the collector returns it: the header fields
    around the records of `plain_configs` (no constraints, no text files)."""
    with open(os.path.join(d, "config", "configs.dat"), "rb") as f:
        n, nz, ntheta = struct.unpack("<3i", f.read(12))
        i, j = (
            np.frombuffer(f.read(4 * nz), "<i4"),
            np.frombuffer(f.read(4 * nz), "<i4"),
        )
        (nconfig,) = struct.unpack("<i", f.read(4))
    records, top = plain_configs(d, with_top=True)
    return {
        ".preopt": False,
        "n": n,
        "nz": nz,
        "ntheta": ntheta,
        "i": i,
        "j": j,
        "nconfig": nconfig,
        "constr": None,
        "contents": {"tag": [], "start": [], "length": []},
        "max.log.posterior": top,
        "config": [{".preopt": False, **r} for r in records],
    }


def plain_misc(res):
    """The misc folder in numpy, entry by entry as the collector reads it."""
    d = os.path.join(res, "misc")
    if not os.path.isdir(d):
        return None

    def f(name):
        return os.path.join(d, name)

    def after_dimension(name, square=True):
        v = plain_auto(f(name))
        if v is None or v.size == 0:
            return None
        n, rest = int(v[0]), v[1:]
        if rest.size != (n * n if square else n):
            return None
        return rest.reshape(n, n).copy() if square else rest.copy()

    tags, frm, to = (
        plain_lines(f(n)) for n in ("theta-tags", "theta-from", "theta-to")
    )
    cov, cor = after_dimension("covmat-hyper-internal.dat"), None
    if cov is not None:
        with np.errstate(divide="ignore", invalid="ignore"):
            dd = np.diag(1.0 / np.sqrt(np.diag(cov)))
        cor = dd @ cov @ dd
        np.fill_diagonal(cor, 1.0)
    vecs = after_dimension("covmat-eigenvectors.dat")
    vals = after_dimension("covmat-eigenvalues.dat", square=False)
    reo = plain_auto(f("reordering.dat"))
    reo = None if reo is None else reo.astype(np.int32)
    pos, neg, lc_cor, lc_cov, directions = (
        plain_kavlet(f(n))
        for n in (
            "stdev_corr_pos.dat",
            "stdev_corr_neg.dat",
            "lincomb_derived_correlation_matrix.dat",
            "lincomb_derived_covariance_matrix.dat",
            "opt_directions.dat",
        )
    )
    status, nfunc, lpm = (
        plain_numeric(f(n))
        for n in ("mode-status.dat", "nfunc.dat", "log-posterior-mode.dat")
    )
    assert not os.path.exists(f("config_preopt"))
    configs = plain_misc_configs(d)
    warnings = plain_lines(f("warnings.txt"))
    trace = None
    if os.path.exists(f("opt-trace.dat")):
        with open(f("opt-trace.dat"), "rb") as t:
            nt, niter = struct.unpack("<2i", t.read(8))
            calls = np.frombuffer(t.read(4 * niter), "<i4")
            fs = np.frombuffer(t.read(8 * niter), "<f8")
            theta = np.frombuffer(t.read(8 * niter * nt), "<f8").reshape(niter, nt)
        trace = {"f": fs, "nfunc": calls, "theta": theta}
    assert not os.path.exists(os.path.join(res, "linkfunctions.link"))
    return {
        "cov.intern": cov,
        "cor.intern": cor,
        "cov.intern.eigenvalues": vals,
        "cov.intern.eigenvectors": vecs,
        "reordering": reo,
        "theta.tags": tags,
        "log.posterior.mode": None if lpm is None or lpm.size == 0 else float(lpm[0]),
        "stdev.corr.negative": neg,
        "stdev.corr.positive": pos,
        "lincomb.derived.correlation.matrix": lc_cor,
        "lincomb.derived.covariance.matrix": lc_cov,
        "opt.directions": directions,
        "mode.status": status,
        "nfunc": nfunc,
        "warnings": warnings,
        "opt.trace": trace,
        "configs": configs,
        "to.theta": to,
        "from.theta": frm,
    }


def plain_hyperpar(res):
    """The hyperparameter tables in numpy and pandas: one row per folder, its
    values under their labels, the columns in summary order."""

    def group(names):
        if not names:
            return None, None
        rows, tags, marginals = [], [], {}
        for name in names:
            base = os.path.join(res, name)
            tag = (plain_lines(os.path.join(base, "TAG")) or ["missing NAME"])[0]
            row = {}
            v = plain_auto(os.path.join(base, "summary.dat"))
            row["mean"], row["sd"] = (
                v[1:3] if v is not None and v.size >= 3 else (np.nan,) * 2
            )
            for file, suffix in (
                ("quantiles.dat", "quant"),
                ("mode.dat", None),
                ("cdf.dat", "cdf"),
            ):
                v = plain_auto(os.path.join(base, file))
                if v is None or v.size == 0:
                    continue
                assert v.size >= 4 and v[0] == 0  # the engine's layout
                if suffix is None:
                    row["mode"] = v[3]
                else:
                    for p, value in v[2:].reshape(-1, 2):
                        row[format(float(p), ".6g") + suffix] = value
            rows.append(row)
            tags.append(tag)
            blocks = plain_blocks(
                plain_read(os.path.join(base, "marginal-densities.dat"))
            )
            marginals[tag] = pd.DataFrame(blocks[0], columns=["x", "y"])
        labels = list(dict.fromkeys(k for row in rows for k in row))
        order = [labels[k] for k in plain_summary_order(labels)]
        table = pd.DataFrame(
            [[row.get(k, np.nan) for k in order] for row in rows],
            index=tags,
            columns=order,
            dtype=float,
        )
        return table, marginals or None

    names = sorted(e for e in os.listdir(res) if e.startswith("hyperparameter"))
    user = group([n for n in names if n.endswith("user-scale")])
    internal = group([n for n in names if not n.endswith("user-scale")])
    return {
        "summary.hyperpar": user[0],
        "marginals.hyperpar": user[1],
        "internal.summary.hyperpar": internal[0],
        "internal.marginals.hyperpar": internal[1],
    }


def plain_dic(res):
    d = os.path.join(res, "dic")
    s = plain_auto(os.path.join(d, "dic.dat"))
    if s is None or s.size < 4:
        return None

    def local(name):
        m = plain_kavlet(os.path.join(d, name))
        return None if m is None else m.ravel()

    dev_mean, dev_mean_sat = local("deviance_e.dat"), local("deviance_e_sat.dat")
    mean_dev, mean_dev_sat = local("e_deviance.dat"), local("e_deviance_sat.dat")
    sign = local("sign.dat")
    assert not os.path.exists(os.path.join(d, "family_idx.dat"))
    rec = {
        "dic": float(s[3]),
        "p.eff": float(s[2]),
        "mean.deviance": float(s[0]),
        "deviance.mean": float(s[1]),
    }
    if s.size >= 8:
        rec.update(
            {
                "mean.deviance.sat": float(s[4]),
                "deviance.mean.sat": float(s[5]),
                "dic.sat": float(s[7]),
            }
        )
    rec["local.dic"] = 2.0 * mean_dev - dev_mean
    rec["local.p.eff"] = mean_dev - dev_mean
    rec["local.dic.sat"] = 2.0 * mean_dev_sat - dev_mean_sat
    rec["residuals.deviance"] = np.sqrt(np.maximum(0.0, mean_dev_sat)) * sign
    return rec


def plain_po(res):
    got = plain_records(os.path.join(res, "po", "po.dat"), 3)
    if got is None:
        return {"po": None}
    n, pos, rest = got
    po = np.full(n, np.nan)
    po[pos] = rest[1::3]
    return {"po": {"po": po}}


def plain_predictor(res):
    sub = os.path.join(res, "predictor")
    assert not os.path.exists(os.path.join(sub, "marginal-densities.dat"))
    assert not os.path.exists(os.path.join(res, "predictor-user-scale"))
    return {
        "summary.linear.predictor": plain_collect_predictor(res),
        "marginals.linear.predictor": None,
        "summary.fitted.values": None,
        "marginals.fitted.values": None,
        "size.linear.predictor": plain_size(os.path.join(sub, "size.dat")),
    }


def plain_absent(res, prefix, keys):
    """The block of a collector whose folders the benchmark folder does not hold."""
    assert not any(e.startswith(prefix) for e in os.listdir(res)), prefix
    return dict.fromkeys(keys)


def plain_blc(res, kind):
    keys = [f"{part}.{kind}" for part in ("model", "summary", "marginals", "size")]
    return plain_absent(res, kind, keys)


def plain_collect_omba_results(entry):
    """collect_omba_results wired from the plain versions: the latest model
    folder, its results folder, then every block in the same order."""
    runs = [
        (int(m.group(1) or 0), name)
        for name in os.listdir(entry)
        for m in [re.match(r"^omba\.model(?:-(\d+))?$", name)]
        if m and os.path.isdir(os.path.join(entry, name))
    ]
    model = os.path.join(entry, max(runs)[1]) if runs else entry
    res = probe_results_dir(model)
    misc = plain_misc(res)
    fixed = plain_absent(
        res, "fixed.effect", ["names.fixed", "summary.fixed", "marginals.fixed"]
    )
    lincomb = plain_absent(
        res, "lincomb", ["summary.lincomb", "marginals.lincomb", "size.lincomb"]
    )
    derived = dict.fromkeys(
        ["summary.lincomb.derived", "marginals.lincomb.derived", "size.lincomb.derived"]
    )
    dic = plain_dic(res)
    cpo = plain_collect_cpo(res)
    gcpo = plain_absent(res, "gcpo", ["gcpo", "kld", "mean", "sd", "groups"])
    po = plain_po(res)
    waic = plain_collect_waic(res)
    random = plain_collect_random(res)
    predictor = plain_predictor(res)
    spde2, spde3 = plain_blc(res, "spde2.blc"), plain_blc(res, "spde3.blc")
    v = plain_auto(os.path.join(res, "marginal-likelihood", "marginal-likelihood.dat"))
    mlik = {
        "mlik": pd.Series(
            v[:2].tolist(),
            dtype=float,
            index=[
                "log marginal-likelihood (integration)",
                "log marginal-likelihood (Gaussian)",
            ],
        )
    }
    assert not os.path.exists(os.path.join(res, "Q"))
    assert not os.path.exists(os.path.join(res, "graph.dat"))
    offset = plain_auto(os.path.join(res, "totaloffset", "totaloffset.dat"))
    tm, xm = (plain_auto(os.path.join(res, n)) for n in (".theta_mode", ".x_mode"))
    theta, x = tm[1:], xm[1:]
    gitid = plain_lines(os.path.join(res, ".gitid"))
    hyperpar = plain_hyperpar(res)
    arr = np.atleast_2d(np.loadtxt(os.path.join(res, "joint.dat")))
    joint = pd.DataFrame(
        arr,
        columns=misc["theta.tags"][: arr.shape[1] - 2]
        + ["Log posterior density", "Total integration weight (log.dens included)"],
    )
    residuals = {"deviance.residuals": dic.pop("residuals.deviance")}
    assert not os.path.exists(os.path.join(res, "model.matrix"))
    out = {
        **fixed,
        **lincomb,
        **derived,
        **mlik,
        "cpo": cpo,
        "gcpo": gcpo,
        **po,
        "waic": waic,
        "residuals": residuals,
        **random,
        **predictor,
        **hyperpar,
        "offset.linear.predictor": offset,
        **spde2,
        **spde3,
        "logfile": [],
        "misc": misc,
        "dic": dic,
        "mode": {
            "theta": theta,
            "x": x,
            "theta.tags": misc["theta.tags"],
            "mode.status": misc["mode.status"],
            "log.posterior.mode": misc["log.posterior.mode"],
        },
        "joint.hyper": joint,
        "nhyper": theta.size,
        "version": {"omba.call": gitid[0] if gitid else None, "R.OMBA": None},
        "Q": None,
        "graph": None,
        "model.matrix": None,
        "ok": True,
        "cpu.intern": plain_lines(os.path.join(res, "cpu-intern")),
    }
    return out


def pandas_parts(value, found):
    """Every data frame and series inside `value`, as what makes them again:
    ("xy", block) for a two-column marginal table, ("frame", values, index,
    columns), ("series", values, index)."""
    if isinstance(value, dict):
        for v in value.values():
            pandas_parts(v, found)
    elif isinstance(value, list):
        for v in value:
            pandas_parts(v, found)
    elif isinstance(value, pd.DataFrame):
        if list(value.columns) == ["x", "y"] and isinstance(value.index, pd.RangeIndex):
            found.append(("xy", np.ascontiguousarray(value.to_numpy())))
        else:
            found.append(
                ("frame", value.to_numpy(), list(value.index), list(value.columns))
            )
    elif isinstance(value, pd.Series):
        found.append(("series", value.to_numpy(), list(value.index)))
    return found


def make_pandas_parts(parts):
    """The data frames and series again from their decoded parts, the cheapest
    way pandas builds each: the marginal tables as `frames_alone` makes them."""
    blocks = [p[1] for p in parts if p[0] == "xy"]
    out = frames_alone(blocks)
    for part in parts:
        if part[0] == "frame":
            out.append(
                pd.DataFrame(part[1], index=part[2], columns=part[3], copy=False)
            )
        elif part[0] == "series":
            out.append(pd.Series(part[1], index=part[2], copy=False))
    return out


def bench_collect_results(tmp):
    effects, rows, n_obs, nconfig, n_latent = size(
        (5, 2000, 10**5, 10, 10**3), (20, 10**4, 10**6, 30, 10**4), (2, 20, 200, 2, 50)
    )
    entry = whole_results(tmp, effects, rows, n_obs, nconfig, n_latent)

    def ours():
        return collect.collect_omba_results(entry)

    def plain():
        return plain_collect_omba_results(entry)

    got = ours()
    assert list(got) == RESULT_KEYS
    assert_same(got, plain())
    repeat = size(5, 3)
    label = (
        f"collect_omba_results, {effects} x {rows} random, {n_obs} predictor, "
        f"{nconfig} configs"
    )
    ours_time = median_time(ours, repeat=repeat)
    ratio = report(label, ours_time, median_time(plain, repeat=repeat), target=2)
    report_memory(
        "collect_omba_results, peak",
        peak_memory(ours),
        peak_memory(plain),
        at_most_plain=True,
    )

    parts = pandas_parts(got, [])
    del got
    frames = sum(1 for p in parts if p[0] != "series")
    floor = median_time(lambda: make_pandas_parts(parts), repeat=repeat)
    print(
        f"{f'  its {frames} DataFrames and {len(parts) - frames} Series alone (floor)':<48}"
        f" {floor * 1e3:10.3f} ms   collect / floor {ours_time / floor:5.2f}"
    )
    return ratio


BENCHES = {
    "resolve": [bench_resolve],
    "float64s": [bench_read_float64s],
    "quantcdf": [bench_quantcdf_block],
    "kavlet": [bench_kavlet_dense, bench_kavlet_sparse],
    "random": [bench_collect_random],
    "cpo": [bench_collect_cpo],
    "waic": [bench_collect_waic],
    "predictor": [bench_predictor],
    "configs": [bench_configs],
    "results": [bench_collect_results],
}


def main():
    header("collect", "one thread")
    with tempfile.TemporaryDirectory() as tmp:
        for name in sys.argv[1:] or BENCHES:
            for bench in BENCHES[name]:
                bench(tmp)


if __name__ == "__main__":
    main()
