"""Kavlet and graph file writers, the gcpo block, the cgeneric data file, the
likelihood section, the linear-combination sections, a bym2 latent-field
section and a file copied into the data directory against plain
numpy/scipy/Python writers; then the copy into a FIFO that a `dd` process
drains, beside another Python thread that spins, against shutil.copyfileobj.

Quick sizes: a 1000x1000 dense matrix, a CSR matrix with 2.5e5 non-zeros,
a 150x150 lattice graph, 2e5 doubles and ints in a cgeneric file, a 2e5-row
response, 2000 linear combinations, a bym2 effect on a 10x10 lattice and a z
effect with a 2e4x500 sparse Z (10 non-zeros a row), a 64 MiB copy and an 8 MiB
copy into the FIFO; full sizes (--full): 2000x2000, 1e6, 300x300, 1e6, 1e6, 10^4
combinations (each of 20 entries of 50 indices), a 25x40 lattice (1000 nodes), a
1e5x500 Z, 256 MiB and 32 MiB. Everything runs on one thread but the bym2 prior
table, which both sides make with areaprior_phi on its worker threads
(TRAVEX_NUM_THREADS sets how many), and the FIFO copy's spinning thread and dd.

Run: .venv/bin/python benchmarks/bench_sections.py [--full | --smoke]
"""

import os
import re
import shutil
import struct
import tempfile
import time
import uuid
from array import array
from functools import partial

import numpy as np
import scipy.sparse as sp

from _harness import (
    alternating,
    busy_python_thread,
    header,
    median_time,
    peak_memory,
    report,
    report_memory,
    size,
    with_dd,
)
from travex import areaprior, sections


def plain_kavlet(obj, filename):
    """The same format from numpy/scipy: header with struct, payload with tofile."""
    with open(filename, "wb") as f:
        if sp.issparse(obj):
            coo = obj.tocoo()
            vt = 0 if np.issubdtype(coo.dtype, np.integer) else 1
            f.write(struct.pack("<9i", 8, 0, coo.nnz, *coo.shape, 1, vt, 0, 1))
            coo.row.astype("<i4").tofile(f)
            coo.col.astype("<i4").tofile(f)
            coo.data.astype("<i4" if vt == 0 else "<f8").tofile(f)
        else:
            a = np.asarray(obj)
            vt = 0 if np.issubdtype(a.dtype, np.integer) else 1
            f.write(struct.pack("<9i", 8, 0, a.size, *a.shape, 0, vt, 0, 1))
            np.ascontiguousarray(a.T, dtype="<i4" if vt == 0 else "<f8").tofile(f)


def plain_graph(W, filename):
    """A plain Python writer of the same records, from the COO entries."""
    coo = W.tocoo()
    n = W.shape[0]
    adj = {k: [] for k in range(1, n + 1)}
    for r, c, v in zip(coo.row.tolist(), coo.col.tolist(), coo.data.tolist()):
        if v != 0 and r != c:
            adj[r + 1].append(c + 1)
    out = [-1, n]
    for k in range(1, n + 1):
        seen = list(dict.fromkeys(adj[k]))
        out += [k, len(seen), *seen]
    with open(filename, "wb") as f:
        f.write(struct.pack(f"<{len(out)}i", *out))


def lattice(k, width=None):
    """Rook-neighbour k x width grid (k x k by default) as a CSR adjacency matrix."""
    width = k if width is None else width
    idx = np.arange(k * width).reshape(k, width)
    pairs = [
        (idx[:, :-1], idx[:, 1:]),
        (idx[:, 1:], idx[:, :-1]),
        (idx[:-1, :], idx[1:, :]),
        (idx[1:, :], idx[:-1, :]),
    ]
    rows = np.concatenate([a.ravel() for a, _ in pairs])
    cols = np.concatenate([b.ravel() for _, b in pairs])
    n = k * width
    return sp.csr_matrix((np.ones(rows.size), (rows, cols)), shape=(n, n))


