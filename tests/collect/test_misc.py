"""The misc folder: covariance and correlation, eigen decomposition, reordering,
kavlet entries (sparse ones made dense), numeric files, configurations,
optimiser trace, link functions; damaged optional files give None, and the
debug lines."""

import warnings

import numpy as np
import pytest

from helpers.messages import wrong_type
from helpers.results_dict import MISC_KEYS
from helpers.results_dir import (
    config_dir,
    configs_fields,
    link_bytes,
    misc_dir,
    opt_trace_bytes,
    preopt_fields,
    sparse_kavlet,
    write_bytes,
    write_float64s,
    write_kavlet,
    write_links,
)
from travex import collect

NAN, INF = float("nan"), float("inf")


def _misc(results, **kwargs):
    got = collect._collect_misc(str(results), **kwargs)
    if got is not None:
        assert list(got)[:19] == MISC_KEYS
    return got


def _same(a, b):
    np.testing.assert_array_equal(np.asarray(a), np.asarray(b))


def test_no_misc_folder_gives_none(tmp_path, capsys):
    write_bytes(tmp_path / "other", b"")
    assert collect._collect_misc(str(tmp_path), debug=True) is None
    # the first line is printed before the folder is looked at, the last never
    assert capsys.readouterr().out == f"collect misc from {tmp_path / 'misc'}\n"


def test_debug_lines_around_the_folder(tmp_path, capsys):
    misc_dir(tmp_path)
    assert _misc(tmp_path, debug=1) == dict.fromkeys(MISC_KEYS)
    d = tmp_path / "misc"
    assert capsys.readouterr().out == (
        f"collect misc from {d}\ncollect misc from {d} ...done\n"
    )
    _misc(tmp_path)
    assert capsys.readouterr().out == ""


def test_every_entry_read(tmp_path):
    trace = (2, [3, 4, 5], [-9.0, -8.5, -8.25], np.arange(6.0).reshape(3, 2))
    misc = misc_dir(
        tmp_path,
        theta_tags=["t1", "t2"],
        theta_from=["f"],
        theta_to=["t"],
        covariance=[[4.0, 2.0], [2.0, 9.0]],
        eigenvalues=[0.5, 0.25],
        eigenvectors=[[1.0, 2.0], [3.0, 4.0]],
        reordering=[2.0, 0.0, 1.9],
        stdev_pos=[1.1, 1.2],
        stdev_neg=[0.9, 0.8],
        lincomb_cor=np.eye(2),
        lincomb_cov=2 * np.eye(2),
        opt_directions=[[1.0, 2.0]],
        mode_status=[0, 1],
        nfunc=[42],
        log_posterior_mode=[-12.5, 3.0],
        warnings=["w1", "", "w2"],
        opt_trace=trace,
    )
    config_dir(misc, configs_fields(1, [0], [0], [{}]))
    got = _misc(tmp_path)
    assert list(got) == MISC_KEYS
    _same(got["cov.intern"], [[4, 2], [2, 9]])
    np.testing.assert_allclose(got["cor.intern"], [[1, 1 / 3], [1 / 3, 1]], rtol=1e-15)
    _same(got["cov.intern.eigenvalues"], [0.5, 0.25])
    _same(got["cov.intern.eigenvectors"], [[1, 2], [3, 4]])
    assert got["reordering"].dtype == np.int32
    _same(got["reordering"], [2, 0, 1])
    assert got["theta.tags"] == ["t1", "t2"]
    assert got["from.theta"] == ["f"] and got["to.theta"] == ["t"]
    assert (
        got["log.posterior.mode"] == -12.5 and type(got["log.posterior.mode"]) is float
    )
    _same(got["stdev.corr.positive"], [[1.1], [1.2]])
    _same(got["stdev.corr.negative"], [[0.9], [0.8]])
    _same(got["lincomb.derived.correlation.matrix"], np.eye(2))
    _same(got["lincomb.derived.covariance.matrix"], 2 * np.eye(2))
    _same(got["opt.directions"], [[1, 2]])
    _same(got["mode.status"], [0, 1])
    _same(got["nfunc"], [42])
    assert got["warnings"] == ["w1", "", "w2"]
    assert list(got["opt.trace"]) == ["f", "nfunc", "theta"]
    _same(got["opt.trace"]["f"], trace[2])
    assert got["opt.trace"]["nfunc"].dtype == np.int32
    _same(got["opt.trace"]["nfunc"], trace[1])
    _same(got["opt.trace"]["theta"], trace[3])
    assert got["configs"][".preopt"] is False and got["configs"]["nconfig"] == 1


