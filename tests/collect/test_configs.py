"""The posterior configurations of misc/config and misc/config_preopt: the
layouts read back exactly, with scipy and without; files cut at every field
boundary; lying counts; the trailing flag words of the pre-optimisation
records; the R string reader; random files against a small reference reader
written from the layouts."""

import io
import math
import os
import struct
import tracemalloc

import numpy as np
import pandas as pd
import pytest
import scipy.sparse
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from helpers.messages import wrong_type
from helpers.properties import edge_int32s, same_result
from helpers.result_references import read_configs, read_preopt
from helpers.results_dir import (
    config_dir,
    configs_fields,
    join_fields,
    preopt_fields,
    r_string,
    write_bytes,
    write_kavlet,
)
from travex import collect

PROPERTY = settings(
    max_examples=150,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture],
)


def _use_named_readers(mp):
    """Replaces `_read_float64s` by a plain wrapper: the readers then take every
    field through the named raw readers instead of the file itself."""
    read = collect._read_float64s
    mp.setattr(collect, "_read_float64s", lambda f, count: read(f, count))


@pytest.fixture(params=["direct", "named"])
def reader_mode(request, monkeypatch):
    if request.param == "named":
        _use_named_readers(monkeypatch)
    return request.param


def _configs(misc):
    return collect._collect_misc_configs(str(misc))


def _preopt(misc):
    return collect._collect_misc_configs_preopt(str(misc))


def _triplets(m):
    """(rows, cols, data, shape) of a coordinate matrix or a triplet dict."""
    if isinstance(m, dict):
        assert list(m) == ["rows", "cols", "data", "shape"]
        return m["rows"], m["cols"], m["data"], tuple(m["shape"])
    assert isinstance(m, scipy.sparse.coo_matrix)
    return m.row, m.col, m.data, m.shape


def _assert_matrix(m, rows, cols, data, n, has_scipy):
    assert isinstance(m, dict) is not has_scipy
    got = _triplets(m)
    assert got[0].tolist() == rows and got[1].tolist() == cols
    assert got[2].tolist() == data and got[3] == (n, n)
    assert got[0].dtype == got[1].dtype == np.int32 and got[2].dtype == np.float64


# ---- R strings -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "data, text, position",
    [
        pytest.param(b"\x03\x00\x00\x00abcdef", "abc", 7, id="three-bytes"),
        pytest.param(b"\x00\x00\x00\x00abc", "", 4, id="count-zero"),
        pytest.param(b"\xfe\xff\xff\xffabc", "", 4, id="count-negative"),
        pytest.param(b"", "", 0, id="at-the-end"),
        pytest.param(b"\x03\x00", "", 2, id="count-cut-short"),
        pytest.param(b"\x02\x00\x00\x00\xffa", "\ufffda", 6, id="undecodable-replaced"),
        pytest.param(r_string("\u00e9t\u00e9"), "\u00e9t\u00e9", 9, id="utf-8"),
    ],
)
def test_r_string(data, text, position):
    f = io.BytesIO(data)
    assert collect._read_r_string(f) == text
    assert f.tell() == position


def test_r_string_cut_short_raises():
    with pytest.raises(EOFError, match="^Unexpected EOF$"):
        collect._read_r_string(io.BytesIO(b"\x05\x00\x00\x00abc"))


# ---- config/configs.dat --------------------------------------------------------------

# Pattern of a 3 x 3 matrix: the diagonal and one entry (2, 0) stored once.
I3, J3 = [0, 1, 2, 2], [0, 1, 2, 0]


def _config_record(k, n=3, nz=4, ntheta=2):
    base = 10.0 * (k + 1)
    return {
        "log.posterior": [-3.0, -5.0][k],
        "log.posterior.orig": [-10.0, -7.0][k],
        "theta": base + np.arange(ntheta),
        "mean": base + np.arange(n),
        "improved.mean": base + 0.5 + np.arange(n),
        "skewness": -np.arange(n) - k,
        "offsets": np.full(n, 100.0),
        "Q": base + np.arange(nz) / 2,
        "Precinv": -base - np.arange(nz),
        "Qprior.diag": np.arange(n) * 3.0 + k,
    }


