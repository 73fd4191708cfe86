"""Builders of engine results directories and of the files in them.

Layout: an entry folder holds model folders ("omba.model", "omba.model-<run>");
a model folder is itself a results folder or holds "results.files" or
"results.files-<ten-digit counter>"; a results folder is complete when it holds
".ok". Per-effect folders inside it hold the text and float64 files below.

Every writer creates missing parent folders and returns the path it wrote.
Binary numbers are little-endian whatever the host.
"""

import contextlib
import os
import select
import threading
import time
from pathlib import Path

import numpy as np

# ---- file forms ----------------------------------------------------------------


def write_bytes(path, data):
    """Raw bytes, as given."""
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(bytes(data))
    return path


# How long the end of `fed_fifo` waits for its feeder to finish.
FEEDER_TIMEOUT = 10.0


@contextlib.contextmanager
def fed_fifo(path, data):
    """A FIFO made at `path` (str) that a thread feeds `data` through while
    the block runs, for one reader: a FIFO reports a size of 0 and gives its
    bytes once. Whatever the reader leaves unread is drained at the end, so a
    reader that never opens the FIFO or stops part way leaves no writer
    behind; a feeder that still does not finish fails the block."""
    os.mkfifo(path)

    def feed():
        try:
            with open(path, "wb") as f:
                f.write(data)
        except BrokenPipeError:
            pass  # the reader closed the FIFO before the end, as it may

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    try:
        yield path
    finally:
        # Opening the FIFO for reading lets a feeder still waiting for a
        # reader go on; what it then writes is read and dropped here, since a
        # full pipe would block it for good.
        held = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        try:
            deadline = time.monotonic() + FEEDER_TIMEOUT
            while feeder.is_alive() and time.monotonic() < deadline:
                try:
                    if not os.read(held, 1 << 16):
                        feeder.join(0.01)  # no writer: not yet, or no more
                except BlockingIOError:
                    select.select([held], [], [], 0.01)
        finally:
            os.close(held)
            os.unlink(path)
        if feeder.is_alive():
            raise AssertionError(
                f"the feeder of the FIFO {path} is still stuck after {FEEDER_TIMEOUT} s"
            )


def write_text(path, lines, end="\n"):
    """Text lines, each followed by `end`; a str is written as it is (UTF-8)."""
    if not isinstance(lines, str):
        lines = "".join(f"{line}{end}" for line in lines)
    return write_bytes(path, lines.encode("utf-8"))


def write_float64s(path, values):
    """A float64 vector file: the values, 8 bytes each, no header."""
    return write_bytes(path, np.asarray(values, dtype="<f8").tobytes())


def write_int32s(path, values):
    """int32 values, 4 bytes each, no header."""
    return write_bytes(path, np.asarray(values, dtype="<i4").tobytes())


def write_counted(path, values, count=None):
    """A counted vector file: int32 count (default: the number of values),
    then the float64 values."""
    values = np.asarray(values, dtype="<f8")
    count = values.size if count is None else count
    header = np.asarray([count], dtype="<i4").tobytes()
    return write_bytes(path, header + values.tobytes())


def vector_blocks(blocks):
    """The flat float64 form of vector blocks: for each (value, pairs) the
    value, the number of pairs, then x1, y1, x2, y2, ..."""
    flat = []
    for value, pairs in blocks:
        pairs = np.asarray(pairs, dtype=float).reshape(-1, 2)
        flat.extend([float(value), float(len(pairs))])
        flat.extend(pairs.ravel().tolist())
    return np.asarray(flat, dtype=float)


def stacked_vector_blocks(pairs):
    """The flat form of one vector block per element of `pairs`, an array of
    shape (elements, points, 2): block k has the value k and `points` pairs.
    The same numbers as `vector_blocks`, made without a loop over blocks."""
    pairs = np.asarray(pairs, dtype=float)
    count, points = pairs.shape[:2]
    flat = np.empty((count, 2 + 2 * points))
    flat[:, 0] = np.arange(count)
    flat[:, 1] = points
    flat[:, 2:] = pairs.reshape(count, 2 * points)
    return flat.ravel()


def write_vector_blocks(path, blocks):
    """A float64 vector file of vector blocks (see `vector_blocks`)."""
    return write_float64s(path, vector_blocks(blocks))


