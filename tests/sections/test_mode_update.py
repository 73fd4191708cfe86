"""The mode and update sections: a previous fit's mode and covariance carried into a
new model file, with their counted vector and kavlet data files."""

import os
import stat
import struct

import numpy as np
import pytest

from helpers.decoders import read_kavlet
from helpers.gcpo_files import read_counted_vector
from helpers.messages import line_break, no_path, wrong_type
from helpers.model_file import assert_model_text
from helpers.results_dict import misc_dict, results_dict
from helpers.section_lines import data_file
from helpers.subproc import run_python
from travex import sections

pytestmark = pytest.mark.usefixtures("names")

NAN, INF = float("nan"), float("inf")


def mode(env, args):
    return sections.omba_mode_section(env.file, args, env.data_dir)


def update(env, contr):
    return sections.omba_update_section(env.file, env.data_dir, contr)


def mode_lines(*data_lines, restart="1", fixed="0"):
    return [
        "!OMBA.Control.Mode!",
        "type = mode",
        *data_lines,
        f"restart = {restart}",
        f"fixed = {fixed}",
        "",
    ]


# ---- mode section ---------------------------------------------------------------


@pytest.mark.parametrize(
    "args",
    [
        pytest.param({}, id="empty"),
        pytest.param(
            {"result": None, "theta": None, "x": None, "restart": False, "fixed": True},
            id="all-None",
        ),
    ],
)
def test_mode_without_values_writes_nothing(env, args):
    before = dict(args)
    assert mode(env, args) is None
    assert not env.model.exists()
    assert env.data_files() is None
    assert args == before


def test_mode_golden_section_from_block_and_result(env):
    previous = results_dict(theta=[9.0, 9.0], x=[0.5, NAN, INF, -INF], misc=None)
    args = {"theta": "1, 2\t3", "result": previous}
    mode(env, args)
    assert_model_text(
        env.model, mode_lines("theta = $ombadatadir/f1", "x = $ombadatadir/f2")
    )
    # The block's own theta wins; x comes from the result, non-finite values as 0.0.
    assert env.data_file(env.value("theta")).read_bytes() == struct.pack(
        "<i3d", 3, 1, 2, 3
    )
    assert env.data_file(env.value("x")).read_bytes() == struct.pack(
        "<i4d", 4, 0.5, 0, 0, 0
    )
    assert args["theta"] == "1, 2\t3"
    assert args["x"] is previous["mode"]["x"]
    assert not np.isfinite(previous["mode"]["x"][1:]).any()  # the result is unchanged


@pytest.mark.parametrize(
    "theta, stored",
    [
        pytest.param(" 1,2 ,, 3 ", [1, 2, 3], id="text-separators"),
        pytest.param(" \t ", [], id="text-blank"),
        pytest.param("1.5", [1.5], id="text-single"),
        pytest.param([1.5], [1.5], id="list-single"),
        pytest.param((1, -2), [1.0, -2.0], id="tuple-ints"),
        pytest.param(np.array([[1, 2], [3, 4]]), [1, 2, 3, 4], id="matrix-row-major"),
        pytest.param(
            np.array([[1.0, 2.0], [3.0, 4.0]]).T, [1, 3, 2, 4], id="transposed"
        ),
        pytest.param([1.0, NAN, INF, -INF], [1, 0, 0, 0], id="non-finite-as-zero"),
        pytest.param(np.array([], dtype=float), [], id="empty-array"),
    ],
)
def test_counted_vector_files(env, theta, stored):
    mode(env, {"theta": theta})
    path = env.data_file(env.value("theta"))
    assert list(read_counted_vector(path)) == stored
    assert path.stat().st_size == 4 + 8 * len(stored)


@pytest.mark.parametrize(
    "switches, restart, fixed",
    [
        pytest.param({}, "1", "0", id="defaults"),
        pytest.param({"fixed": True}, "0", "1", id="fixed-overrides-restart"),
        pytest.param({"restart": None}, "0", "0", id="restart-None"),
        pytest.param({"restart": 0, "fixed": "yes"}, "0", "1", id="by-truth"),
        pytest.param({"restart": [1], "fixed": None}, "1", "0", id="fixed-None"),
    ],
)
def test_mode_switches(env, switches, restart, fixed):
    mode(env, {"x": [1.0], **switches})
    assert_model_text(
        env.model, mode_lines("x = $ombadatadir/f1", restart=restart, fixed=fixed)
    )