def _write_example(misc, **texts):
    records = [_config_record(0), _config_record(1)]
    fields = configs_fields(
        3,
        I3,
        J3,
        records,
        ntheta=2,
        constr=([[1.0, 1.0, 1.0], [0.0, 2.0, -1.0]], [0.0, 4.0]),
    )
    texts = {
        "theta_tags": ["a", "b"],
        "tags": ["x", "y"],
        "starts": ["0", "5"],
        "lengths": ["5", "2.9"],
        **texts,
    }
    config_dir(misc, fields, **texts)
    return fields, records


def test_configs_read_back(tmp_path, has_scipy, reader_mode):
    _, records = _write_example(tmp_path)
    got = _configs(tmp_path)
    assert list(got) == [
        ".preopt",
        "n",
        "nz",
        "ntheta",
        "i",
        "j",
        "nconfig",
        "constr",
        "contents",
        "max.log.posterior",
        "config",
    ]
    assert got[".preopt"] is False
    assert (got["n"], got["nz"], got["ntheta"], got["nconfig"]) == (3, 4, 2, 2)
    assert got["i"].dtype == np.int32 and got["i"].tolist() == I3
    assert got["j"].tolist() == J3
    assert list(got["constr"]) == ["nc", "A", "e"] and got["constr"]["nc"] == 2
    np.testing.assert_array_equal(got["constr"]["A"], [[1, 1, 1], [0, 2, -1]])
    assert got["constr"]["e"].tolist() == [0.0, 4.0]
    assert got["contents"] == {"tag": ["x", "y"], "start": [1, 6], "length": [5, 2]}
    assert list(got["contents"]) == ["tag", "start", "length"]
    assert got["max.log.posterior"] == -7.0

    for rec, stored, lp in zip(got["config"], records, [(0.0, -3.0), (-2.0, 0.0)]):
        assert list(rec) == [
            ".preopt",
            "theta",
            "log.posterior",
            "log.posterior.orig",
            "mean",
            "improved.mean",
            "skewness",
            "Q",
            "Precinv",
            "Qprior.diag",
        ]
        assert rec[".preopt"] is False
        assert (rec["log.posterior"], rec["log.posterior.orig"]) == lp
        pd.testing.assert_series_equal(
            rec["theta"], pd.Series(stored["theta"], index=["a", "b"])
        )
        for key, expected in (
            ("mean", stored["mean"] + 100),
            ("improved.mean", stored["improved.mean"] + 100),
            ("skewness", stored["skewness"]),
            ("Qprior.diag", stored["Qprior.diag"]),
        ):
            assert rec[key].dtype == np.float64
            np.testing.assert_array_equal(rec[key], expected)
        for key in ("Q", "Precinv"):
            values = list(stored[key])
            _assert_matrix(
                rec[key], I3 + [0], J3 + [2], values + [values[3]], 3, has_scipy
            )


def test_missing_file_gives_none_whatever_else_is_there(tmp_path):
    folder = config_dir(
        tmp_path, b"", theta_tags=["a"], tags=["x"], starts=["0"], lengths=["1"]
    )
    (folder / "configs.dat").unlink()
    assert _configs(tmp_path) is None
    assert _configs(tmp_path / "nowhere") is None


@pytest.mark.parametrize("kind", ["folder", "pipe"])
def test_configs_file_that_is_no_regular_file(tmp_path, kind):
    # A pipe with no writer would block the open; its counts could never be
    # checked against an end.
    for sub, read in (("config", _configs), ("config_preopt", _preopt)):
        path = tmp_path / sub / "configs.dat"
        path.parent.mkdir()
        path.mkdir() if kind == "folder" else os.mkfifo(path)
        assert read(tmp_path) is None