def level_blocks(levels, values):
    """Vector blocks of a quantiles, cdf or mode file: one block per row of
    `values` (rows x levels), its pairs (level, value); block value: the row."""
    values = np.atleast_2d(np.asarray(values, dtype=float))
    levels = np.asarray(levels, dtype=float)
    return [(k, np.column_stack([levels, row])) for k, row in enumerate(values)]


def write_level_blocks(path, levels, values):
    """A quantiles or cdf file in block form (see `level_blocks`)."""
    return write_vector_blocks(path, level_blocks(levels, values))


def level_table(levels, values, filler=-1.0):
    """The flat table form of a quantiles or cdf file: one row of 1 + 2n
    numbers per level, [level, v_1, filler, v_2, filler, ..., v_n, filler]
    for the n rows of `values` (rows x levels)."""
    values = np.atleast_2d(np.asarray(values, dtype=float))
    table = np.full((len(levels), 1 + 2 * values.shape[0]), float(filler))
    table[:, 0] = levels
    table[:, 1::2] = values.T
    return table.ravel()


def write_mode(path, modes):
    """A mode file: one block per row, its one pair (0, mode)."""
    return write_level_blocks(path, [0.0], np.asarray(modes, dtype=float)[:, None])


def write_size(path, values, counted=False):
    """A size record file: the numbers n, N, Ntotal, ngroup, nrep (or any other
    count of numbers), plain or as a counted vector file."""
    return (write_counted if counted else write_float64s)(path, values)


def write_kld(path, klds):
    """A symmetric kld file: the pairs (row, kld) in row order."""
    klds = np.asarray(klds, dtype=float)
    return write_float64s(path, np.column_stack([np.arange(klds.size), klds]).ravel())


def kavlet_bytes(
    nrow,
    ncol,
    *,
    dense=True,
    integer=False,
    values=(),
    rows=(),
    cols=(),
    elems=None,
    header_words=8,
    datatype=None,
    valuetype=None,
    words=None,
):
    """A kavlet matrix file as the engine lays it out, every part settable to
    make broken ones: int32 header length H (`header_words`), H int32 words
    (version 0, elems, nrow, ncol, datatype, valuetype, matrixtype 0,
    storagetype 1, padded with 0 or cut to H; `words` replaces them all), then
    the payload: the values column by column (dense), or the row indices,
    the column indices and the values (sparse), int32 or float64."""
    vtype = "<i4" if integer else "<f8"
    values = np.asarray(values, dtype=vtype).ravel()
    if elems is None:
        elems = values.size
    if words is None:
        datatype = (0 if dense else 1) if datatype is None else datatype
        valuetype = (0 if integer else 1) if valuetype is None else valuetype
        words = [0, elems, nrow, ncol, datatype, valuetype, 0, 1]
        words = (words + [0] * header_words)[: max(header_words, 0)]
    head = np.asarray([header_words] + list(words), dtype="<i4").tobytes()
    if dense:
        payload = values.tobytes()
    else:
        payload = (
            np.asarray(rows, dtype="<i4").tobytes()
            + np.asarray(cols, dtype="<i4").tobytes()
            + values.tobytes()
        )
    return head + payload


def write_kavlet(path, nrow, ncol, **parts):
    """A kavlet matrix file (see `kavlet_bytes`)."""
    return write_bytes(path, kavlet_bytes(nrow, ncol, **parts))


def write_pbm(path, ink, plain=False):
    """A PBM picture of the boolean matrix `ink` (True: a black pixel), in
    the packed binary form (P4) or the plain text form (P1)."""
    ink = np.asarray(ink, dtype=bool)
    height, width = ink.shape
    if plain:
        body = "".join(" ".join("1" if b else "0" for b in row) + "\n" for row in ink)
        return write_bytes(path, f"P1\n{width} {height}\n{body}".encode())
    packed = np.packbits(ink, axis=1).tobytes()  # rows padded to whole bytes
    return write_bytes(path, f"P4\n{width} {height}\n".encode() + packed)


def indexed_records(n, records):
    """The flat form of a cpo, pit, failure or po file: the count n, then each
    record (position first, then its values) in the order given."""
    return np.concatenate([[float(n)], np.ravel(np.asarray(records, dtype=float))])


def write_indexed(path, n, records, counted=False):
    """A cpo, pit, failure or po file (see `indexed_records`), plain or as a
    counted vector file."""
    write = write_counted if counted else write_float64s
    return write(path, indexed_records(n, records))