def append(file, text):
    """Appends to a model file, opened for this text alone as the writers do."""
    with open(file, "a", encoding="utf-8") as f:
        f.write(text)


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def plain_gcpo(file, data_dir, gcpo):
    """The gcpo block written plainly: its lines, then the groups or friends file."""

    writeln = partial(append, file)

    def boolean(tag, val):
        if val is not None:
            writeln(f"{tag} = {1 if val else 0}\n")

    boolean("gcpo.enable", gcpo.get("enable", False))
    boolean("gcpo.verbose", gcpo.get("verbose", False))
    boolean("gcpo.correct.hyperpar", gcpo.get("correct.hyperpar", True))
    boolean("gcpo.remove.fixed", gcpo.get("remove.fixed", True))
    eps = float(gcpo.get("epsilon", 0.005))
    writeln(f"gcpo.epsilon = {eps if eps > 0 else 0.0}\n")
    diag = float(gcpo.get("prior.diagonal", 0.0001))
    writeln(f"gcpo.prior.diagonal = {diag if diag > 0 else 0.0}\n")
    label = sections.match_arg(
        str(gcpo.get("type.cv", "single")).strip(), ["single", "joint"]
    )
    writeln(f"gcpo.typecv = {0 if label.lower().startswith('single') else 1}\n")
    writeln(f"gcpo.strategy = {gcpo.get('strategy', 'posterior')}\n")

    def members(entry, out):
        if entry is not None and len(entry):
            out.update(v for v in map(int, entry) if v > 0)
        return [v - 1 for v in sorted(out)]

    def data_file(key, values):
        name = sections.omba_tempfile(tmpdir=data_dir)
        with open(name, "wb") as f:
            f.write(array("i", values).tobytes())
        writeln(f"{key} = {name.replace(data_dir, '$ombadatadir')}\n")

    if gcpo.get("groups") is not None:
        out = [0, 0]
        for k, entry in enumerate(gcpo["groups"], 1):
            group = members(entry, {k})
            out.append(len(group))
            out.extend(group)
        out[0], out[1] = k, len(out) - 2
        data_file("gcpo.groups", out)
        return
    levels = int(gcpo.get("num.level.sets", -1))
    writeln(f"gcpo.num.level.sets = {levels if levels > 0 else -1}\n")
    size = round(float(gcpo.get("size.max", 32)))
    writeln(f"gcpo.size.max = {size if size > 0 else -1}\n")
    if gcpo.get("friends") is not None:
        out = [0]
        for entry in gcpo["friends"]:
            friends = members(entry, set())
            out.append(len(friends))
            out.extend(friends)
        out[0] = len(gcpo["friends"])
        data_file("gcpo.friends", out)


def ours_gcpo(file, data_dir, gcpo):
    """The whole problem section, whose gcpo block is the work compared."""
    switches = dict.fromkeys(
        [
            "hyperpar",
            "return_marginals",
            "return_marginals_predictor",
            "dic",
            "cpo",
            "po",
            "mlik",
            "q",
            "graph",
            "config",
        ],
        False,
    )
    sections.omba_problem_section(
        file=file,
        data_dir=data_dir,
        result_dir=data_dir + "_results",
        gcpo=gcpo,
        quantiles=None,
        smtp=None,
        openmp_strategy=None,
        likelihood_info=None,
        internal_opt=None,
        save_memory=None,
        **switches,
    )