@pytest.mark.parametrize("nconfig", [0, -1])
def test_no_records(tmp_path, nconfig):
    config_dir(tmp_path, configs_fields(2, [0], [1], [], nconfig=nconfig))
    got = _configs(tmp_path)
    assert got["nconfig"] == nconfig and got["config"] == []
    assert got["max.log.posterior"] is None and got["constr"] is None
    assert got["contents"] == {"tag": [], "start": [], "length": []}


@pytest.mark.parametrize(
    "ntheta, tags, expected",
    [
        pytest.param(0, ["a"], None, id="no-theta"),
        pytest.param(2, ["a"], "array", id="fewer-tags"),
        pytest.param(2, None, "array", id="no-tag-file"),
        pytest.param(2, ["a", "b"], "series", id="one-tag-each"),
    ],
)
def test_theta_forms(tmp_path, ntheta, tags, expected):
    record = {"theta": [1.5, 2.5][:ntheta]}
    config_dir(
        tmp_path, configs_fields(1, [0], [0], [record], ntheta=ntheta), theta_tags=tags
    )
    theta = _configs(tmp_path)["config"][0]["theta"]
    if expected is None:
        assert theta is None
    elif expected == "array":
        assert isinstance(theta, np.ndarray) and theta.tolist() == [1.5, 2.5]
    else:
        assert theta.to_dict() == {"a": 1.5, "b": 2.5}


def test_one_record_normalises_to_zero(tmp_path):
    config_dir(
        tmp_path,
        configs_fields(
            1, [0], [0], [{"log.posterior": 4.5, "log.posterior.orig": -2.25}]
        ),
    )
    got = _configs(tmp_path)
    rec = got["config"][0]
    assert (rec["log.posterior"], rec["log.posterior.orig"]) == (0.0, 0.0)
    assert got["max.log.posterior"] == -2.25


def test_diagonal_pattern_is_not_mirrored(tmp_path, has_scipy):
    config_dir(
        tmp_path, configs_fields(3, [0, 1, 2], [0, 1, 2], [{"Q": [1.0, 2.0, 3.0]}])
    )
    got = _configs(tmp_path)
    q = got["config"][0]["Q"]
    _assert_matrix(q, [0, 1, 2], [0, 1, 2], [1.0, 2.0, 3.0], 3, has_scipy)
    if has_scipy:  # the stored index arrays themselves
        assert q.row is got["i"] and q.col is got["j"]


@pytest.mark.parametrize(
    "lines, ok",
    [
        pytest.param(
            {"starts": ["0", " 2.7 ", "-0.5"]}, {"start": [1, 3, 1]}, id="starts"
        ),
        pytest.param({"lengths": ["4.9", "1e2"]}, {"length": [4, 100]}, id="lengths"),
        pytest.param({"starts": ["0", ""]}, None, id="empty-line"),
        pytest.param({"lengths": ["five"]}, None, id="word"),
        pytest.param({"lengths": ["nan"]}, None, id="nan"),
        pytest.param({"starts": ["inf"]}, None, id="infinity"),
    ],
)
def test_contents_numbers(tmp_path, lines, ok):
    config_dir(tmp_path, configs_fields(1, [0], [0], []), **lines)
    got = _configs(tmp_path)
    if ok is None:
        assert got is None
    else:
        assert {k: got["contents"][k] for k in ok} == ok


def test_index_outside_the_matrix(tmp_path, has_scipy):
    config_dir(tmp_path, configs_fields(2, [0, 2], [0, 0], [{"Q": [1.0, 2.0]}]))
    got = _configs(tmp_path)
    if has_scipy:
        assert got is None  # scipy refuses it
    else:
        assert got["config"][0]["Q"]["rows"].tolist() == [0, 2, 0]


@pytest.mark.parametrize(
    "n, expected",
    [
        pytest.param(-1, None, id="minus-one"),
        pytest.param(-3, None, id="negative-n"),
        pytest.param(0, (2, 0), id="zero-n"),
    ],
)
def test_constraints_of_a_degenerate_field(tmp_path, n, expected):
    # Two constraints, no coefficients (nc times n is not positive), two values e.
    config_dir(
        tmp_path, configs_fields(n, [], [], [], constr=2) + [("e", b"\x00" * 16)]
    )
    got = _configs(tmp_path)
    if expected is None:
        assert got is None
    else:
        assert got["constr"]["A"].shape == expected