def gcpo_values(n, gcpo=(), kld=(), mean=(), sd=(), groups=()):
    """The flat form of "gcpo.dat": the count n, the gcpo, kld, mean and sd
    values, then one group record per entry of `groups`: a pair (indices,
    correlations) is written as m, the m indices and the m correlations; a
    number alone is written as a size without members (zero or below)."""
    flat = [float(n), *gcpo, *kld, *mean, *sd]
    for group in groups:
        if np.ndim(group) == 0:
            flat.append(float(group))
        else:
            idx, corr = group
            flat.extend([float(len(idx)), *idx, *corr])
    return np.asarray(flat, dtype=float)


def write_dic(results, summary=None, **files):
    """The "dic" folder of `results`: "dic.dat" from the numbers `summary`,
    and per-observation kavlet files named by keyword (deviance_e,
    deviance_e_sat, e_deviance, e_deviance_sat, sign, family_idx): a vector
    becomes a one-column dense file, bytes are written as given."""
    folder = Path(results) / "dic"
    folder.mkdir(parents=True, exist_ok=True)
    if summary is not None:
        write_float64s(folder / "dic.dat", summary)
    for name, value in files.items():
        if isinstance(value, bytes):
            write_bytes(folder / f"{name}.dat", value)
        else:
            value = np.asarray(value, dtype=float).ravel()
            write_kavlet(folder / f"{name}.dat", value.size, 1, values=value)
    return folder


# ---- folders -------------------------------------------------------------------


def mark_ok(folder, as_dir=False):
    """Marks `folder` as a complete results folder with ".ok" (a file or a folder)."""
    marker = Path(folder) / ".ok"
    if as_dir:
        marker.mkdir(parents=True, exist_ok=True)
        return marker
    return write_bytes(marker, b"")


def model_dir(entry, run=None, prefix="omba.model"):
    """The model folder "<prefix>" (run None) or "<prefix>-<run>" inside `entry`;
    `run` may be a str to write the digits as they are ("007")."""
    name = prefix if run is None else f"{prefix}-{run}"
    folder = Path(entry) / name
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def results_dir(model, counter=None, ok=True, ok_as_dir=False):
    """The results folder "results.files" (counter None) or
    "results.files-<counter in ten digits>" inside `model`, marked complete
    unless ok is False."""
    name = "results.files" if counter is None else f"results.files-{counter:010d}"
    folder = Path(model) / name
    folder.mkdir(parents=True, exist_ok=True)
    if ok:
        mark_ok(folder, as_dir=ok_as_dir)
    return folder


def effect_dir(
    results,
    name,
    *,
    tag=None,
    model=None,
    names=None,
    id_names=None,
    n=None,
    summary=None,
    quantiles=None,
    mode=None,
    cdf=None,
    kld=None,
    marginals=None,
    size=None,
    raw=None,
):
    """A per-effect folder `name` inside `results` with the files given:

    tag, model, n           first line of "TAG", "MODEL", "N"
    names, id_names         lines of "NAMES", "id-names.dat"
    summary                 rows (ID, mean, sd) -> "summary.dat"
    quantiles, mode, cdf,   one pairs array per element -> vector blocks of
    marginals               "quantiles.dat", "mode.dat", "cdf.dat",
                            "marginal-densities.dat" (block value: the index);
                            an array (elements, points, 2) is written at once
                            (see `stacked_vector_blocks`); see
                            `write_level_blocks` and `write_mode` for the
                            files from levels and values
    kld                     rows (index, kld) -> "symmetric-kld.dat"
    size                    the five values n, N, Ntotal, ngroup, nrep -> "size.dat"
    raw                     {file name: bytes} written as given (damaged files)
    """
    folder = Path(results) / name
    folder.mkdir(parents=True, exist_ok=True)
    for file, value in (("TAG", tag), ("MODEL", model), ("N", n)):
        if value is not None:
            write_text(folder / file, [value])
    for file, value in (("NAMES", names), ("id-names.dat", id_names)):
        if value is not None:
            write_text(folder / file, value)
    for file, value in (
        ("summary.dat", summary),
        ("symmetric-kld.dat", kld),
        ("size.dat", size),
    ):
        if value is not None:
            write_float64s(folder / file, np.ravel(value))
    for file, value in (
        ("quantiles.dat", quantiles),
        ("mode.dat", mode),
        ("cdf.dat", cdf),
        ("marginal-densities.dat", marginals),
    ):
        if isinstance(value, np.ndarray) and value.ndim == 3:
            write_float64s(folder / file, stacked_vector_blocks(value))
        elif value is not None:
            write_vector_blocks(folder / file, list(enumerate(value)))
    for file, data in (raw or {}).items():
        write_bytes(folder / file, data)
    return folder