@pytest.mark.parametrize(
    "result",
    [
        pytest.param({}, id="result-without-mode"),
        pytest.param({"mode": {}}, id="mode-without-values"),
        pytest.param("no/such/file", id="path-naming-nothing"),
        pytest.param(".", id="path-naming-a-folder"),
        pytest.param(42, id="other-value"),
    ],
)
def test_result_without_values_gives_the_bare_section(env, result):
    args = {"result": result}
    mode(env, args)
    assert_model_text(env.model, mode_lines())
    assert env.data_files() is None
    if isinstance(result, dict):
        assert args == {"result": result, "theta": None, "x": None}
    else:
        assert args == {"result": result}


def test_result_from_collect_with_none_entries(env):
    # Both vectors as the collector reads them, its misc folder absent.
    previous = results_dict(theta=[0.25], x=np.arange(3.0), misc=None)
    args = {"result": previous, "theta": None}
    mode(env, args)
    assert list(read_counted_vector(env.data_file(env.value("theta")))) == [0.25]
    assert list(read_counted_vector(env.data_file(env.value("x")))) == [0.0, 1.0, 2.0]
    assert args["theta"] is previous["mode"]["theta"]


def test_real_names_and_a_short_data_dir(env, tmp_path, monkeypatch):
    # The data folder's name also occurs inside the file names ("omba_..."):
    # only the leading folder becomes "$ombadatadir".
    monkeypatch.undo()
    monkeypatch.chdir(tmp_path)
    sections.omba_mode_section("model.ini", {"theta": [1.0]}, "a")
    assert os.listdir(tmp_path / "a") == [data_file(env.value("theta"), "a").name]


@pytest.mark.parametrize(
    "args, error, message, last_line",
    [
        pytest.param(
            {"result": "model.ini"},
            NotImplementedError,
            "Reading state from a file is not implemented in Python version.",
            "type = mode",
            id="result-names-a-file",
        ),
        pytest.param(
            {"theta": "1\n2"},
            ValueError,
            "could not convert string to float: '1\\n2'",
            "type = mode",
            id="line-break-is-no-separator",
        ),
        pytest.param(
            {"theta": 1.5},
            ValueError,
            "omba_text2vector: unsupported input type.",
            "type = mode",
            id="bare-number",
        ),
        pytest.param(
            {"theta": [1.0], "x": "a"},
            ValueError,
            "could not convert string to float: 'a'",
            "theta = $ombadatadir/f1",
            id="x-after-theta",
        ),
        pytest.param(
            {"result": {"mode": []}},
            AttributeError,
            "'list' object has no attribute 'get'",
            "type = mode",
            id="mode-not-a-mapping",
        ),
    ],
)
def test_mode_failures_leave_the_lines_before(env, args, error, message, last_line):
    with pytest.raises(error) as e:
        mode(env, args)
    assert str(e.value) == message
    assert env.last_line() == last_line


# ---- the whole-file writer behind the counted vector files ------------------------


def test_existing_target_is_replaced_whole_keeping_its_permissions(env, monkeypatch):
    target = env.tmp / "given"
    target.write_bytes(b"x" * 100)
    target.chmod(0o640)
    monkeypatch.setattr(
        sections, "omba_tempfile", lambda tmpdir=None, suffix="": str(target)
    )
    mode(env, {"theta": [2.0]})
    assert target.read_bytes() == struct.pack("<id", 1, 2.0)
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    assert sorted(os.listdir(env.tmp)) == ["given", "model.ini"]


def test_link_target_is_written_through(env, monkeypatch):
    real = env.tmp / "real"
    real.write_bytes(b"old")
    link = env.tmp / "link"
    link.symlink_to(real)
    monkeypatch.setattr(
        sections, "omba_tempfile", lambda tmpdir=None, suffix="": str(link)
    )
    mode(env, {"theta": [2.0]})
    assert link.is_symlink()
    assert real.read_bytes() == struct.pack("<id", 1, 2.0)