def _boundaries(fields):
    """Byte offsets of every field boundary before the end."""
    ends, at = [], 0
    for _, data in fields:
        ends.append(at)
        at += len(data)
    return sorted(set(ends)), at


def test_configs_cut_anywhere_give_none(tmp_path, reader_mode):
    fields, _ = _write_example(tmp_path)
    data = join_fields(fields)
    starts, total = _boundaries(fields)
    assert total == len(data)
    path = tmp_path / "config" / "configs.dat"
    for cut in sorted(set(starts + [s - 1 for s in starts if s > 0] + [total - 1])):
        write_bytes(path, data[:cut])
        assert _configs(tmp_path) is None, cut
    write_bytes(path, data + b"trailing bytes are never read")
    assert _configs(tmp_path)["nconfig"] == 2


def test_more_records_declared_than_present(tmp_path):
    fields, _ = _write_example(tmp_path)
    fields[3] = ("nconfig", struct.pack("<i", 3))
    config_dir(tmp_path, fields)
    assert _configs(tmp_path) is None


# ---- lying counts --------------------------------------------------------------------

BIG = 2**31 - 1


def _preopt_with(header, record):
    return join_fields(preopt_fields(header, [], [], [], [], [record]))


# (folder, file, readable): counts far beyond what the files hold.
LYING = [
    pytest.param(
        "config",
        join_fields(configs_fields(1, [0], [0], []))[:4] + struct.pack("<ii", BIG, 0),
        False,
        id="nz",
    ),
    pytest.param(
        "config",
        join_fields(configs_fields(2**28, [], [], [], nconfig=BIG)),
        False,
        id="records-of-n",
    ),
    pytest.param(
        "config",
        join_fields(configs_fields(BIG, [], [], [], nconfig=0)),
        True,
        id="n-without-records",
    ),
    pytest.param(
        "config",
        join_fields(configs_fields(4, [], [], [], constr=BIG)),
        False,
        id="constraints",
    ),
    pytest.param(
        "config_preopt",
        join_fields(preopt_fields({"n": 2**28}, [], [], [], [], [], nconfig=BIG)),
        False,
        id="preopt-records",
    ),
    pytest.param(
        "config_preopt",
        _preopt_with({"Npred": BIG}, {"have_arg": 1.0}) + b"\x00" * 64,
        False,
        id="argument-strings",
    ),
    pytest.param(
        "config_preopt",
        _preopt_with({"Npred": BIG}, {"flags": [1.0, 0.0]}),
        False,
        id="cpo-block",
    ),
    pytest.param(
        "config_preopt",
        _preopt_with({"Npred": BIG}, {"have_arg": 0.0, "have_ll": 1.0}),
        False,
        id="likelihood-block",
    ),
]


@pytest.mark.parametrize("sub, data, readable", LYING)
def test_lying_counts_allocate_nothing_the_file_lacks(
    tmp_path, reader_mode, sub, data, readable
):
    config_dir(tmp_path, data, sub=sub)
    read = _configs if sub == "config" else _preopt
    tracemalloc.start()
    try:
        got = read(tmp_path)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert (got is not None) is readable
    assert peak < 2**20


def test_interrupts_are_not_swallowed(tmp_path, monkeypatch):
    _write_example(tmp_path)

    def interrupted(path):
        raise KeyboardInterrupt

    monkeypatch.setattr(collect, "_read_lines", interrupted)
    with pytest.raises(KeyboardInterrupt):
        _configs(tmp_path)


def test_d_must_be_a_str(tmp_path):
    for read in (collect._collect_misc_configs, collect._collect_misc_configs_preopt):
        with pytest.raises(TypeError) as e:
            read(tmp_path)
        assert str(e.value) == wrong_type("d", "str", "PosixPath")