# ---- configuration folders -----------------------------------------------------------
#
# misc/config/configs.dat and misc/config_preopt/configs.dat are flat little-endian
# files without magic or padding. The builders below return their fields as a list
# of (name, bytes) pairs in file order, so that tests can cut a file at any field
# boundary; `b"".join(data for _, data in fields)` is the file.


def _i32(values):
    return np.asarray(values, dtype="<i4").ravel().tobytes()


def _f64(values):
    return np.asarray(values, dtype="<f8").ravel().tobytes()


def r_string(text):
    """An R string: int32 byte count, then the UTF-8 bytes (bytes kept as given)."""
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    return _i32([len(data)]) + data


def _constraint_fields(constr, n):
    """nc, then (nc > 0) A (nc rows of n values) and e. `constr`: None (nc 0),
    an int nc to write with no values, or (A, e)."""
    if constr is None:
        return [("nc", _i32([0]))]
    if isinstance(constr, int):
        return [("nc", _i32([constr]))]
    A, e = np.asarray(constr[0], dtype=float), np.asarray(constr[1], dtype=float)
    return [("nc", _i32([len(e)])), ("A", _f64(A)), ("e", _f64(e))]


CONFIG_RECORD_FIELDS = (
    "log.posterior",
    "log.posterior.orig",
    "theta",
    "mean",
    "improved.mean",
    "skewness",
    "offsets",
    "Q",
    "Precinv",
    "Qprior.diag",
)


def configs_fields(n, i, j, records, *, ntheta=0, nconfig=None, constr=None):
    """The fields of config/configs.dat: n, nz, ntheta (int32), i, j (nz int32
    each, 0-based), nconfig (default: the number of records), the constraints
    (see `_constraint_fields`), then per record, named "<field>[k]":
    log.posterior, log.posterior.orig, theta (ntheta values), mean,
    improved.mean, skewness, offsets (n each), Q, Precinv (nz each), Qprior.diag
    (n). A record is a dict with those keys; a missing key is written as zeros
    of its length."""
    nz = len(i)
    sizes = {
        "log.posterior": 1,
        "log.posterior.orig": 1,
        "theta": max(ntheta, 0),
        "Q": nz,
        "Precinv": nz,
    }
    fields = [
        ("header", _i32([n, nz, ntheta])),
        ("i", _i32(i)),
        ("j", _i32(j)),
        ("nconfig", _i32([len(records) if nconfig is None else nconfig])),
    ]
    fields += _constraint_fields(constr, n)
    for k, rec in enumerate(records):
        for name in CONFIG_RECORD_FIELDS:
            value = rec.get(name, np.zeros(sizes.get(name, max(n, 0))))
            fields.append((f"{name}[{k}]", _f64(value)))
    return fields


PREOPT_HEADER = (
    "lite",
    "mpred",
    "npred",
    "mnpred",
    "Npred",
    "n",
    "nz",
    "prior_nz",
    "ntheta",
)


