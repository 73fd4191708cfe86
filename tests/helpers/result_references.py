"""Small reference readers of the result files whose content states a count
(criterion files, misc files, configurations, kavlet matrices), in plain
Python: the property tests and the fuzz targets compare the collect readers
with them. Each takes a file's bytes (None: no file) and returns what the
reader returns; a file the reader finds damaged gives None here too."""

import io
import math
import struct

import numpy as np
import pandas as pd

from helpers.references import interpret_vector, read_binary_file, read_float64_auto

# NaN values a reader makes up for observations or rows that a stated count
# asks for but the file does not hold.
MAX_FILL = 2**24
# The engine counts observations in a C int.
MAX_OBSERVATIONS = 2**31 - 1
CPO_KEYS = ("cpo", "pit", "failure")
GCPO_KEYS = ("gcpo", "kld", "mean", "sd", "groups")
SIZE_KEYS = ("n", "N", "Ntotal", "ngroup", "nrep")


def _is_position(x, n):
    """`x` names one of `n` observations: a whole number in 0..n-1."""
    return 0 <= x < n and x == int(x)


# ---- criterion files ------------------------------------------------------------


def spread_records(data, width, columns):
    """A cpo, pit or failure file (width 2) or a po file (width 3): the count n
    (truncated), then records (position, values...). One array of n values
    per value column, NaN where no record names the observation, the last
    record of a position winning; None for no values, a count that is no
    number of observations, a record cut short, a position that is no
    observation (any position when n is 0), or more observations without a
    record than MAX_FILL and the values held."""
    v = read_float64_auto(data)
    if v is None or v.size == 0 or not math.isfinite(v[0]):
        return None
    n = math.trunc(v[0])
    if not 0 <= n <= MAX_OBSERVATIONS or (v.size - 1) % width:
        return None
    records = v[1:].reshape(-1, width)
    if n - len(records) > max(MAX_FILL, v.size):
        return None
    if not all(_is_position(float(p), n) for p in records[:, 0]):
        return None
    out = [np.full(n, math.nan) for _ in range(columns)]
    for record in records:
        for k in range(columns):
            out[k][int(record[0])] = record[1 + k]
    return out


def collect_cpo(files):
    """The CPO record of a "cpo" folder holding `files` ({name: bytes});
    None: no folder."""
    out = dict.fromkeys(CPO_KEYS)
    for key in CPO_KEYS if files is not None else ():
        got = spread_records(files.get(f"{key}.dat"), 2, 1)
        out[key] = None if got is None else got[0]
    return out


def collect_po(data):
    """`_collect_po` of a "po" folder whose "po.dat" holds `data`."""
    got = spread_records(data, 3, 1)
    return {"po": None if got is None else {"po": got[0]}}


def collect_waic(data):
    """`_collect_waic_from_po` of a "po" folder whose "po.dat" holds `data`."""
    got = spread_records(data, 3, 2)
    if got is None:
        return None
    po, contribution = got
    with np.errstate(all="ignore"):  # the collector computes without warnings
        log_po = np.where(po > 0, np.log(po), math.nan)
        p_eff = np.nansum(contribution)
        return {
            "waic": float(-2.0 * (np.nansum(log_po) - p_eff)),
            "p.eff": float(p_eff),
            "local.waic": -2.0 * (log_po - contribution),
            "local.p.eff": contribution,
        }


def collect_gcpo(data):
    """`_collect_gcpo` of a "gcpo" folder whose "gcpo.dat" holds `data`: the
    count n, 4 n values, then group records (size m, m indices, m
    correlations; no members for m <= 0). Every value None for no values, a
    count or size that is no number, a negative count, a group cut short or
    an index that is no observation."""
    none = dict.fromkeys(GCPO_KEYS)
    v = read_float64_auto(data)
    if v is None or v.size == 0 or not math.isfinite(v[0]) or math.trunc(v[0]) < 0:
        return none
    n, rest = math.trunc(v[0]), v[1:]
    groups, off = [], 4 * n
    while off < rest.size:
        m = float(rest[off])
        off += 1
        if not math.isfinite(m):
            return none
        m = math.trunc(m)
        if m <= 0:
            groups.append({"idx": None, "corr": None})
            continue
        if m > (rest.size - off) / 2:
            return none
        idx = rest[off : off + m]
        if not all(_is_position(float(x), min(n, 2**53)) for x in idx):
            return none
        groups.append({"idx": idx, "corr": rest[off + m : off + 2 * m]})
        off += 2 * m
    return {
        "gcpo": rest[:n],
        "kld": rest[n : 2 * n],
        "mean": rest[2 * n : 3 * n],
        "sd": rest[3 * n : 4 * n],
        "groups": groups,
    }