# ---- config_preopt/configs.dat -------------------------------------------------------

HEADER = {
    "lite": 1,
    "mpred": 1,
    "npred": 2,
    "mnpred": 3,
    "Npred": 2,
    "n": 2,
    "ntheta": 1,
}
OFFSETS = [10.0, 20.0, 30.0]


def _preopt_record(k, *, tail=True):
    rec = {
        "log.posterior": [1.0, 3.0][k],
        "log.posterior.orig": [5.0, 4.0][k],
        "theta": [0.5 + k],
        "mean": [1.0 + k, 2.0],
        "improved.mean": [3.0, 4.0 + k],
        "Q": [1.0, 2.5],
        "Precinv": [-1.0, -2.5 - k],
        "Qprior": [7.0 + k],
        "flags": [0.5, 0.0],
        "cpodens": np.arange(6.0) + k,
    }
    if tail:
        rec.update(
            {
                "have_arg": 1.0,
                "arg.str": ["ab", "\u00e9"],
                "have_ll": 1.0,
                "ll.info": [np.nan, 1, 2, 3, 4, 5],
                "have_lpred": 2.0,
                "lpred.mean": [1.0, 2.0, np.nan],
                "lpred.var": [4.0, 5.0, 6.0],
            }
        )
    return rec


def _write_preopt(misc, records, header=HEADER, **texts):
    # Pattern (0, 0), (0, 1) of Q and Precinv; (1, 0) of Qprior.
    fields = preopt_fields(header, [0, 0], [0, 1], [1], [0], records, offsets=OFFSETS)
    config_dir(misc, fields, sub="config_preopt", **texts)
    return fields


PREOPT_KEYS = [
    ".preopt",
    "lite",
    "mpred",
    "npred",
    "mnpred",
    "Npred",
    "n",
    "nz",
    "prior_nz",
    "ntheta",
    "i",
    "j",
    "iprior",
    "jprior",
    "nconfig",
    "constr",
    "offsets",
    "contents",
    "A",
    "pA",
    "max.log.posterior",
    "config",
]
RECORD_KEYS = [
    "theta",
    "log.posterior",
    "log.posterior.orig",
    "mean",
    "improved.mean",
    "Q",
    "Precinv",
    "Qprior",
    "cpodens.moments",
    "gcpodens.moments",
    "arg.str",
    "ll.info",
    "APredictor",
    "Predictor",
]


def test_preopt_read_back(tmp_path, has_scipy, reader_mode):
    _write_preopt(
        tmp_path,
        [_preopt_record(0), _preopt_record(1, tail=False)],
        theta_tags=["t"],
        tags=["x"],
        starts=["0"],
        lengths=["2"],
    )
    got = _preopt(tmp_path)
    assert list(got) == PREOPT_KEYS
    assert got[".preopt"] is True and got["lite"] is True
    assert [got[k] for k in PREOPT_KEYS[2:10]] == [1, 2, 3, 2, 2, 2, 1, 1]
    assert [got[k].tolist() for k in ("i", "j", "iprior", "jprior")] == [
        [0, 0],
        [0, 1],
        [1],
        [0],
    ]
    assert got["nconfig"] == 2 and got["constr"] is None
    assert got["offsets"].tolist() == OFFSETS
    assert got["contents"] == {"tag": ["x"], "start": [1], "length": [2]}
    assert got["A"] is None and got["pA"].shape == (0, 0)
    assert got["max.log.posterior"] == 5.0

    first, last = got["config"]
    for rec in (first, last):
        assert list(rec) == RECORD_KEYS
        assert ".preopt" not in rec
    assert (first["log.posterior"], first["log.posterior.orig"]) == (-2.0, 0.0)
    assert (last["log.posterior"], last["log.posterior.orig"]) == (0.0, -1.0)
    assert first["theta"].to_dict() == {"t": 0.5}
    assert first["mean"].tolist() == [1.0, 2.0]  # as stored, no offsets
    assert last["improved.mean"].tolist() == [3.0, 5.0]
    _assert_matrix(first["Q"], [0, 0, 1], [0, 1, 0], [1.0, 2.5, 2.5], 2, has_scipy)
    _assert_matrix(
        last["Precinv"], [0, 0, 1], [0, 1, 0], [-1.0, -3.5, -3.5], 2, has_scipy
    )
    _assert_matrix(last["Qprior"], [1, 0], [0, 1], [8.0, 8.0], 2, has_scipy)

    np.testing.assert_array_equal(
        first["cpodens.moments"], np.arange(6.0).reshape(2, 3)
    )
    assert first["gcpodens.moments"].shape == (0, 3)
    assert first["arg.str"] == ["ab", "\u00e9"]
    np.testing.assert_array_equal(first["ll.info"], [[np.nan, 1, 2], [3, 4, 5]])
    np.testing.assert_array_equal(first["APredictor"], [[11.0, 4.0]])
    np.testing.assert_array_equal(first["Predictor"], [[22.0, 5.0], [np.nan, 6.0]])
    # The last record ends after its cpo block: its tail is absent.
    assert last["arg.str"] is None and last["ll.info"] is None
    assert last["APredictor"].shape == last["Predictor"].shape == (0, 2)