def preopt_fields(
    header, i, j, iprior, jprior, records, *, nconfig=None, constr=None, offsets=None
):
    """The fields of config_preopt/configs.dat: the nine header words (a dict
    over `PREOPT_HEADER`, missing words 0; nz and prior_nz default to the
    pattern lengths), i, j, iprior, jprior (int32), nconfig, the constraints,
    the mnpred offsets (default zeros), then per record, named "<field>[k]":
    log.posterior, log.posterior.orig, theta, mean, improved.mean, Q, Precinv,
    Qprior, "flags" (the cpo and gcpo flags, default 0 and 0), "cpodens" and
    "gcpodens" (written when given), then the optional tail: "have_arg" with
    "arg.str" (a list of texts, or of raw R strings as bytes), "have_ll" with
    "ll.info", "have_lpred" with "lpred.mean" and "lpred.var". A flag key that
    is absent ends the record there; its block is written when given."""
    words = dict.fromkeys(PREOPT_HEADER, 0)
    words.update(nz=len(i), prior_nz=len(iprior))
    words.update(header)
    n, mnpred = words["n"], words["mnpred"]
    fields = [
        ("header", _i32([words[w] for w in PREOPT_HEADER])),
        ("i", _i32(i)),
        ("j", _i32(j)),
        ("iprior", _i32(iprior)),
        ("jprior", _i32(jprior)),
        ("nconfig", _i32([len(records) if nconfig is None else nconfig])),
    ]
    fields += _constraint_fields(constr, n)
    fields.append(
        ("offsets", _f64(np.zeros(max(mnpred, 0)) if offsets is None else offsets))
    )
    sizes = {
        "log.posterior": 1,
        "log.posterior.orig": 1,
        "theta": max(words["ntheta"], 0),
        "mean": max(n, 0),
        "improved.mean": max(n, 0),
        "Q": len(i),
        "Precinv": len(i),
        "Qprior": len(iprior),
        "flags": 2,
    }
    for k, rec in enumerate(records):
        for name, size in sizes.items():
            fields.append((f"{name}[{k}]", _f64(rec.get(name, np.zeros(size)))))
        for name in ("cpodens", "gcpodens"):
            if name in rec:
                fields.append((f"{name}[{k}]", _f64(rec[name])))
        for flag, blocks in (
            ("have_arg", ("arg.str",)),
            ("have_ll", ("ll.info",)),
            ("have_lpred", ("lpred.mean", "lpred.var")),
        ):
            if flag not in rec:
                break
            fields.append((f"{flag}[{k}]", _f64([rec[flag]])))
            for name in blocks:
                if name == "arg.str" and name in rec:
                    fields.append(
                        (
                            f"{name}[{k}]",
                            b"".join(
                                s if isinstance(s, bytes) else r_string(s)
                                for s in rec[name]
                            ),
                        )
                    )
                elif name in rec:
                    fields.append((f"{name}[{k}]", _f64(rec[name])))
    return fields


def join_fields(fields):
    """The file of a field list."""
    return b"".join(data for _, data in fields)


def config_dir(
    misc, fields, *, sub="config", theta_tags=None, tags=None, starts=None, lengths=None
):
    """The folder misc/`sub` with "configs.dat" (the joined `fields`, or bytes
    as given) and the text files given: theta_tags -> "theta-tag.dat",
    tags -> "tag.dat", starts -> "start.dat", lengths -> "n.dat" (one line
    per item)."""
    folder = Path(misc) / sub
    data = fields if isinstance(fields, (bytes, bytearray)) else join_fields(fields)
    write_bytes(folder / "configs.dat", data)
    for file, lines in (
        ("theta-tag.dat", theta_tags),
        ("tag.dat", tags),
        ("start.dat", starts),
        ("n.dat", lengths),
    ):
        if lines is not None:
            write_text(folder / file, lines)
    return folder


# ---- misc, hyperparameter and model-matrix folders ---------------------------------


def dense_kavlet(path, matrix, integer=False):
    """A dense kavlet file of `matrix` (a vector becomes one column)."""
    matrix = np.asarray(matrix, dtype="<i4" if integer else float)
    if matrix.ndim == 1:
        matrix = matrix[:, None]
    return write_kavlet(path, *matrix.shape, integer=integer, values=matrix.ravel("F"))


def sparse_kavlet(path, shape, rows, cols, values):
    """A sparse kavlet file of the entries (rows[k], cols[k]) = values[k], 0-based."""
    return write_kavlet(path, *shape, dense=False, rows=rows, cols=cols, values=values)


def opt_trace_bytes(nt, nfunc, f, theta):
    """ "opt-trace.dat": int32 nt and niter (the length of f), niter int32 counts
    of function calls, niter float64 values, niter x nt float64 thetas."""
    return (
        np.asarray([nt, len(f)], dtype="<i4").tobytes()
        + np.asarray(nfunc, dtype="<i4").tobytes()
        + np.asarray(f, dtype="<f8").tobytes()
        + np.asarray(theta, dtype="<f8").ravel().tobytes()
    )


def link_bytes(values, count=None):
    """ "linkfunctions.link": int32 count (default: the number of values), then
    the float64 values."""
    values = np.asarray(values, dtype="<f8")
    count = values.size if count is None else count
    return np.asarray([count], dtype="<i4").tobytes() + values.tobytes()