# ---- covariance, correlation and eigen files -----------------------------------------


def test_zero_variance_gives_no_error_and_a_unit_diagonal(tmp_path):
    misc_dir(tmp_path, covariance=[[0.0, 1.0, 0.0], [1.0, 4.0, 1.0], [0.0, 1.0, 9.0]])
    with warnings.catch_warnings():
        # the reciprocal square roots warn of nothing; the products may warn
        # of the NaN they make
        warnings.simplefilter("ignore", RuntimeWarning)
        got = _misc(tmp_path)
    cor = got["cor.intern"]
    _same(np.diag(cor), [1, 1, 1])
    off = ~np.eye(3, dtype=bool)
    assert (
        not np.isfinite(cor[0][off[0]]).any()
        and not np.isfinite(cor[:, 0][off[:, 0]]).any()
    )
    assert cor[1, 2] == cor[2, 1] == 1 / 6


@pytest.mark.parametrize(
    "values, cov",
    [
        pytest.param([0.0], np.zeros((0, 0)), id="zero-dimension"),
        pytest.param([2.9, 1, 0, 0, 1], np.eye(2), id="dimension-truncated"),
        pytest.param([3.0] + [1.0] * 8, None, id="too-few-values"),
        pytest.param([1.0, 1.0, 2.0], None, id="too-many-values"),
        pytest.param([NAN, 1.0], None, id="dimension-nan"),
        pytest.param([INF, 1.0], None, id="dimension-infinite"),
        pytest.param([-1.0, 1.0], None, id="dimension-negative"),
        pytest.param([], None, id="empty-file"),
    ],
)
def test_covariance_shapes(tmp_path, values, cov):
    misc_dir(tmp_path)
    write_float64s(tmp_path / "misc" / "covmat-hyper-internal.dat", values)
    write_float64s(tmp_path / "misc" / "covmat-eigenvectors.dat", values)
    got = _misc(tmp_path)
    if cov is None:
        assert got["cov.intern"] is None and got["cor.intern"] is None
        assert got["cov.intern.eigenvectors"] is None
    else:
        _same(got["cov.intern"], cov)
        _same(got["cor.intern"], np.eye(len(cov)))
        _same(got["cov.intern.eigenvectors"], cov)


@pytest.mark.parametrize(
    "values, expected",
    [
        pytest.param([2, 0.5, 0.25], [0.5, 0.25], id="n-values"),
        pytest.param([2, 0.5], None, id="too-few"),
        pytest.param([0], [], id="none"),
        pytest.param([NAN], None, id="dimension-nan"),
    ],
)
def test_eigenvalues(tmp_path, values, expected):
    misc_dir(tmp_path)
    write_float64s(tmp_path / "misc" / "covmat-eigenvalues.dat", values)
    got = _misc(tmp_path)["cov.intern.eigenvalues"]
    if expected is None:
        assert got is None
    else:
        assert got.dtype == np.float64 and got.ndim == 1
        _same(got, expected)


@pytest.mark.parametrize(
    "values",
    [
        pytest.param([1.0, NAN], id="nan"),
        pytest.param([1.0, 2.0**31], id="beyond-int32"),
        pytest.param([-INF], id="infinite"),
    ],
)
def test_reordering_that_is_no_int32_gives_none(tmp_path, values):
    misc_dir(tmp_path, reordering=values)
    assert _misc(tmp_path)["reordering"] is None


def test_reordering_counted_and_empty(tmp_path):
    misc_dir(tmp_path, raw={"reordering.dat": b""})
    got = _misc(tmp_path)["reordering"]
    assert got.dtype == np.int32 and got.size == 0


# ---- kavlet entries ------------------------------------------------------------------