@pytest.mark.parametrize(
    "flags, expected",
    [
        pytest.param(
            {"have_arg": 0.5, "have_ll": np.nan, "have_lpred": np.inf},
            (None, None, 0),
            id="truncated-nan-inf-are-zero",
        ),
        pytest.param(
            {
                "have_arg": 0.0,
                "have_ll": 1.0,
                "ll.info": np.arange(6.0),
                "have_lpred": -3.0,
            },
            (None, (2, 3), 0),
            id="ll-only",
        ),
        pytest.param(
            {"have_arg": 1.0, "arg.str": [b"\x00\x00\x00\x00", "z"]},
            (["", "z"], None, 0),
            id="empty-string-then-end",
        ),
    ],
)
def test_preopt_flag_words(tmp_path, flags, expected):
    rec = _preopt_record(0, tail=False)
    rec.update(flags)
    _write_preopt(tmp_path, [rec])
    got = _preopt(tmp_path)["config"][0]
    args, ll, lpred_rows = expected
    assert got["arg.str"] == args
    assert (got["ll.info"] is None) if ll is None else (got["ll.info"].shape == ll)
    assert got["Predictor"].shape == (lpred_rows, 2)


def test_preopt_predictor_without_a_part(tmp_path):
    rec = _preopt_record(0)
    rec["lpred.mean"], rec["lpred.var"] = [1.0, 2.0, 3.0], [4.0, 5.0, 6.0]
    _write_preopt(tmp_path, [rec], header={**HEADER, "mpred": 0})
    got = _preopt(tmp_path)["config"][0]
    assert got["APredictor"].shape == (0, 2)
    np.testing.assert_array_equal(got["Predictor"], [[11.0, 4.0], [22.0, 5.0]])


def test_preopt_predictor_longer_than_its_block(tmp_path):
    _write_preopt(tmp_path, [_preopt_record(0)], header={**HEADER, "npred": 3})
    assert _preopt(tmp_path) is None