def test_failed_write_keeps_the_old_file_and_leaves_no_partial_one(env):
    # A file-size limit makes the write fail half-way.
    target = env.tmp / "given"
    target.write_bytes(b"old content")
    proc = run_python(
        f"""
        from travex import sections
        sections.omba_tempfile = lambda tmpdir=None, suffix="": {str(target)!r}
        try:
            sections.omba_mode_section({env.file!r}, {{"theta": [1.0] * 1000}},
                                       {env.data_dir!r})
        except OSError as e:
            print(type(e).__name__, e.errno == __import__("errno").EFBIG, e.filename)
        """,
        file_size_limit=4096,
    )
    assert proc.stdout.split() == ["OSError", "True", str(target)]
    assert target.read_bytes() == b"old content"
    assert sorted(os.listdir(env.tmp)) == ["given", "model.ini"]


# ---- update section ---------------------------------------------------------------


@pytest.mark.parametrize(
    "contr",
    [
        pytest.param({}, id="no-result"),
        pytest.param({"result": None}, id="result-None"),
        pytest.param({"result": {}}, id="result-without-mode"),
        pytest.param({"result": results_dict(theta=[])}, id="collect-empty-theta"),
        pytest.param({"result": {"mode": {"theta": None}}}, id="theta-None"),
    ],
)
def test_update_without_theta_writes_nothing(env, contr):
    assert update(env, contr) is None
    assert not env.model.exists()
    assert env.data_files() is None


UPDATE_LINES = ["!OMBA.update!", "type = update", "filename = $ombadatadir/f1", ""]


def update_values(env):
    head, values = read_kavlet(env.data_file(env.value("filename")))
    assert (head["datatype"], head["valuetype"], head["ncol"]) == (0, 1, 1)
    return values[:, 0].tolist()


def test_update_golden_section_and_file(env):
    misc = misc_dict(
        {
            "stdev.corr.positive": np.array([[1.1], [1.2]]),  # read from a kavlet file
            "stdev.corr.negative": [0.9, 0.8],
            "cov.intern.eigenvalues": np.array([4.0, 0.0]),
            "cov.intern.eigenvectors": np.array([[1.0, 2.0], [3.0, 4.0]]),
            "theta.tags": ["a", "b"],
        }
    )
    contr = {"result": results_dict(theta=[0.5, -1.0], misc=misc)}
    update(env, contr)
    assert_model_text(env.model, UPDATE_LINES)
    assert update_values(env) == [
        2,
        0.5,
        -1.0,
        1.1,
        1.2,
        0.9,
        0.8,
        0.5,
        1e16,
        1,
        3,
        2,
        4,
    ]
    assert env.data_files() == ["f1"]


@pytest.mark.parametrize(
    "result, values",
    [
        pytest.param(
            results_dict(theta=[1.0, 2.0, 3.0], misc=None),
            [3, 1, 2, 3],
            id="collect-no-misc",
        ),
        pytest.param({"mode": {"theta": (7,)}}, [1, 7], id="no-misc-key"),
        pytest.param(
            results_dict(theta=[1.0], misc=misc_dict()),
            [1, 1],
            id="collect-misc-all-None",
        ),
        pytest.param(
            {
                "mode": {"theta": [1.0]},
                "misc": {"stdev.corr.negative": None, "cov.intern.eigenvalues": [0.25]},
            },
            [1, 1, 2.0],
            id="None-entry-absent",
        ),
        # Noise below zero gives the entry of an exact zero, not NaN.
        pytest.param(
            {
                "mode": {"theta": [1.0]},
                "misc": {"cov.intern.eigenvalues": [-1e-20, 0.0, -3.0]},
            },
            [1, 1, 1e16, 1e16, 1e16],
            id="negative-eigenvalues-clamped",
        ),
        pytest.param(
            {
                "mode": {"theta": np.array([[1.0, 2.0]])},
                "misc": {"cov.intern.eigenvectors": [[1, 2, 3], [4, 5, 6]]},
            },
            [2, 1, 2, 1, 4, 2, 5, 3, 6],
            id="nested-list-by-column",
        ),
        pytest.param(
            {"mode": {"theta": [1.0]}, "misc": {"cov.intern.eigenvectors": (5.0, 6.0)}},
            [1, 1, 5, 6],
            id="vector-eigenvectors",
        ),
    ],
)
def test_update_file_values(env, result, values):
    update(env, {"result": result})
    assert_model_text(env.model, UPDATE_LINES)
    assert update_values(env) == values