def misc_dir(
    results,
    *,
    theta_tags=None,
    theta_from=None,
    theta_to=None,
    covariance=None,
    eigenvalues=None,
    eigenvectors=None,
    reordering=None,
    stdev_pos=None,
    stdev_neg=None,
    lincomb_cor=None,
    lincomb_cov=None,
    opt_directions=None,
    mode_status=None,
    nfunc=None,
    log_posterior_mode=None,
    warnings=None,
    opt_trace=None,
    raw=None,
):
    """The folder "misc" of `results` with the files given:

    theta_tags, theta_from,   text lines of "theta-tags", "theta-from",
    theta_to, warnings        "theta-to", "warnings.txt"
    covariance, eigenvectors  n x n matrices -> n, then the values row by row
    eigenvalues               n values -> n, then the values
    reordering                float64 values as given
    stdev_pos, stdev_neg,     dense kavlet files of the matrices (vectors as
    lincomb_cor, lincomb_cov, one column)
    opt_directions
    mode_status, nfunc,       numbers written as text, one line
    log_posterior_mode
    opt_trace                 (nt, nfunc, f, theta), see `opt_trace_bytes`
    raw                       {file name: bytes} written as given
    """
    folder = Path(results) / "misc"
    folder.mkdir(parents=True, exist_ok=True)
    for file, lines in (
        ("theta-tags", theta_tags),
        ("theta-from", theta_from),
        ("theta-to", theta_to),
        ("warnings.txt", warnings),
    ):
        if lines is not None:
            write_text(folder / file, lines)
    for file, matrix in (
        ("covmat-hyper-internal.dat", covariance),
        ("covmat-eigenvectors.dat", eigenvectors),
    ):
        if matrix is not None:
            matrix = np.asarray(matrix, dtype=float)
            write_float64s(folder / file, np.r_[len(matrix), matrix.ravel()])
    if eigenvalues is not None:
        write_float64s(
            folder / "covmat-eigenvalues.dat", np.r_[len(eigenvalues), eigenvalues]
        )
    if reordering is not None:
        write_float64s(folder / "reordering.dat", reordering)
    for file, matrix in (
        ("stdev_corr_pos.dat", stdev_pos),
        ("stdev_corr_neg.dat", stdev_neg),
        ("lincomb_derived_correlation_matrix.dat", lincomb_cor),
        ("lincomb_derived_covariance_matrix.dat", lincomb_cov),
        ("opt_directions.dat", opt_directions),
    ):
        if matrix is not None:
            dense_kavlet(folder / file, matrix)
    for file, numbers in (
        ("mode-status.dat", mode_status),
        ("nfunc.dat", nfunc),
        ("log-posterior-mode.dat", log_posterior_mode),
    ):
        if numbers is not None:
            write_text(
                folder / file, [" ".join(repr(float(x)) for x in np.ravel(numbers))]
            )
    if opt_trace is not None:
        write_bytes(folder / "opt-trace.dat", opt_trace_bytes(*opt_trace))
    for file, data in (raw or {}).items():
        write_bytes(folder / file, data)
    return folder


def write_links(results, names=None, values=None):
    """ "linkfunctions.names" (lines) and "linkfunctions.link" (see `link_bytes`,
    or bytes as given) beside the misc folder, in the results folder itself."""
    results = Path(results)
    if names is not None:
        write_text(results / "linkfunctions.names", names)
    if values is not None:
        data = values if isinstance(values, bytes) else link_bytes(values)
        write_bytes(results / "linkfunctions.link", data)


def level_pairs(levels):
    """The engine's form of a hyperparameter's quantiles or cdf file: 0, the
    number of pairs, then the (level, value) pairs of the dict `levels`."""
    pairs = np.asarray(list(levels.items()), dtype=float).reshape(-1, 2)
    return np.r_[0.0, len(pairs), pairs.ravel()]


def hyperparameter_dir(
    results,
    name,
    *,
    tag=None,
    mean_sd=None,
    quantiles=None,
    mode=None,
    cdf=None,
    density=None,
    raw=None,
):
    """A hyperparameter folder `name` in the engine's layout: "TAG"; "summary.dat"
    as (0, mean, sd); "quantiles.dat" and "cdf.dat" from {level: value} dicts
    (see `level_pairs`); "mode.dat" as (0, 1, 0, mode); "marginal-densities.dat"
    one vector block of the (x, y) pairs `density`; raw {file: values or bytes}
    as given (float64 values for a list)."""
    folder = Path(results) / name
    folder.mkdir(parents=True, exist_ok=True)
    if tag is not None:
        write_text(folder / "TAG", [tag])
    if mean_sd is not None:
        write_float64s(folder / "summary.dat", [0.0, *mean_sd])
    for file, levels in (("quantiles.dat", quantiles), ("cdf.dat", cdf)):
        if levels is not None:
            write_float64s(folder / file, level_pairs(levels))
    if mode is not None:
        write_float64s(folder / "mode.dat", [0.0, 1.0, 0.0, mode])
    if density is not None:
        write_vector_blocks(folder / "marginal-densities.dat", [(0, density)])
    for file, data in (raw or {}).items():
        if isinstance(data, bytes):
            write_bytes(folder / file, data)
        else:
            write_float64s(folder / file, data)
    return folder