KAVLET_ENTRIES = [
    ("stdev_corr_pos.dat", "stdev.corr.positive"),
    ("stdev_corr_neg.dat", "stdev.corr.negative"),
    ("lincomb_derived_correlation_matrix.dat", "lincomb.derived.correlation.matrix"),
    ("lincomb_derived_covariance_matrix.dat", "lincomb.derived.covariance.matrix"),
    ("opt_directions.dat", "opt.directions"),
]


def test_sparse_kavlet_entries_are_stored_dense(tmp_path, has_scipy):
    misc = misc_dir(tmp_path)
    for file, _ in KAVLET_ENTRIES:
        # a repeated position adds up, as in the sparse matrix's dense form
        sparse_kavlet(misc / file, (3, 2), [0, 2, 2], [1, 0, 0], [1.5, 2.0, 0.25])
    got = _misc(tmp_path)
    for _, key in KAVLET_ENTRIES:
        assert type(got[key]) is np.ndarray and got[key].dtype == np.float64, key
        _same(got[key], [[0, 1.5], [0, 0], [2.25, 0]])


@pytest.mark.parametrize(
    "rows, cols, shape",
    [
        pytest.param([0, 3], [0, 0], (3, 1), id="row-outside"),
        pytest.param([0], [-1], (3, 1), id="negative-column"),
        pytest.param([0], [0], (2**20, 2**20), id="dense-form-too-large"),
    ],
)
def test_sparse_kavlet_that_cannot_be_dense_gives_none(
    tmp_path, has_scipy, rows, cols, shape
):
    misc = misc_dir(tmp_path)
    sparse_kavlet(misc / "stdev_corr_pos.dat", shape, rows, cols, [1.0] * len(rows))
    assert _misc(tmp_path)["stdev.corr.positive"] is None


def test_dense_integer_kavlet_kept_as_read(tmp_path):
    misc = misc_dir(tmp_path)
    write_kavlet(misc / "opt_directions.dat", 2, 1, integer=True, values=[3, 4])
    got = _misc(tmp_path)["opt.directions"]
    assert got.dtype == np.int32
    _same(got, [[3], [4]])


def test_damaged_kavlet_gives_none(tmp_path):
    misc = misc_dir(tmp_path)
    write_bytes(misc / "stdev_corr_neg.dat", b"\x08\0\0\0garbage")
    assert _misc(tmp_path)["stdev.corr.negative"] is None


# ---- numeric files -------------------------------------------------------------------


@pytest.mark.parametrize(
    "data, expected",
    [
        pytest.param(b" -12.5 \n", -12.5, id="text"),
        pytest.param(np.array([-3.25, 1.0]).tobytes(), -3.25, id="float64"),
        pytest.param(b"", None, id="empty"),
        pytest.param(b"  \n", None, id="blank"),
    ],
)
def test_log_posterior_mode(tmp_path, data, expected):
    misc_dir(tmp_path, raw={"log-posterior-mode.dat": data})
    assert _misc(tmp_path)["log.posterior.mode"] == expected


# ---- configurations ------------------------------------------------------------------


def _preopt(misc):
    config_dir(
        misc, preopt_fields({"n": 1}, [0], [0], [0], [0], [{}]), sub="config_preopt"
    )


def test_preoptimisation_configs_when_alone(tmp_path):
    _preopt(misc_dir(tmp_path))
    assert _misc(tmp_path)["configs"][".preopt"] is True


def test_ordinary_configs_win_and_both_are_read(tmp_path, monkeypatch):
    misc = misc_dir(tmp_path)
    _preopt(misc)
    config_dir(misc, configs_fields(1, [0], [0], [{}]))
    calls = []
    for name in ("_collect_misc_configs", "_collect_misc_configs_preopt"):
        real = getattr(collect, name)
        monkeypatch.setattr(
            collect,
            name,
            lambda d, real=real, name=name: calls.append((name, d)) or real(d),
        )
    assert _misc(tmp_path)["configs"][".preopt"] is False
    assert calls == [
        ("_collect_misc_configs", str(misc)),
        ("_collect_misc_configs_preopt", str(misc)),
    ]


# ---- optimiser trace -----------------------------------------------------------------