@pytest.mark.parametrize(
    "files, pa_shape",
    [
        pytest.param({}, {True: (0, 0), False: (0, 0)}, id="neither"),
        pytest.param(
            {"A.dat": (5, 3, {"values": np.arange(15.0)})},
            {True: (0, 5), False: (0, 5)},
            id="dense-A",
        ),
        # The triplet dict that stands for a sparse A without scipy has no shape.
        pytest.param(
            {
                "A.dat": (
                    4,
                    3,
                    {"dense": False, "values": [1.0], "rows": [0], "cols": [0]},
                )
            },
            {True: (0, 4), False: (0, 0)},
            id="sparse-A",
        ),
        pytest.param(
            {
                "A.dat": (5, 3, {"values": np.arange(15.0)}),
                "pA.dat": (1, 1, {"values": [1.0]}),
            },
            {True: (1, 1), False: (1, 1)},
            id="both",
        ),
        pytest.param({"pA.dat": None}, {True: None, False: None}, id="unreadable-pA"),
    ],
)
def test_preopt_matrix_files(tmp_path, has_scipy, files, pa_shape):
    _write_preopt(tmp_path, [])
    folder = tmp_path / "config_preopt"
    for name, parts in files.items():
        if parts is None:
            write_bytes(folder / name, b"broken")
        else:
            write_kavlet(folder / name, parts[0], parts[1], **parts[2])
    got = _preopt(tmp_path)
    if "A.dat" in files:
        assert got["A"] is not None
    expected = pa_shape[has_scipy]
    assert got["pA"] is None if expected is None else got["pA"].shape == expected


def _allowed_preopt_ends(fields):
    """Byte offsets where a pre-optimisation file may end: right before a
    trailing flag word of its last record, and its end."""
    last = max(int(name.split("[")[1][:-1]) for name, _ in fields if "[" in name)
    ends, at = set(), 0
    for name, data in fields:
        if name.startswith("have_") and name.endswith(f"[{last}]"):
            ends.add(at)
        at += len(data)
    return ends | {at}


def test_preopt_cut_anywhere_else_gives_none(tmp_path, reader_mode):
    fields = _write_preopt(tmp_path, [_preopt_record(1), _preopt_record(0)])
    data = join_fields(fields)
    starts, total = _boundaries(fields)
    allowed = _allowed_preopt_ends(fields)
    path = tmp_path / "config_preopt" / "configs.dat"
    names = [name for name, _ in fields]
    arg_start = sum(len(d) for _, d in fields[: names.index("arg.str[1]")])
    cuts = (
        set(starts)
        | {s - 1 for s in starts if s > 0}
        | {total - 1}
        # a flag word cut short
        | {a + 4 for a in allowed if a < total}
        # inside the argument strings: before and inside the second count word
        | {arg_start + len(r_string("ab")), arg_start + len(r_string("ab")) + 2}
    )
    for cut in sorted(cuts | allowed):
        write_bytes(path, data[:cut])
        got = _preopt(tmp_path)
        if cut in allowed:
            assert got is not None and len(got["config"]) == 2, cut
        else:
            assert got is None, cut


# ---- random files against a reference reader -----------------------------------------


_numbers = st.sampled_from(["0", "3", "2.5", "-1.5", "1e3"] * 4 + ["x", ""])