# ---- misc files ------------------------------------------------------------------


def after_dimension(data, square):
    """A covariance or eigenvector file (`square`: n, then n * n values row by
    row) or an eigenvalue file (n, then n values); None unless n, truncated,
    is a count that the values after it match exactly."""
    v = read_float64_auto(data)
    if v is None or v.size == 0:
        return None
    x = float(v[0])
    if not math.isfinite(x) or x <= -1.0 or x >= 2.0**63:
        return None
    n = math.trunc(x)
    if v.size - 1 != (n * n if square else n):
        return None
    return v[1:].reshape(n, n) if square else v[1:].copy()


def correlation(cov):
    """The correlation matrix that the misc collector makes of a covariance
    matrix: D cov D with D the diagonal of 1/sqrt(variance), diagonal 1."""
    d = np.diag(1.0 / np.sqrt(np.diag(cov)))
    cor = d @ cov @ d
    np.fill_diagonal(cor, 1.0)
    return cor


def read_link(data):
    """ "linkfunctions.link": an int32 count n, then n float64 values, each
    plus 1 (NaN kept); None when it does not hold n values."""
    if data is None or len(data) < 4:
        return None
    (n,) = struct.unpack_from("<i", data)
    if n < 0 or len(data) - 4 < 8 * n:
        return None
    v = np.frombuffer(data, "<f8", n, 4)
    return np.where(np.isnan(v), v, v + 1.0)


class Reader:
    """Plain reading of a binary layout: EOFError when the data ends early,
    nothing read for a count of 0 or less."""

    def __init__(self, data):
        self.f, self.size = io.BytesIO(data), len(data)

    def left(self):
        return self.size - self.f.tell()

    def take(self, count, dtype):
        width = np.dtype(dtype).itemsize
        if count <= 0:
            return np.empty(0, dtype=dtype)
        if count * width > self.left():
            raise EOFError
        return np.frombuffer(self.f.read(count * width), dtype=dtype)

    def value(self):
        return float(self.take(1, "<f8")[0])

    def word(self):
        return int(self.take(1, "<i4")[0])


def read_opt_trace(data):
    """ "opt-trace.dat": int32 nt and niter, niter int32 counts of function
    calls, niter values, niter x nt thetas; None for a file that ends early
    or counts that make no (niter, nt) table."""
    if data is None:
        return None
    r = Reader(data)
    try:
        nt, niter = r.word(), r.word()
        nfunc, f = r.take(niter, "<i4"), r.take(niter, "<f8")
        theta = r.take(niter * nt, "<f8").reshape(niter, nt)
    except (EOFError, ValueError):
        return None
    return {"f": f, "nfunc": nfunc, "theta": theta}


def collect_size(data):
    """`_collect_size` of a folder whose "size.dat" holds `data`."""
    zeros = dict.fromkeys(SIZE_KEYS, 0)
    v = read_float64_auto(data)
    if v is None or v.size != 5:
        return zeros
    v = [float(x) for x in v]
    if math.isnan(v[0]) or v[0] < 0:
        return zeros

    def unset(x):
        return math.isnan(x) or x <= 0

    v[1] = v[0] if unset(v[1]) else v[1]
    v[2] = v[1] if unset(v[2]) else v[2]
    v[3:] = [1.0 if unset(x) else x for x in v[3:]]
    if any(math.isinf(x) for x in v):
        return zeros
    return {key: int(x) for key, x in zip(SIZE_KEYS, v)}


