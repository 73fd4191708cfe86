"""cloglike block of the likelihood section: library copy, key lines, data file."""

import os
import re

import numpy as np
import pytest
import scipy.sparse as sp

from helpers.decoders import assert_cgeneric_equal, cgeneric_blocks, read_cgeneric
from helpers.messages import wrong_type
from helpers.model_file import read_model_file
from helpers.section_lines import TMP_NAME
from travex import sections

FILES = ("y.dat", "w.dat", "a.dat", "l.dat")


@pytest.fixture
def model(model, monkeypatch):
    monkeypatch.setattr(sections, "omba_os_type", lambda: "linux")
    return model


def spec(shlib, **extra):
    return {"shlib": shlib, "model": "my_model", "data": {}, **extra}


def write(model, data_dir, control):
    sections.omba_data_section(
        str(model), "cloglike", *FILES, control, data_dir=data_dir
    )


def block_lines(model):
    [(_, entries)] = read_model_file(model).sections
    return [f"{k} = {v}" for k, v in entries if k.startswith("cloglike.")]


def test_golden_block(env, model, data_dir, shlib):
    data = {
        "ints": {"n": [3]},
        "doubles": {"y": np.array([1.5, 2.5, -1.0])},
        "smatrices": {"S": sp.csr_matrix(np.array([[0.0, 4.0], [0.0, 0.0]]))},
    }
    write(
        model, data_dir, {"cloglike": {"cloglike": spec(shlib, debug=True, data=data)}}
    )
    lines = block_lines(model)
    assert [re.sub(TMP_NAME, "T", line) for line in lines] == [
        "cloglike.shlib = $ombadatadir/T.so",
        "cloglike.model = my_model",
        "cloglike.debug = 1",
        "cloglike.data = $ombadatadir/T",
    ]
    assert (
        env.data_file(env.value("cloglike.shlib"), ".so").read_bytes()
        == b"\x7fELF library"
    )
    assert_cgeneric_equal(
        read_cgeneric(env.data_file(env.value("cloglike.data"))),
        cgeneric_blocks(
            ints=[("n", [3])],
            doubles=[("y", [1.5, 2.5, -1.0])],
            smatrices=[("S", (2, 2, [1], [2], [4.0]))],
        ),
    )
    assert model.read_text().endswith(lines[3] + "\n\n")


def test_library_suffix_by_platform(env, model, data_dir, shlib, library_suffix):
    write(model, data_dir, {"cloglike": {"cloglike": spec(shlib)}})
    value = env.value("cloglike.shlib")
    assert block_lines(model)[0] == "cloglike.shlib = " + value
    env.data_file(value, library_suffix)


@pytest.mark.parametrize(
    "extra, model_line, debug_lines",
    [
        pytest.param({}, "cloglike.model = my_model", [], id="no-debug"),
        pytest.param(
            {"debug": False, "model": 3},
            "cloglike.model = 3",
            ["cloglike.debug = 0"],
            id="number-model-debug-off",
        ),
    ],
)
def test_model_and_debug_lines(model, data_dir, shlib, extra, model_line, debug_lines):
    write(model, data_dir, {"cloglike": {"cloglike": spec(shlib, **extra)}})
    lines = block_lines(model)
    assert lines[1:-1] == [model_line, *debug_lines]


def test_empty_data_gives_five_zero_counts(env, model, data_dir, shlib):
    write(model, data_dir, {"cloglike": {"cloglike": spec(shlib)}})
    assert block_lines(model)[-1].startswith("cloglike.data = ")
    assert env.data_file(env.value("cloglike.data")).read_bytes() == b"\0" * 20


@pytest.mark.parametrize(
    "control",
    [
        pytest.param({}, id="absent"),
        pytest.param({"cloglike": None}, id="None"),
        # The specification sits two levels deep.
        pytest.param(
            {"cloglike": {"shlib": "x", "model": "m", "data": {}}}, id="one-level"
        ),
    ],
)
def test_missing_specification(model, data_dir, control):
    with pytest.raises(
        ValueError, match=r"^control\$cloglike must be provided for 'cloglike'\.$"
    ):
        write(model, data_dir, control)
    assert block_lines(model) == []


def test_unsupported_platform_copies_nothing(model, data_dir, shlib, monkeypatch):
    monkeypatch.setattr(sections, "omba_os_type", lambda: "unknown")
    with pytest.raises(
        RuntimeError, match=r"^Unsupported platform for shared libraries\.$"
    ):
        write(model, data_dir, {"cloglike": {"cloglike": spec(shlib)}})
    assert block_lines(model) == [] and not os.path.exists(data_dir)


@pytest.mark.parametrize(
    "change, message",
    [
        # The engine needs a library and a model: "None" is never written.
        pytest.param(
            {"shlib": None},
            "cloglike: 'shlib' must name a shared library file.",
            id="shlib-None",
        ),
        pytest.param(
            {"shlib": ""},
            "cloglike: 'shlib' must name a shared library file.",
            id="shlib-empty",
        ),
        pytest.param(
            {"model": None},
            "cloglike: 'model' must name a model of the library.",
            id="model-None",
        ),
    ],
)
def test_library_and_model_required(model, data_dir, shlib, change, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        write(model, data_dir, {"cloglike": {"cloglike": {**spec(shlib), **change}}})
    assert all("None" not in line for line in block_lines(model))


@pytest.mark.parametrize(
    "drop, lines_before",
    [
        pytest.param("shlib", 0, id="shlib"),
        pytest.param("model", 1, id="model"),
        pytest.param("data", 2, id="data"),
    ],
)
def test_missing_keys(model, data_dir, shlib, drop, lines_before):
    given = spec(shlib)
    del given[drop]
    with pytest.raises(KeyError, match=f"^'{drop}'$"):
        write(model, data_dir, {"cloglike": {"cloglike": given}})
    assert len(block_lines(model)) == lines_before


def test_debug_must_be_a_bool(model, data_dir, shlib):
    message = wrong_type("val", "bool", "int")
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        write(model, data_dir, {"cloglike": {"cloglike": spec(shlib, debug=1)}})


def test_refused_data_writes_no_data_line(model, data_dir, shlib):
    data = {"smatrices": {"S": np.eye(2)}}
    with pytest.raises(
        ValueError, match=r"^smatrices require scipy\.sparse COO inputs\.$"
    ):
        write(model, data_dir, {"cloglike": {"cloglike": spec(shlib, data=data)}})
    assert [line.split(" = ")[0] for line in block_lines(model)] == [
        "cloglike.shlib",
        "cloglike.model",
    ]
    # Only the library copy is in the data directory: no partial data file.
    assert len(os.listdir(data_dir)) == 1