@st.composite
def configuration_folders(draw, preopt):
    """Small random configuration files, mostly well formed, then perhaps
    broken: lying counts, indices outside the matrix, cut or extended."""
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    n = draw(st.sampled_from([1, 2, 3] * 3 + [0, -1]))
    ntheta = draw(st.integers(-1, 2))
    top = max(n, 1)

    def pattern():
        nz = draw(st.integers(0, 4)) if n > 0 else draw(st.sampled_from([0, 0, 0, 1]))
        return [rng.integers(0, top, nz) for _ in range(2)]

    def values(count):
        v = rng.standard_normal(max(count, 0)) * 4
        v[rng.random(v.size) < 0.1] = np.nan
        return v

    (i, j), (ip, jp) = pattern(), pattern()
    if draw(st.integers(0, 9)) == 0 and len(i):
        i[0] = draw(st.sampled_from([-1, top]))
    nrec = draw(st.integers(0, 3))
    nconfig = draw(st.sampled_from([None] * 3) | edge_int32s(nrec))
    nc = draw(st.integers(0, 2))
    constr = nc
    if nc and n >= 0:
        constr = (values(nc * n).reshape(nc, n), values(nc))
    npred_rows = draw(st.integers(0, 2))
    mpred, npred = draw(st.integers(-1, 2)), draw(st.integers(-1, 2))
    # Mostly a predictor block long enough for both parts.
    mnpred = max(mpred, 0) + max(npred, 0) + draw(st.sampled_from([0, 0, 0, 1, -1]))
    header = {
        "mpred": mpred,
        "npred": npred,
        "mnpred": mnpred,
        "Npred": npred_rows,
        "n": n,
        "ntheta": ntheta,
        "lite": draw(st.integers(-1, 2)),
    }
    records = []
    for _ in range(nrec):
        rec = {
            name: values(size)
            for name, size in (
                ("log.posterior", 1),
                ("log.posterior.orig", 1),
                ("theta", ntheta),
                ("mean", n),
                ("improved.mean", n),
                ("skewness", n),
                ("offsets", n),
                ("Q", len(i)),
                ("Precinv", len(i)),
                ("Qprior.diag", n),
                ("Qprior", len(ip)),
            )
        }
        if preopt:
            pick = st.sampled_from([0.0, 0.5, 1.0, -1.0, np.nan])
            flags = [draw(pick) for _ in range(2)]
            rec["flags"] = flags
            for key, flag in zip(("cpodens", "gcpodens"), flags):
                if flag > 0:
                    rec[key] = values(3 * npred_rows)
            for flag, blocks in (
                ("have_arg", {"arg.str": None}),
                ("have_ll", {"ll.info": 3 * npred_rows}),
                (
                    "have_lpred",
                    {"lpred.mean": header["mnpred"], "lpred.var": header["mnpred"]},
                ),
            ):
                if draw(st.integers(0, 4)) == 0:
                    break  # the record ends here
                rec[flag] = v = draw(
                    st.sampled_from(
                        [1.0, 2.0, 1.0, 2.0, 0.0, 0.9, -1.0, np.nan, np.inf]
                    )
                )
                if not (math.isfinite(v) and int(v) > 0):
                    continue
                for key, size in blocks.items():
                    rec[key] = (
                        values(size)
                        if size is not None
                        else [
                            draw(st.binary(max_size=3)).decode("latin-1")
                            for _ in range(npred_rows)
                        ]
                    )
        records.append(rec)
    if preopt:
        fields = preopt_fields(
            header,
            i,
            j,
            ip,
            jp,
            records,
            nconfig=nconfig,
            constr=constr,
            offsets=values(header["mnpred"]),
        )
    else:
        fields = configs_fields(
            n, i, j, records, ntheta=ntheta, nconfig=nconfig, constr=constr
        )
    data = join_fields(fields)
    if draw(st.integers(0, 4)) == 0:  # a header count that lies
        words = np.frombuffer(data, "<i4", 9 if preopt else 3).copy()
        k = draw(st.integers(0, words.size - 1))
        words[k] = draw(edge_int32s(int(words[k])))
        data = words.tobytes() + data[words.nbytes :]
    if draw(st.integers(0, 5)) == 0:
        data = data[: draw(st.integers(0, len(data)))]
    data += draw(st.binary(max_size=10)) if draw(st.integers(0, 4)) == 0 else b""
    texts = {}
    for key in ("theta_tags", "tags", "starts", "lengths"):
        if draw(st.booleans()):
            pick = _numbers if key in ("starts", "lengths") else st.sampled_from("abc")
            texts[key] = draw(st.lists(pick, max_size=3))
    return data, texts


@pytest.mark.parametrize("preopt", [False, True], ids=["config", "config_preopt"])
@PROPERTY
@given(data=st.data())
def test_agrees_with_the_reference_reader(tmp_path_factory, preopt, data):
    content, texts = data.draw(configuration_folders(preopt))
    has_scipy = data.draw(st.booleans(), label="has_scipy")
    named = data.draw(st.booleans(), label="named readers")
    misc = tmp_path_factory.mktemp("misc")
    sub = "config_preopt" if preopt else "config"
    config_dir(misc, content, sub=sub, **texts)
    reference = read_preopt if preopt else read_configs
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(collect, "_HAS_SCIPY", has_scipy)
        if named:
            _use_named_readers(mp)
        got = (_preopt if preopt else _configs)(misc)
    same_result(got, reference(content, texts, has_scipy))