def nan_rows(line):
    """The rows of the NaN table of a block without summary values whose "N"
    file starts with `line` (None: no line): the count truncated; none for
    no number, a negative count or one asking for more than MAX_FILL NaN."""
    try:
        n = int(float("0" if line is None else line))
    except (ValueError, OverflowError):
        return 0
    return n if 0 < n <= MAX_FILL // 3 else 0


def _pairs_of(v):
    """(level, value) pairs of a hyperparameter's quantiles or cdf file: in
    the engine's layout (0, a count, then the pairs) those after the first two
    values, whatever the count says; else the consecutive pairs of the file
    (an odd last value dropped)."""
    if v.size >= 2 and abs(v[0]) < 1e-12 and v.size % 2 == 0:
        return v[2:].reshape(-1, 2)
    return v[: v.size // 2 * 2].reshape(-1, 2)


def hyperparameter_row(summary, quantiles, mode, cdf):
    """{column label: value} of the summary row of one hyperparameter folder
    whose files hold these bytes (None: no file)."""
    files = {
        name: read_float64_auto(data)
        for name, data in (
            ("summary", summary),
            ("quantiles", quantiles),
            ("mode", mode),
            ("cdf", cdf),
        )
    }
    files = {k: v for k, v in files.items() if v is not None and v.size}
    v = files.get("summary")
    mean_sd = (math.nan, math.nan) if v is None or v.size < 2 else v[int(v.size >= 3) :]
    row = {"mean": float(mean_sd[0]), "sd": float(mean_sd[1])}
    for name, suffix in (("quantiles", "quant"), ("mode", None), ("cdf", "cdf")):
        v = files.get(name)
        if v is None:
            continue
        if suffix is not None:
            for p, x in _pairs_of(v):
                row[format(float(p), ".6g") + suffix] = float(x)
        elif v.size >= 4 and abs(v[0]) < 1e-12 and not math.isfinite(v[1]):
            continue  # the engine's layout with a count that is no number
        elif v.size >= 4 and abs(v[0]) < 1e-12 and round(float(v[1])) == 1:
            row["mode"] = float(v[3])
        elif v.size >= 2:
            row["mode"] = float(v[1])
    return row


# ---- block readers -----------------------------------------------------------------


def read_level_block(data, n_rows, mode):
    """`_read_quantcdf_block` (values, labels) or, with `mode`,
    `_read_mode_block` of a file holding `data`, for `n_rows` rows."""
    try:
        v = read_binary_file(data)
        if v is None or v.size == 0:
            return None
        matrix = interpret_vector(v)
    except (ValueError, OverflowError):
        return None
    if matrix.size == 0 or n_rows < 0:
        return None
    cols = matrix.shape[1]
    if n_rows <= cols and cols in (1 + 2 * n_rows, 2 * n_rows):
        table = matrix
    elif n_rows >= v.size or v.size % (1 + 2 * n_rows):
        return None
    else:
        table = v.reshape(-1, 1 + 2 * n_rows)
    values = table[:, 1 : 2 * n_rows : 2]
    if mode:
        return values[0].copy()
    return values.T.copy(), [format(float(x), ".6g") for x in table[:, 0]]


def interpret_counted_pairs(vec):
    """`_interpret_vector_list` of collect: records of a count (truncated;
    int() refuses NaN and infinities) and that many pairs, views of `vec`; an
    empty (0, 2) array for a count of 0 or less; a record cut short ends the
    list unread. None for no values or no record."""
    if vec is None or vec.size == 0:
        return None
    out, i = [], 0
    while i < vec.size:
        n = int(vec[i])
        i += 1
        if n <= 0:
            out.append(np.zeros((0, 2)))
            continue
        if n > (vec.size - i) / 2:
            break
        out.append(vec[i : i + 2 * n].reshape(n, 2))
        i += 2 * n
    return out or None


def read_r_string(data):
    """(text, bytes consumed) of `_read_r_string` at the start of `data`."""
    if len(data) < 4:
        return "", len(data)
    (count,) = struct.unpack_from("<i", data)
    if count <= 0:
        return "", 4
    if 4 + count > len(data):
        raise EOFError("Unexpected EOF")
    return data[4 : 4 + count].decode("utf-8", "replace"), 4 + count


# ---- kavlet matrix files ----------------------------------------------------------


def read_kavlet(data, has_scipy):
    """The kavlet layout read plainly: None for anything the file does not
    hold or that is no matrix."""
    import scipy.sparse

    f = io.BytesIO(data)

    def take(count, width):
        if count < 0 or count * width > len(data) - f.tell():
            raise EOFError
        return f.read(count * width)

    try:
        (nwords,) = struct.unpack("<i", take(1, 4))
        words = struct.unpack(f"<{max(nwords, 0)}i", take(nwords, 4))
        if nwords < 6:
            return None
        _, elems, nrow, ncol, datatype, valuetype = words[:6]
        vtype, width = ("<i4", 4) if valuetype == 0 else ("<f8", 8)
        if datatype == 0:
            if nrow < 0 or ncol < 0 or nrow * ncol != elems:
                return None
            values = np.frombuffer(take(elems, width), vtype)
            return values.reshape((nrow, ncol), order="F")
        if elems < 0 or elems * (8 + width) > len(data) - f.tell():
            return None
        rows = np.frombuffer(take(elems, 4), "<i4")
        cols = np.frombuffer(take(elems, 4), "<i4")
        values = np.frombuffer(take(elems, width), vtype)
        shape = (np.int32(nrow), np.int32(ncol))
        if not has_scipy:
            return {"rows": rows, "cols": cols, "data": values, "shape": shape}
        return scipy.sparse.coo_matrix((values, (rows, cols)), shape=shape)
    except (EOFError, ValueError):
        return None


# ---- configuration files ----------------------------------------------------------


def _mirrored(has_scipy, n, i, j):
    import scipy.sparse

    dif = np.flatnonzero(i != j)
    rows, cols = np.concatenate([i, j[dif]]), np.concatenate([j, i[dif]])

    def build(values):
        values = np.concatenate([values, values[dif]])
        if has_scipy:
            return scipy.sparse.coo_matrix((values, (rows, cols)), shape=(n, n))
        return {
            "rows": rows.astype(np.int32),
            "cols": cols.astype(np.int32),
            "data": values.astype(float),
            "shape": (n, n),
        }

    return build


def _contents(texts):
    lines = {k: texts.get(k) or [] for k in ("tags", "starts", "lengths")}
    return {
        "tag": lines["tags"],
        "start": [int(float(s)) + 1 for s in lines["starts"]],
        "length": [int(float(s)) for s in lines["lengths"]],
    }


def _theta(values, tags):
    if tags and len(tags) == len(values):
        return pd.Series(values, index=tags)
    return values


def _constraints(r, n):
    nc = r.word()
    if nc <= 0:
        return None
    if n < 0:
        raise ValueError
    return {"nc": nc, "A": r.take(nc * n, "<f8").reshape(nc, n), "e": r.take(nc, "<f8")}


def _normalise(out, records):
    if not records:
        out["max.log.posterior"] = None
    else:
        top = max(r["log.posterior"] for r in records)
        top_orig = max(r["log.posterior.orig"] for r in records)
        for rec in records:
            rec["log.posterior"] -= top
            rec["log.posterior.orig"] -= top_orig
        out["max.log.posterior"] = top_orig
    out["config"] = records
    return out


def read_configs(data, texts, has_scipy):
    """config/configs.dat holding `data`, with the text files `texts`
    ({"theta_tags", "tags", "starts", "lengths"}: lists of lines)."""
    r = Reader(data)
    try:
        n, nz, ntheta = (int(v) for v in r.take(3, "<i4"))
        out = {
            ".preopt": False,
            "n": n,
            "nz": nz,
            "ntheta": ntheta,
            "i": r.take(nz, "<i4"),
            "j": r.take(nz, "<i4"),
        }
        out["nconfig"] = nconfig = r.word()
        out["constr"] = _constraints(r, n)
        tags = texts.get("theta_tags") or []
        out["contents"] = _contents(texts)
        build = _mirrored(has_scipy, n, out["i"], out["j"])
        records = []
        for _ in range(nconfig):
            rec = {".preopt": False, "theta": None}
            rec["log.posterior"], rec["log.posterior.orig"] = r.value(), r.value()
            if ntheta > 0:
                rec["theta"] = _theta(r.take(ntheta, "<f8"), tags)
            mean, improved, skewness, offsets = (r.take(n, "<f8") for _ in range(4))
            rec.update(
                {
                    "mean": mean + offsets,
                    "improved.mean": improved + offsets,
                    "skewness": skewness,
                }
            )
            rec["Q"] = build(r.take(nz, "<f8"))
            rec["Precinv"] = build(r.take(nz, "<f8"))
            rec["Qprior.diag"] = r.take(n, "<f8")
            records.append(rec)
        return _normalise(out, records)
    except (EOFError, ValueError, OverflowError):
        return None


def read_preopt(data, texts, has_scipy):
    """config_preopt/configs.dat holding `data` (no "A.dat", no "pA.dat"),
    with the text files `texts` as for `read_configs`."""
    r = Reader(data)

    def flag():  # absent only where the file ends
        if r.left() == 0:
            return 0
        v = r.value()
        return int(v) if math.isfinite(v) else 0

    def r_str():
        count = r.word()
        if count <= 0:
            return ""
        return bytes(r.take(count, "u1")).decode("utf-8", "replace")

    try:
        words = [int(v) for v in r.take(9, "<i4")]
        lite, mpred, npred, mnpred, Npred, n, nz, prior_nz, ntheta = words
        out = {".preopt": True, "lite": bool(lite)}
        out.update(
            zip(
                ["mpred", "npred", "mnpred", "Npred", "n", "nz", "prior_nz", "ntheta"],
                words[1:],
            )
        )
        for key, count in (
            ("i", nz),
            ("j", nz),
            ("iprior", prior_nz),
            ("jprior", prior_nz),
        ):
            out[key] = r.take(count, "<i4")
        out["nconfig"] = nconfig = r.word()
        out["constr"] = _constraints(r, n)
        out["offsets"] = offsets = r.take(mnpred, "<f8")
        tags = texts.get("theta_tags") or []
        out["contents"] = _contents(texts)
        out["A"], out["pA"] = None, np.empty((0, 0))
        build = _mirrored(has_scipy, n, out["i"], out["j"])
        build_prior = _mirrored(has_scipy, n, out["iprior"], out["jprior"])
        records = []
        for _ in range(nconfig):
            rec = {"theta": None}
            rec["log.posterior"], rec["log.posterior.orig"] = r.value(), r.value()
            if ntheta > 0:
                rec["theta"] = _theta(r.take(ntheta, "<f8"), tags)
            rec["mean"], rec["improved.mean"] = r.take(n, "<f8"), r.take(n, "<f8")
            rec["Q"] = build(r.take(nz, "<f8"))
            rec["Precinv"] = build(r.take(nz, "<f8"))
            rec["Qprior"] = build_prior(r.take(prior_nz, "<f8"))
            cpo, gcpo = r.value(), r.value()
            for key, on in (("cpodens.moments", cpo), ("gcpodens.moments", gcpo)):
                rec[key] = (
                    r.take(3 * Npred, "<f8").reshape(-1, 3)
                    if on > 0
                    else np.empty((0, 3))
                )
            rec["arg.str"] = [r_str() for _ in range(Npred)] if flag() > 0 else None
            rec["ll.info"] = None
            if flag() > 0:
                rec["ll.info"] = r.take(3 * Npred, "<f8").reshape(-1, 3)
            rec["APredictor"] = rec["Predictor"] = np.empty((0, 2))
            if flag() > 0:
                mean = r.take(mnpred, "<f8") + offsets
                var = r.take(mnpred, "<f8")
                first, a_rows, p_rows = max(mpred, 0), max(mpred, 0), max(npred, 0)
                if a_rows > mean.size or first + p_rows > mean.size:
                    raise ValueError
                rec["APredictor"] = np.column_stack([mean, var])[:a_rows]
                rec["Predictor"] = np.column_stack([mean, var])[first : first + p_rows]
            records.append(rec)
        return _normalise(out, records)
    except (EOFError, ValueError, OverflowError):
        return None