def gcpo_output(file, data_dir):
    """The gcpo lines of a model file (data-file names left out) and the data files' bytes."""
    lines, blobs = [], []
    with open(file, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(" = ")
            if key.startswith("gcpo."):
                if value.startswith("$ombadatadir"):
                    with open(value.replace("$ombadatadir", data_dir), "rb") as d:
                        blobs.append(d.read())
                    value = "<data file>"
                lines.append((key, value))
    return lines, blobs


def bench_gcpo(tmp):
    n = size(10_000, 100_000, 100)
    rng = np.random.default_rng(7)
    lists = rng.integers(1, n + 1, size=(n, 10)).tolist()

    for key in ("groups", "friends"):
        gcpo = {key: lists}
        runs = {}
        for name, fn in (("ours", ours_gcpo), ("plain", plain_gcpo)):
            folder = os.path.join(tmp, f"gcpo_{key}_{name}")
            os.mkdir(folder)
            file, data_dir = (
                os.path.join(folder, "Model.ini"),
                os.path.join(folder, "data"),
            )
            fn(file, data_dir, gcpo)
            runs[name] = (file, data_dir, fn)
        assert gcpo_output(*runs["ours"][:2]) == gcpo_output(*runs["plain"][:2]), key
        ours = median_time(lambda: ours_gcpo(*runs["ours"][:2], gcpo), repeat=5)
        plain = median_time(lambda: plain_gcpo(*runs["plain"][:2], gcpo), repeat=5)
        label = f"gcpo {key}: {n} entries of 10"
        report(label, ours, plain, target=5)


def plain_lincomb(file, data_dir, contr, lincomb):
    """The linear-combination sections written plainly: struct and file writes, the
    model file kept open for the whole call."""
    if lincomb is None:
        return
    fnm = sections.omba_tempfile(tmpdir=data_dir)
    numlen = len(str(len(lincomb)))
    prev_names = []
    with open(fnm, "wb") as fp, open(file, "a", encoding="utf-8") as mf:
        for i, (nm, lc) in enumerate(lincomb.items(), 1):
            secname = "lincomb." + (str(nm) if nm else format(i, f"0{numlen}d"))
            if secname in prev_names:
                raise ValueError(
                    f"Duplicated name [{secname}] in 'lincomb'; need unique names or ''."
                )
            prev_names.append(secname)
            mf.write(f"\n!{secname}!\n")
            mf.write("type = lincomb\n")
            mf.write(f"lincomb.order = {i}\n")
            mf.write(f"verbose = {1 if contr.get('verbose', False) else 0}\n")
            mf.write(f"file.offset = {fp.tell()}\n")
            fp.write(struct.pack("<i", len(lc)))
            for entry in lc:
                ((vname, spec),) = entry.items()
                idx = np.asarray(spec.get("idx", []), dtype=int).ravel()
                weight = np.asarray(spec.get("weight", []), dtype=np.float64).ravel()
                if idx.size == 0 and weight.size == 1:
                    idx = np.array([1])
                if idx.size == 0 or weight.size == 0:
                    raise ValueError(
                        f"lincomb {secname} has only zero entries; not allowed."
                    )
                if idx.size != weight.size:
                    raise ValueError("idx and weight length mismatch.")
                name = vname.encode("utf-8")
                fp.write(
                    struct.pack("<i", len(name))
                    + name
                    + b"\0"
                    + struct.pack("<i", idx.size)
                )
                fp.write(idx.astype("<i4").tobytes())
                fp.write(weight.astype("<f8").tobytes())
            mf.write(f"filename = {fnm.replace(data_dir, '$ombadatadir')}\n")
            mf.write("\n")


def lincomb_output(folder):
    """The model text with the data file's name left out, and the data file's bytes."""
    data_dir = os.path.join(folder, "data")
    (name,) = os.listdir(data_dir)
    with open(os.path.join(folder, "Model.ini"), encoding="utf-8") as f:
        text = f.read().replace(name, "<data file>")
    with open(os.path.join(data_dir, name), "rb") as f:
        return text, f.read()


def bench_lincomb(tmp):
    ncomb, nent, nidx = size(2_000, 10_000, 20), 20, 50
    rng = np.random.default_rng(11)
    lincomb = {
        f"lc{k}": [
            {
                f"v{j}": {
                    "idx": rng.integers(1, 10_000, nidx).tolist(),
                    "weight": rng.normal(size=nidx).tolist(),
                }
            }
            for j in range(nent)
        ]
        for k in range(ncomb)
    }

    def run(name, fn):
        # Each run writes a fresh model file and data folder.
        folder = os.path.join(tmp, f"lincomb_{name}")
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        fn(os.path.join(folder, "Model.ini"), os.path.join(folder, "data"), {}, lincomb)
        return folder

    ours_fn, plain_fn = sections.omba_lincomb_section, plain_lincomb
    assert lincomb_output(run("ours", ours_fn)) == lincomb_output(
        run("plain", plain_fn)
    )
    ours = median_time(lambda: run("ours", ours_fn), repeat=5)
    plain = median_time(lambda: run("plain", plain_fn), repeat=5)
    report(f"omba_lincomb_section {ncomb} x {nent} x {nidx}", ours, plain, target=5)


CGENERIC_BLOCKS = ("ints", "doubles", "characters", "matrices", "smatrices")


def plain_cgeneric(data, filename):
    """The cgeneric layout from numpy: counts and names with struct, values with tofile."""
    with open(filename, "wb") as f:

        def text(s):
            b = s.encode("utf-8")
            f.write(struct.pack("<i", len(b)))
            f.write(b)

        for key in CGENERIC_BLOCKS:
            block = data.get(key, {})
            f.write(struct.pack("<i", len(block)))
            for name, value in block.items():
                text(name)
                if key in ("ints", "doubles"):
                    a = np.asarray(value, dtype="<i4" if key == "ints" else "<f8")
                    f.write(struct.pack("<i", a.size))
                    a.tofile(f)
                elif key == "characters":
                    text(str(value))
                elif key == "matrices":
                    m = np.ascontiguousarray(value, dtype="<f8")
                    f.write(struct.pack("<2i", *m.shape))
                    m.tofile(f)
                else:
                    coo = value.tocoo()
                    f.write(struct.pack("<3i", *coo.shape, coo.nnz))
                    (coo.row + 1).astype("<i4").tofile(f)
                    (coo.col + 1).astype("<i4").tofile(f)
                    coo.data.astype("<f8").tofile(f)


def bench_cgeneric(tmp, rng):
    n = size(200_000, 1_000_000, 1000)
    data = {
        "ints": {"idx": rng.integers(-1000, 1000, n)},
        "doubles": {"y": rng.normal(size=n)},
        "characters": {"name": "response"},
    }
    ours_f, plain_f = os.path.join(tmp, "cg_ours"), os.path.join(tmp, "cg_plain")

    # Each call writes a file that does not exist yet, as a model's data files
    # are written under fresh names.
    def ours():
        if os.path.exists(ours_f):
            os.remove(ours_f)
        sections.omba_write_cgeneric_data(data, ours_f, "m")

    def plain():
        if os.path.exists(plain_f):
            os.remove(plain_f)
        plain_cgeneric(data, plain_f)

    ours()
    plain()
    assert same_file(ours_f, plain_f), "cgeneric"
    ours, plain = alternating(ours, plain, rounds=3)
    report(
        f"omba_write_cgeneric_data {n:,} doubles + ints",
        ours,
        plain,
        target=1 / 1.3,
        note=", 1/1.3",
    )


FILES = ("y.dat", "w.dat", "a.dat", "l.dat")


def fresh_name(data_dir, suffix=""):
    """A new data-file name of the form omba_tempfile gives; the folder is made."""
    os.makedirs(data_dir, exist_ok=True)
    stamp = int(time.time() * 1e6)
    return os.path.join(data_dir, f"omba_tmp_{stamp}_{uuid.uuid4().hex}{suffix}")


def in_data_dir(name, data_dir):
    """A data file's name as the model file gives it."""
    return "$ombadatadir" + name[len(data_dir) :]


def plain_cloglike_section(file, control, data_dir):
    """The cloglike likelihood section written plainly: the library copied, the data
    file written with numpy, the section's lines appended."""
    spec = control["cloglike"]["cloglike"]
    lib = fresh_name(data_dir, ".so")
    shutil.copy2(spec["shlib"], lib)
    data = fresh_name(data_dir)
    plain_cgeneric(spec["data"], data)
    lines = [
        "!OMBA.Data!",
        "type = data",
        "likelihood = cloglike",
        "filename = y.dat",
        "weights = w.dat",
        "attributes = a.dat",
        "lpscale = l.dat",
        "variant = 0",
        "quantile = -1.0",
        "link.model = default",
        "mix.use = 0",
        f"cloglike.shlib = {lib.replace(data_dir, '$ombadatadir')}",
        f"cloglike.model = {spec['model']}",
        f"cloglike.data = {data.replace(data_dir, '$ombadatadir')}",
    ]
    with open(file, "a", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n\n")


def run_folders(tmp, label):
    """{"ours": (model file, data dir), "plain": ...}, each in a new folder."""
    runs = {}
    for name in ("ours", "plain"):
        folder = os.path.join(tmp, f"{label}_{name}")
        os.mkdir(folder)
        runs[name] = (os.path.join(folder, "Model.ini"), os.path.join(folder, "data"))
    return runs


def section_output(file, data_dir):
    """The section text with data-file names left out, and the data files' bytes."""
    with open(file, encoding="utf-8") as f:
        text = f.read()
    blobs = []
    for name in re.findall(r"\$ombadatadir/(omba_tmp_\w+(?:\.so)?)", text):
        with open(os.path.join(data_dir, name), "rb") as d:
            blobs.append(d.read())
    return re.sub(r"omba_tmp_\w+", "<data file>", text), blobs


def bench_data_section(tmp, rng):
    n = size(200_000, 1_000_000, 1000)
    lib = os.path.join(tmp, "libmodel.so")
    with open(lib, "wb") as f:
        f.write(b"\x7fELF" + bytes(4096))
    control = {
        "cloglike": {
            "cloglike": {
                "shlib": lib,
                "model": "my_model",
                "data": {"doubles": {"y": rng.normal(size=n)}, "ints": {"n": [n]}},
            }
        }
    }
    runs = run_folders(tmp, "section")

    def ours():
        file, data_dir = runs["ours"]
        sections.omba_data_section(file, "cloglike", *FILES, control, data_dir=data_dir)

    def plain():
        plain_cloglike_section(runs["plain"][0], control, runs["plain"][1])

    ours()
    plain()
    assert section_output(*runs["ours"]) == section_output(*runs["plain"]), "section"
    t_ours, t_plain = median_time(ours), median_time(plain)
    report(
        f"omba_data_section cloglike, {n:,}-row response",
        t_ours,
        t_plain,
        target=1 / 1.3,
        note=", 1/1.3",
    )


BYM2_HYPER = [
    {
        "initial": 4,
        "fixed": False,
        "hyperid": 5001,
        "prior": "pc.prec",
        "param": [1, 0.01],
    },
    {
        "initial": -3,
        "fixed": False,
        "hyperid": 5002,
        "prior": "pc",
        "param": [0.5, 0.5],
    },
]


def bym2_spec(W):
    """A bym2 effect with new hyperparameter entries: both writers rewrite phi."""
    return {
        "id": "region",
        "model": "bym2",
        "graph": W,
        "hyper": [dict(h) for h in BYM2_HYPER],
    }


def no_group_lines():
    """The group block's keys and values for an effect without groups."""
    scale = int(bool(sections.omba_getOption("scale.model.default")))
    return (
        ("group.model", "iid"),
        ("group.cyclic", 0),
        ("group.scale.model", scale),
        ("group.adjust.for.con.comp", 1),
    )


def plain_bym2_section(file, spec, n, data_dir):
    """The bym2 latent-field section written plainly, one line per append, with the
    same areaprior_phi making the prior table of phi."""

    writeln = partial(append, file)

    def number(v):
        v = float(v)
        return str(int(v)) if v.is_integer() else repr(v)

    spec = dict(spec)
    spec.setdefault("constr", True)
    spec["diagonal"] = 1e-4 if spec["constr"] else 0.0
    hyper = spec["hyper"]
    phi = hyper[1]
    if str(phi.get("prior", "")).lower() == "pc":
        param = phi.get("param", [0.5, 0.5])
        u = float(param[0]) if len(param) > 0 else 0.5
        alpha = float(param[1]) if len(param) > 1 else 0.5
        graph = np.asarray(spec["graph"].toarray(), dtype=np.float64)
        table = sections.areaprior_phi(
            graph=graph,
            alpha=alpha,
            u=u,
            return_as_table=True,
            adjust_for_con_comp=True,
        )
        data = np.column_stack((table["theta"], table["logprior"]))
        name = fresh_name(data_dir)
        plain_kavlet(data, name)
        phi["prior"] = "table: " + in_data_dir(name, data_dir)
        phi["param"] = []
    writeln(f"!{spec['id']}!\n")
    for key, value in (
        ("dir", "res"),
        ("type", "ffield"),
        ("model", spec["model"]),
        ("covariates", "cov.dat"),
        ("diagonal", spec["diagonal"]),
        ("constraint", int(spec["constr"])),
        ("scale.model", 1),
        ("adjust.for.con.comp", 1),
    ):
        writeln(f"{key} = {value}\n")
    renamed = {"pc.prec": "pcprec"}
    for k, h in enumerate(hyper):
        writeln(f"initial{k} = {number(h['initial'])}\n")
        writeln(f"fixed{k} = {int(h['fixed'])}\n")
        writeln(f"hyperid{k} = {h['hyperid']}\n")
        writeln(f"prior{k} = {renamed.get(h['prior'], h['prior'])}\n")
        writeln(f"parameters{k} = {' '.join(number(p) for p in h['param'])}\n")
    graph = fresh_name(data_dir)
    plain_graph(spec["graph"], graph)
    for key, value in (
        ("n", n),
        ("nrep", 1),
        *no_group_lines(),
        ("graph", in_data_dir(graph, data_dir)),
        ("rankdef", 1),
        ("compute", 1),
        ("vb.correct", -1),
    ):
        writeln(f"{key} = {value}\n")
    writeln("\n")
    return spec


def bench_bym2_section(tmp):
    rows, cols = size((10, 10), (25, 40), (3, 4))
    W = lattice(rows, cols)
    n = rows * cols
    runs = run_folders(tmp, "bym2")

    def ours():
        file, data_dir = runs["ours"]
        if os.path.exists(file):
            os.remove(file)
        sections.omba_ffield_section(
            file,
            None,
            "cov.dat",
            None,
            2 * n,
            None,
            None,
            None,
            None,
            bym2_spec(W),
            "res",
            False,
            data_dir,
        )

    def plain():
        file, data_dir = runs["plain"]
        if os.path.exists(file):
            os.remove(file)
        plain_bym2_section(file, bym2_spec(W), 2 * n, data_dir)

    ours()
    plain()
    assert section_output(*runs["ours"]) == section_output(*runs["plain"]), "bym2"
    t_ours, t_plain = alternating(ours, plain, rounds=3, repeat=size(3, 1))
    report(
        f"omba_ffield_section bym2, {rows}x{cols} lattice (n={n})",
        t_ours,
        t_plain,
        target=0.95,
    )
    report_memory(f"  peak memory n={n}", peak_memory(ours), peak_memory(plain))


def plain_z_section(file, spec, n, data_dir):
    """The z latent-field section written plainly: the same block algebra in scipy,
    the two block matrices through the plain kavlet writer."""

    writeln = partial(append, file)

    def data_file(obj):
        name = fresh_name(data_dir)
        plain_kavlet(obj, name)
        return in_data_dir(name, data_dir)

    Z = spec["Z"].astype(np.float64)
    zn, zm = Z.shape
    prec = float(spec.get("precision", 1e8))
    tZ = Z.transpose().tocsr()
    top = sp.hstack([sp.eye(zn, format="csr"), -Z], format="csr")
    bot = sp.hstack([-tZ, tZ @ Z], format="csr")
    A = prec * sp.vstack([top, bot], format="csr")
    B = sp.vstack(
        [
            sp.hstack([sp.csr_matrix((zn, zn)), sp.csr_matrix((zn, zm))], format="csr"),
            sp.hstack(
                [sp.csr_matrix((zm, zn)), sp.eye(zm, format="csr")], format="csr"
            ),
        ],
        format="csr",
    )
    writeln(f"!{spec['id']}!\n")
    for key, value in (
        ("dir", "res"),
        ("type", "ffield"),
        ("model", "z"),
        ("covariates", "cov.dat"),
        ("diagonal", "0.0"),
        ("constraint", 0),
        ("n", n),
        ("nrep", 1),
        *no_group_lines(),
        ("z.n", zn),
        ("z.m", zm),
        ("z.Amatrix", data_file(A)),
        ("z.Bmatrix", data_file(B)),
        ("compute", 1),
        ("vb.correct", -1),
    ):
        writeln(f"{key} = {value}\n")
    writeln("\n")


def bench_z_section(tmp, rng):
    zn, zm, per_row = size(20_000, 100_000, 200), 500, 10
    cols = rng.integers(0, zm, size=(zn, per_row))
    Z = sp.csr_matrix(
        (
            rng.normal(size=zn * per_row),
            (np.repeat(np.arange(zn), per_row), cols.ravel()),
        ),
        shape=(zn, zm),
    )
    spec = {"id": "zfx", "model": "z", "Z": Z}
    runs = run_folders(tmp, "z")

    def ours():
        file, data_dir = runs["ours"]
        if os.path.exists(file):
            os.remove(file)
        sections.omba_ffield_section(
            file,
            None,
            "cov.dat",
            None,
            zn + zm,
            None,
            None,
            None,
            None,
            spec,
            "res",
            False,
            data_dir,
        )

    def plain():
        file, data_dir = runs["plain"]
        if os.path.exists(file):
            os.remove(file)
        plain_z_section(file, spec, zn + zm, data_dir)

    ours()
    plain()
    assert section_output(*runs["ours"]) == section_output(*runs["plain"]), "z"
    t_ours, t_plain = alternating(ours, plain, rounds=3, repeat=size(3, 1))
    report(
        f"omba_ffield_section z, {zn}x{zm} sparse Z ({Z.nnz:,} nnz)",
        t_ours,
        t_plain,
        target=0.95,
    )
    report_memory(f"  peak memory Z {zn}x{zm}", peak_memory(ours), peak_memory(plain))


def bench_copy_file(tmp):
    """A file copied into the data directory, against shutil.copy2 into a fresh
    name there; each copy is removed again inside the timed call, on both sides."""
    mib = size(64, 256, 1)
    source = os.path.join(tmp, "copied.bin")
    with open(source, "wb") as f:
        f.write(np.random.default_rng(7).bytes(mib << 20))
    data_dir = os.path.join(tmp, "copies")

    def copied():  # the path of a copy that the model file names
        return sections.omba_copy_file_for_section(source, data_dir).replace(
            "$ombadatadir", data_dir
        )

    def ours():
        os.remove(copied())

    def plain():
        name = fresh_name(data_dir)
        shutil.copy2(source, name)
        os.remove(name)

    name = copied()
    assert same_file(name, source), "copy"
    os.remove(name)
    report(
        f"omba_copy_file_for_section {mib} MiB", median_time(ours), median_time(plain)
    )
    os.remove(source)


def bench_copy_into_fifo(tmp):
    """A file copied into the data directory where omba_tempfile names a FIFO
    that a `dd` process drains, against shutil.copyfileobj into that FIFO;
    both beside another Python thread that spins."""
    mib = size(8, 32, 1)
    source = os.path.join(tmp, "sent.bin")
    with open(source, "wb") as f:
        f.write(np.random.default_rng(8).bytes(mib << 20))
    fifo = os.path.join(tmp, "fifo")
    os.mkfifo(fifo)
    data_dir = os.path.join(tmp, "sent")
    os.makedirs(data_dir)

    def plain():
        with open(source, "rb") as src, open(fifo, "wb") as dst:
            shutil.copyfileobj(src, dst)

    def ours():
        sections.omba_copy_file_for_section(source, data_dir)

    copy = os.path.join(tmp, "received.bin")
    named = sections.omba_tempfile
    sections.omba_tempfile = lambda tmpdir=None, suffix="": fifo
    try:
        with busy_python_thread():
            for fn in (ours, plain):
                with_dd(fn, f"if={fifo}", f"of={copy}")()
                assert same_file(copy, source), "copy into a FIFO"
            drain = (f"if={fifo}", "of=/dev/null")
            report(
                f"copy_file_for_section FIFO {mib} MiB, busy thread",
                median_time(with_dd(ours, *drain), repeat=5),
                median_time(with_dd(plain, *drain), repeat=5),
                target=3,
            )
    finally:
        sections.omba_tempfile = named


def main():
    with tempfile.TemporaryDirectory(prefix="bench_sections_") as tmp:
        run_all(tmp)


def run_all(tmp):
    rng = np.random.default_rng(42)
    ours_f, plain_f = os.path.join(tmp, "ours"), os.path.join(tmp, "plain")
    header(
        "sections",
        f"one thread; the bym2 prior table on "
        f"{areaprior._get_num_threads()} worker threads, ours and plain alike; "
        "the FIFO copy beside one more Python thread that spins, and dd",
    )

    k, m, nnz = (
        size(1000, 2000, 20),
        size(10000, 20000, 100),
        size(250_000, 1_000_000, 500),
    )
    cases = [
        (f"kavlet dense {k}x{k} float64", rng.normal(size=(k, k)), 1 / 1.3),
        (
            f"kavlet CSR {nnz:,} non-zeros",
            sp.random(m, m, density=nnz / m**2, format="csr", random_state=42),
            1 / 1.3,
        ),
    ]
    for label, obj, goal in cases:
        sections.omba_write_kavlet_file(obj, filename=ours_f)
        plain_kavlet(obj, plain_f)
        assert same_file(ours_f, plain_f), label
        ours = median_time(
            lambda: sections.omba_write_kavlet_file(obj, filename=ours_f)
        )
        plain = median_time(lambda: plain_kavlet(obj, plain_f))
        report(label, ours, plain, target=goal, note=", 1/1.3")

    side = size(150, 300, 10)
    W = lattice(side)
    sections.omba_write_graph(W, filename=ours_f)
    plain_graph(W, plain_f)
    assert same_file(ours_f, plain_f), "graph"
    ours = median_time(lambda: sections.omba_write_graph(W, filename=ours_f))
    plain = median_time(lambda: plain_graph(W, plain_f), repeat=5)
    report(f"omba_write_graph {side}x{side} lattice (CSR)", ours, plain, target=5)

    bench_gcpo(tmp)
    bench_cgeneric(tmp, rng)
    bench_data_section(tmp, rng)
    bench_lincomb(tmp)
    bench_bym2_section(tmp)
    bench_z_section(tmp, rng)
    bench_copy_file(tmp)
    bench_copy_into_fifo(tmp)


if __name__ == "__main__":
    main()
