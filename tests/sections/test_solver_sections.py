"""The pardiso, krodel, taucs and numa sections: settings of the sparse solvers and of
memory placement."""

import numpy as np
import pytest

from helpers.messages import wrong_type
from helpers.model_file import assert_model_text
from travex import sections

WRITERS = {
    "pardiso": sections.omba_pardiso_section,
    "krodel": sections.omba_krodel_section,
    "taucs": sections.omba_taucs_section,
    "numa": sections.omba_numa_section,
}

DEFAULTS = {
    "pardiso": ["verbose = 0", "debug = 0", "parallel.reordering = 1", "nrhs = -1"],
    "krodel": ["verbose = 0", "tile.size = 0"],
    "taucs": ["block.size = 64"],
    "numa": ["enable = 0"],
}


AMBIGUOUS = (
    "The truth value of an array with more than one element is ambiguous. "
    "Use a.any() or a.all()"
)


def section(kind, lines):
    return ["", f"!OMBA.{kind}!", f"type = {kind}", *lines, ""]


def write(env, kind, contr):
    return WRITERS[kind](env.file, env.data_dir, contr)


def test_empty_settings_for_all_four_in_one_file(env):
    env.model.write_text("# before\n\n", encoding="utf-8")
    for kind in WRITERS:
        assert write(env, kind, {}) is None
    expected = ["# before", ""]
    for kind in WRITERS:
        expected += section(kind, DEFAULTS[kind])
    assert_model_text(env.model, expected)
    # Each section starts with an empty line: after the empty line already
    # there, two in a row.
    assert env.text().startswith("# before\n\n\n!OMBA.pardiso!\n")
    assert env.data_files() is None


@pytest.mark.parametrize(
    "kind, contr, lines",
    [
        pytest.param("pardiso", {"nrhs": 2.9}, {"nrhs": "2"}, id="nrhs-truncated"),
        pytest.param("pardiso", {"num_rhs": 4}, {"nrhs": "4"}, id="nrhs-underscore"),
        pytest.param("pardiso", {"nrhs": "7"}, {"nrhs": "7"}, id="nrhs-text"),
        pytest.param(
            "pardiso",
            {"nrhs": True, "num_rhs": 9},
            {"nrhs": "1"},
            id="nrhs-dotted-wins",
        ),
        pytest.param(
            "pardiso", {"nrhs": -3.7}, {"nrhs": "-3"}, id="nrhs-negative-kept"
        ),
        pytest.param(
            "pardiso",
            {"verbose": "0", "debug": [0]},
            {"verbose": "1", "debug": "1"},
            id="non-empty-values-true",
        ),
        pytest.param(
            "pardiso", {"verbose": None, "debug": ""}, {}, id="None-and-empty-false"
        ),
        pytest.param(
            "pardiso",
            {"parallel.reordering": None, "parallel_reordering": True},
            {"parallel.reordering": "0"},
            id="reordering-dotted-None-wins",
        ),
        pytest.param(
            "pardiso",
            {"parallel_reordering": 0},
            {"parallel.reordering": "0"},
            id="reordering-underscore",
        ),
        pytest.param("krodel", {"tile.size": -5}, {}, id="tile-negative-is-zero"),
        pytest.param("krodel", {"tile.size": 0}, {}, id="tile-zero"),
        pytest.param(
            "krodel", {"tile.size": "12"}, {"tile.size": "12"}, id="tile-text"
        ),
        pytest.param("krodel", {"tile_size": 12}, {}, id="tile-underscore-ignored"),
        pytest.param(
            "krodel", {"verbose": np.array([3])}, {"verbose": "1"}, id="verbose-array"
        ),
        pytest.param(
            "taucs", {"block.size": -1}, {"block.size": "0"}, id="block-negative"
        ),
        pytest.param(
            "taucs", {"block_size": 128}, {"block.size": "128"}, id="block-underscore"
        ),
        pytest.param(
            "taucs",
            {"block.size": 32, "block_size": 128},
            {"block.size": "32"},
            id="block-dotted-wins",
        ),
        pytest.param(
            "taucs", {"block.size": 10**20}, {"block.size": str(10**20)}, id="block-big"
        ),
        pytest.param("numa", {"enable": None}, {}, id="enable-None-takes-option"),
        pytest.param("numa", {"enable": 1}, {"enable": "1"}, id="enable-1"),
        pytest.param(
            "numa", {"enable": "false"}, {"enable": "1"}, id="enable-text-true"
        ),
        pytest.param("numa", {"other": True}, {}, id="other-keys-ignored"),
    ],
)
def test_settings(env, kind, contr, lines):
    write(env, kind, contr)
    expected = [
        f"{k} = {lines.get(k, v)}"
        for k, v in (line.split(" = ") for line in DEFAULTS[kind])
    ]
    assert_model_text(env.model, section(kind, expected))