def test_opt_trace_rows_per_iteration(tmp_path):
    theta = [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]
    misc_dir(tmp_path, opt_trace=(2, [1, 2, 3], [0.1, 0.2, 0.3], theta))
    got = _misc(tmp_path)["opt.trace"]
    assert got["theta"].shape == (3, 2)
    _same(got["theta"][1], [3.0, 4.0])


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(
            lambda p: write_bytes(
                p, opt_trace_bytes(2, [1, 2, 3], [0.1] * 3, np.zeros(6))[:-1]
            ),
            id="one-byte-short",
        ),
        pytest.param(lambda p: write_bytes(p, b"\1\0"), id="header-short"),
        pytest.param(lambda p: p.mkdir(), id="folder"),
        pytest.param(lambda p: None, id="missing"),
    ],
)
def test_opt_trace_unreadable_gives_none(tmp_path, make):
    make(misc_dir(tmp_path) / "opt-trace.dat")
    assert _misc(tmp_path)["opt.trace"] is None


def test_opt_trace_pipe_gives_none_without_blocking(tmp_path):
    import os

    os.mkfifo(misc_dir(tmp_path) / "opt-trace.dat")
    assert _misc(tmp_path)["opt.trace"] is None


def test_opt_trace_without_iterations(tmp_path):
    misc_dir(tmp_path, opt_trace=(3, [], [], []))
    got = _misc(tmp_path)["opt.trace"]
    assert (
        got["f"].size == 0 and got["nfunc"].size == 0 and got["theta"].shape == (0, 3)
    )


# ---- link functions ------------------------------------------------------------------


def test_link_functions_one_based_with_nan_kept(tmp_path):
    misc_dir(tmp_path)
    write_links(tmp_path, ["a", "b", "c"], [0.0, NAN, 2.0])
    got = _misc(tmp_path)
    assert list(got) == MISC_KEYS + ["linkfunctions", "family"]
    assert list(got["linkfunctions"]) == ["names", "link"]
    assert got["linkfunctions"]["names"] == ["a", "b", "c"]
    _same(got["family"], [1.0, NAN, 3.0])
    assert got["family"] is got["linkfunctions"]["link"]


def test_link_functions_empty_vector(tmp_path):
    misc_dir(tmp_path)
    write_links(tmp_path, [], [])
    got = _misc(tmp_path)
    assert got["linkfunctions"]["names"] == [] and got["family"].size == 0


@pytest.mark.parametrize(
    "names, make",
    [
        pytest.param(
            None, lambda p: write_bytes(p, link_bytes([1.0])), id="names-missing"
        ),
        pytest.param(["a"], lambda p: None, id="link-missing"),
        pytest.param(
            ["a"], lambda p: write_bytes(p, link_bytes([1.0, 2.0], count=3)), id="short"
        ),
        pytest.param(
            ["a"],
            lambda p: write_bytes(p, link_bytes([1.0], count=-1)),
            id="negative-count",
        ),
        pytest.param(["a"], lambda p: write_bytes(p, b"\1\0"), id="header-short"),
        pytest.param(["a"], lambda p: p.mkdir(), id="folder"),
    ],
)
def test_link_functions_absent_without_both_files(tmp_path, names, make):
    misc_dir(tmp_path)
    write_links(tmp_path, names)
    make(tmp_path / "linkfunctions.link")
    assert list(_misc(tmp_path)) == MISC_KEYS


def test_links_read_through_the_bound_reader(tmp_path, monkeypatch):
    misc_dir(tmp_path)
    write_links(tmp_path, ["a"], [4.0])
    sizes = []
    real = collect._read_bytes
    monkeypatch.setattr(
        collect, "_read_bytes", lambda f, n: sizes.append(n) or real(f, n)
    )
    _same(_misc(tmp_path)["family"], [5.0])
    assert sizes == [4, 8]


# ---- declared types ------------------------------------------------------------------


def test_results_dir_must_be_str(tmp_path):
    with pytest.raises(TypeError) as e:
        collect._collect_misc(tmp_path)
    assert str(e.value) == (wrong_type("results_dir", "str", "PosixPath"))