def model_matrix_dir(
    results, *, kavlet=None, i=None, j=None, v=None, dim=None, counted=()
):
    """The folder "model.matrix" of `results`: {file name: dense matrix or bytes}
    as kavlet files, and the coordinate files "i.dat", "j.dat", "v.dat",
    "dim.dat" from the values given (float64; the names in `counted` as counted
    vector files)."""
    folder = Path(results) / "model.matrix"
    folder.mkdir(parents=True, exist_ok=True)
    for file, matrix in (kavlet or {}).items():
        if isinstance(matrix, bytes):
            write_bytes(folder / file, matrix)
        else:
            dense_kavlet(folder / file, matrix)
    for name, values in (("i", i), ("j", j), ("v", v), ("dim", dim)):
        if values is not None:
            write = write_counted if name in counted else write_float64s
            write(folder / f"{name}.dat", values)
    return folder


# ---- a whole results folder ---------------------------------------------------------

FULL_THETA_TAGS = [
    "Log precision for idx",
    "Log precision for the Gaussian observations",
]


def write_full_results(results, n=4):
    """Every file that some collector reads, in a results folder `results` for
    n observations, with small known values; returns what tests compare with:
    {"theta": the hyperparameter mode, "x": the latent mode, "offset": the
    offset values, "stdev_pos", "stdev_neg", "eigenvalues", "eigenvectors"}."""
    results = Path(results)
    mark_ok(results)
    rng = np.random.default_rng(7)
    grid = np.linspace(-1.0, 1.0, 5)
    density = np.column_stack([grid, np.exp(-(grid**2))])

    # fixed effects, linear combinations (plain and derived), random and SPDE blocks
    for k, tag in enumerate(["(Intercept)", "x"], 1):
        effect_dir(
            results,
            f"fixed.effect{k:08d}",
            tag=tag,
            summary=[k, 0.5 * k, 0.1],
            quantiles=[[(0.025, 0.3 * k), (0.5, 0.5 * k), (0.975, 0.7 * k)]],
            mode=[[(0, 0.5 * k)]],
            marginals=[density],
        )
    effect_dir(
        results,
        "lincomb.all",
        names=["lincomb.lc1", "lincomb.lc2"],
        summary=[[1, 1.0, 0.1], [2, 2.0, 0.2]],
        marginals=[density, density],
        size=[2, 2, 2, 1, 1],
    )
    effect_dir(
        results,
        "lincomb.derived.all",
        names=["lincomb.d1", "lincomb.d2"],
        summary=[[2, 3.0, 0.3], [1, 4.0, 0.4]],
        size=[2, 2, 2, 1, 1],
    )
    for name, tag in (
        ("random.effect00000001", "idx"),
        ("spde2.blc1", "s2"),
        ("spde3.blc1", "s3"),
    ):
        effect_dir(
            results,
            name,
            tag=tag,
            model="iid",
            summary=np.column_stack(
                [np.arange(1, n + 1), rng.standard_normal(n), rng.random(n)]
            ),
            marginals=[density] * n,
            size=[n, n, n, 1, 1],
        )

    # linear predictor and fitted values
    summary = np.column_stack([np.arange(n), rng.standard_normal(n), rng.random(n)])
    for name in ("predictor", "predictor-user-scale"):
        effect_dir(
            results,
            name,
            summary=summary,
            size=[n, n, n, 1, 1],
            marginals=[density] * n,
        )

    # criteria
    write_float64s(
        results / "marginal-likelihood" / "marginal-likelihood.dat", [-10.5, -11.25]
    )
    records = np.column_stack([np.arange(n), rng.random(n)])
    for name in ("cpo", "pit", "failure"):
        write_indexed(results / "cpo" / f"{name}.dat", n, records)
    write_indexed(
        results / "po" / "po.dat",
        n,
        np.column_stack([np.arange(n), rng.random(n), 0.1 * rng.random(n)]),
    )
    write_float64s(
        results / "gcpo" / "gcpo.dat",
        gcpo_values(
            n,
            rng.random(n),
            rng.random(n),
            rng.random(n),
            rng.random(n),
            [([0, 1], [1.0, 0.5])] * n,
        ),
    )
    write_dic(
        results,
        [10.0, 8.0, 2.0, 12.0, 6.0, 5.0, 0.0, 7.0],
        deviance_e=rng.random(n),
        e_deviance=rng.random(n) + 1,
        deviance_e_sat=rng.random(n),
        e_deviance_sat=rng.random(n) + 1,
        sign=np.where(np.arange(n) % 2, 1.0, -1.0),
    )

    # hyperparameters on both scales
    for k, tag in enumerate(FULL_THETA_TAGS):
        hyperparameter_dir(
            results,
            f"hyperparameter 1 {k:06d}",
            tag=tag,
            mean_sd=(1.0 + k, 0.5),
            quantiles={0.025: 0.1, 0.5: 1.0, 0.975: 2.0},
            mode=0.9 + k,
            density=density,
        )
        hyperparameter_dir(
            results,
            f"hyperparameter 1 {k:06d} user-scale",
            tag=tag.replace("Log precision", "Precision"),
            mean_sd=(3.0 + k, 1.5),
            quantiles={0.025: 1.0, 0.5: 3.0, 0.975: 5.0},
            mode=2.5 + k,
            density=density,
        )

    # offsets, modes, version, joint table, cpu lines
    offset = np.linspace(0.0, 0.3, n)
    write_float64s(results / "totaloffset" / "totaloffset.dat", offset)
    theta = np.array([1.5, -0.25])
    x = rng.standard_normal(n + 2)
    write_float64s(results / ".theta_mode", np.r_[len(theta), theta])
    write_float64s(results / ".x_mode", np.r_[len(x), x])
    write_text(results / ".gitid", ["omba 1.2.3 abcdef", "second line"])
    write_text(results / "joint.dat", ["1.5 -0.25 -3.0 0.5", "1.4 -0.2 -3.5 0.5"])
    write_text(results / "cpu-intern", ["cpu 1", "cpu 2"])

    # misc folder with configurations, link functions beside it
    eigenvectors = np.array([[0.6, 0.8], [-0.8, 0.6]])
    stdev_pos, stdev_neg, eigenvalues = [1.1, 1.2], [0.9, 0.8], [4.0, 1.0]
    misc = misc_dir(
        results,
        theta_tags=FULL_THETA_TAGS,
        theta_from=["exp", "exp"],
        theta_to=["log", "log"],
        covariance=[[4.0, 2.0], [2.0, 9.0]],
        eigenvalues=eigenvalues,
        eigenvectors=eigenvectors,
        reordering=[1.0, 0.0, 2.0, 3.0],
        stdev_pos=stdev_pos,
        stdev_neg=stdev_neg,
        lincomb_cor=[[1.0, 0.5], [0.5, 1.0]],
        lincomb_cov=[[2.0, 0.5], [0.5, 3.0]],
        opt_directions=np.eye(2),
        mode_status=[0],
        nfunc=[42],
        log_posterior_mode=[-12.5],
        warnings=["a warning"],
        opt_trace=(2, [3, 4], [-12.0, -12.5], [[1.0, 0.0], [1.5, -0.25]]),
    )
    config_dir(
        misc,
        configs_fields(2, [0, 1, 0], [0, 1, 1], [{}, {}], ntheta=2),
        theta_tags=FULL_THETA_TAGS,
        tags=["idx"],
        starts=[0],
        lengths=[2],
    )
    write_links(results, ["identity"] * n, [0.0] * n)

    # pictures, graph, model matrix
    for name in (
        "precision-matrix.pbm",
        "precision-matrix-reordered.pbm",
        "precision-matrix_L.pbm",
    ):
        write_pbm(results / "Q" / name, np.eye(3, dtype=bool))
    write_text(results / "graph.dat", ["2", "1 1 2", "2 1 1"])
    model_matrix_dir(results, kavlet={"X.dat": np.ones((n, 2))})
    return {
        "theta": theta,
        "x": x,
        "offset": offset,
        "stdev_pos": stdev_pos,
        "stdev_neg": stdev_neg,
        "eigenvalues": eigenvalues,
        "eigenvectors": eigenvectors,
    }