def test_update_changes_nothing_given(env):
    result = {
        "mode": {"theta": [1.0]},
        "misc": {"cov.intern.eigenvalues": np.array([-1.0])},
    }
    update(env, {"result": result})
    assert result["misc"]["cov.intern.eigenvalues"].tolist() == [-1.0]


@pytest.mark.parametrize(
    "result, error, message, written",
    [
        pytest.param(
            "r",
            AttributeError,
            "'str' object has no attribute 'get'",
            False,
            id="result-not-a-mapping",
        ),
        pytest.param(
            {"mode": [1.0]},
            AttributeError,
            "'list' object has no attribute 'get'",
            False,
            id="mode-not-a-mapping",
        ),
        pytest.param(
            {"mode": {"theta": ["a"]}},
            ValueError,
            "could not convert string to float: 'a'",
            False,
            id="theta-not-numbers",
        ),
        pytest.param(
            {"mode": {"theta": [1.0]}, "misc": []},
            AttributeError,
            "'list' object has no attribute 'get'",
            True,
            id="misc-not-a-mapping",
        ),
        pytest.param(
            {"mode": {"theta": [1.0]}, "misc": {"stdev.corr.positive": [[1], [2, 3]]}},
            ValueError,
            "setting an array element with a sequence. The requested "
            "array has an inhomogeneous shape after 1 dimensions. The detected shape "
            "was (2,) + inhomogeneous part.",
            True,
            id="ragged-entry",
        ),
    ],
)
def test_update_failures(env, result, error, message, written):
    with pytest.raises(error) as e:
        update(env, {"result": result})
    assert str(e.value) == message
    assert env.text() == ("!OMBA.update!\ntype = update\n" if written else "")


# ---- argument types ---------------------------------------------------------------


class _Dict(dict):
    pass


@pytest.mark.parametrize(
    "call, name, expected, value",
    [
        pytest.param(
            lambda e, v: sections.omba_mode_section(v, {}, e.data_dir),
            "file",
            "str",
            None,
            id="mode-file",
        ),
        pytest.param(
            lambda e, v: sections.omba_mode_section(e.file, v, e.data_dir),
            "args",
            "dict",
            _Dict(theta=[1.0]),
            id="mode-args-subclass",
        ),
        pytest.param(
            lambda e, v: sections.omba_mode_section(e.file, {"x": [1.0]}, v),
            "data_dir",
            "str",
            b"d",
            id="mode-data-dir",
        ),
        pytest.param(
            lambda e, v: sections.omba_update_section(e.file, v, {}),
            "data_dir",
            "str",
            None,
            id="update-data-dir",
        ),
        pytest.param(
            lambda e, v: sections.omba_update_section(e.file, e.data_dir, v),
            "contr",
            "dict",
            None,
            id="update-contr",
        ),
    ],
)
def test_argument_types(env, call, name, expected, value):
    with pytest.raises(TypeError) as e:
        call(env, value)
    assert str(e.value) == wrong_type(name, expected, type(value).__name__)
    assert not env.model.exists()


# ---- data-file names that cannot be written as a key line ---------------------------


@pytest.mark.parametrize(
    "name, error, message",
    [
        pytest.param("x\ny", ValueError, line_break("value", "x\ny"), id="line-break"),
        pytest.param(None, ValueError, no_path("omba_tempfile()"), id="None"),
    ],
)
@pytest.mark.parametrize(
    "call, last_line",
    [
        pytest.param(lambda e: mode(e, {"theta": [1.0]}), "type = mode", id="mode"),
        pytest.param(
            lambda e: update(e, {"result": {"mode": {"theta": [1.0]}}}),
            None,
            id="update",
        ),
    ],
)
def test_unwritable_data_names_are_refused_before_the_file(
    env, monkeypatch, tmp_path, name, error, message, call, last_line
):
    monkeypatch.setattr(sections, "omba_tempfile", lambda tmpdir=None, suffix="": name)
    with pytest.raises(error) as e:
        call(env)
    assert str(e.value) == message
    assert sorted(os.listdir(tmp_path)) == (["model.ini"] if last_line else [])
    if last_line:
        assert env.last_line() == last_line