def test_numa_default_comes_from_the_package_option(env, monkeypatch):
    asked = []
    monkeypatch.setattr(
        sections, "omba_getOption", lambda name: asked.append(name) or [1]
    )
    write(env, "numa", {"enable": None})
    assert asked == ["numa"]
    assert_model_text(env.model, section("numa", ["enable = 1"]))


@pytest.mark.parametrize(
    "kind, contr, error, message, last_line",
    [
        pytest.param(
            "pardiso",
            {"nrhs": None},
            TypeError,
            "int() argument must be a string, a bytes-like object or a real number, "
            "not 'NoneType'",
            "parallel.reordering = 1",
            id="nrhs-None",
        ),
        pytest.param(
            "pardiso",
            {"num_rhs": float("inf")},
            OverflowError,
            "cannot convert float infinity to integer",
            "parallel.reordering = 1",
            id="nrhs-infinite",
        ),
        pytest.param(
            "pardiso",
            {"debug": np.array([1, 2])},
            ValueError,
            AMBIGUOUS,
            "type = pardiso",
            id="debug-truth-before-any-key-line",
        ),
        pytest.param(
            "pardiso",
            {"parallel.reordering": np.array([1, 2])},
            ValueError,
            AMBIGUOUS,
            "debug = 0",
            id="reordering-truth",
        ),
        pytest.param(
            "krodel",
            {"tile.size": "x"},
            ValueError,
            "invalid literal for int() with base 10: 'x'",
            "verbose = 0",
            id="tile-text",
        ),
        pytest.param(
            "taucs",
            {"block.size": float("nan")},
            ValueError,
            "cannot convert float NaN to integer",
            "type = taucs",
            id="block-nan",
        ),
        pytest.param(
            "taucs",
            {"block_size": [64]},
            TypeError,
            "int() argument must be a string, a bytes-like object or a real number, not 'list'",
            "type = taucs",
            id="block-list",
        ),
        pytest.param(
            "numa",
            {"enable": np.array([0, 1])},
            ValueError,
            AMBIGUOUS,
            "type = numa",
            id="enable-truth",
        ),
    ],
)
def test_failures_leave_the_lines_before(env, kind, contr, error, message, last_line):
    with pytest.raises(error) as e:
        write(env, kind, contr)
    assert str(e.value) == message
    assert env.last_line() == last_line


@pytest.mark.parametrize("kind", list(WRITERS))
@pytest.mark.parametrize(
    "args, name, value",
    [
        pytest.param((None, "d", {}), "file", None, id="file"),
        pytest.param(("m", 1, {}), "data_dir", 1, id="data-dir"),
        pytest.param(
            ("m", "d", [("verbose", 1)]), "contr", [("verbose", 1)], id="contr"
        ),
    ],
)
def test_argument_types(env, kind, args, name, value):
    with pytest.raises(TypeError) as e:
        WRITERS[kind](*args)
    expected = "dict" if name == "contr" else "str"
    assert str(e.value) == wrong_type(name, expected, type(value).__name__)
    assert not (env.tmp / "m").exists()


def test_arguments_by_keyword(env):
    sections.omba_taucs_section(contr={}, data_dir=env.data_dir, file=env.file)
    assert_model_text(env.model, section("taucs", DEFAULTS["taucs"]))
