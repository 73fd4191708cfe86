"""SEM block of the likelihood section and its matrix file."""

import os
import re

import numpy as np
import pytest

from helpers.decoders import read_sem_matrix
from helpers.messages import line_break, wrong_type
from helpers.model_file import read_model_file
from helpers.section_lines import data_file
from travex import sections

FILES = ("y.dat", "w.dat", "a.dat", "l.dat")
EXAMPLE = [["-3*b", "a*2"], [".2*x", "   2.2 "]]


def write(model, data_dir, control, family="sem"):
    sections.omba_data_section(str(model), family, *FILES, control, data_dir=data_dir)


def sem_lines(model):
    [(_, entries)] = read_model_file(model).sections
    return [f"{k} = {v}" for k, v in entries if k.startswith("control.sem")]


def sem_file(model, data_dir):
    """The path the "control.sem.b" line names, checked to be the only data file."""
    path = data_file(sem_lines(model)[0], data_dir, before="control.sem.b = ")
    assert os.listdir(data_dir) == [path.name]
    return path


def test_worked_example(model, data_dir):
    write(model, data_dir, {"control.sem": {"B": EXAMPLE}})
    path = sem_file(model, data_dir)
    with open(path, "rb") as f:
        assert f.read() == b"2\n-3.0\nb\n0.2\nx\n2.0\na\n2.2\n<NO:VAR>\n"
    coef, names = read_sem_matrix(path)
    assert coef.tolist() == [[-3.0, 2.0], [0.2, 2.2]]
    assert names.tolist() == [["b", "a"], ["x", "<NO:VAR>"]]
    assert sem_lines(model)[1] == "control.sem.idx = 0"
    # The SEM lines close the section, before the empty closing line.
    assert model.read_text().endswith("control.sem.idx = 0\n\n")


@pytest.mark.parametrize(
    "B, coef, names",
    [
        pytest.param("x", [[1.0]], [["x"]], id="single-text"),
        pytest.param([[""]], [[0.0]], [[""]], id="empty-cell"),
        pytest.param(
            np.array([["1e-05*u", "-x"], ["1e16", "inf*v"]], dtype=object),
            [[1e-05, 1.0], [1e16, np.inf]],
            [["u", "-x"], ["<NO:VAR>", "v"]],
            id="exponents-and-inf",
        ),
    ],
)
def test_file_round_trip(model, data_dir, B, coef, names):
    write(model, data_dir, {"control.sem": {"B": B}})
    got_coef, got_names = read_sem_matrix(sem_file(model, data_dir))
    assert got_coef.tolist() == coef and got_names.tolist() == names


def test_empty_cell_writes_zero_and_an_empty_line(model, data_dir):
    write(model, data_dir, {"control.sem": {"B": [[""]]}})
    with open(sem_file(model, data_dir), "rb") as f:
        assert f.read() == b"1\n0.0\n\n"


@pytest.mark.parametrize(
    "idx, line",
    [
        pytest.param(None, "control.sem.idx = 0", id="absent"),
        pytest.param(2, "control.sem.idx = 1", id="n"),
        pytest.param(2.9, "control.sem.idx = 1", id="float-truncated"),
        pytest.param("2", "control.sem.idx = 1", id="text"),
        pytest.param(True, "control.sem.idx = 0", id="bool"),
    ],
)
def test_idx(model, data_dir, idx, line):
    settings = {"B": EXAMPLE} if idx is None else {"B": EXAMPLE, "idx": idx}
    write(model, data_dir, {"control.sem": settings})
    assert sem_lines(model)[1] == line


@pytest.mark.parametrize(
    "idx", [pytest.param(0, id="zero"), pytest.param(3, id="n-plus-1")]
)
def test_idx_out_of_bounds_after_file_and_path_line(model, data_dir, idx):
    with pytest.raises(ValueError, match=r"^control\.sem\$idx out of bounds\.$"):
        write(model, data_dir, {"control.sem": {"B": EXAMPLE, "idx": idx}})
    assert len(sem_lines(model)) == 1
    assert os.path.isfile(sem_file(model, data_dir))
    assert not model.read_text().endswith("\n\n")


def test_idx_text_with_point_refused_by_int(model, data_dir):
    with pytest.raises(
        ValueError, match=r"^invalid literal for int\(\) with base 10: '2\.0'$"
    ):
        write(model, data_dir, {"control.sem": {"B": EXAMPLE, "idx": "2.0"}})


def test_underscore_settings_used_when_dotted_empty(model, data_dir):
    write(model, data_dir, {"control.sem": {}, "control_sem": {"B": "x"}})
    assert read_sem_matrix(sem_file(model, data_dir))[1].tolist() == [["x"]]


@pytest.mark.parametrize(
    "control, error, message",
    [
        pytest.param(
            {},
            ValueError,
            "control.sem$B must be provided for 'sem'.",
            id="no-settings",
        ),
        pytest.param(
            {"control.sem": {"idx": 1}},
            ValueError,
            "control.sem$B must be provided for 'sem'.",
            id="no-B",
        ),
        pytest.param(
            {"control.sem": {"B": ["x", "y"]}},
            ValueError,
            "SEM: A and B must be square and same size.",
            id="flat-list-is-a-column",
        ),
        pytest.param(
            {"control.sem": {"B": [["x", "y"]]}},
            ValueError,
            "SEM: A and B must be square and same size.",
            id="one-row",
        ),
        pytest.param(
            {"control.sem": {"B": [[1.5]]}},
            TypeError,
            wrong_type("expr", "str", "float"),
            id="number-cell",
        ),
        # A line break would shift every value after it by one line.
        pytest.param(
            {"control.sem": {"B": [["2*x\ny"]]}},
            ValueError,
            line_break("SEM variable name", "x\ny"),
            id="line-break-in-name",
        ),
    ],
)
def test_refused_before_file_and_lines(model, data_dir, control, error, message):
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        write(model, data_dir, control)
    assert sem_lines(model) == []
    assert not os.path.exists(data_dir) or os.listdir(data_dir) == []


def test_existing_file_at_the_chosen_name_is_replaced_whole(
    model, data_dir, monkeypatch
):
    os.makedirs(data_dir)
    target = os.path.join(data_dir, "sem.txt")
    with open(target, "w") as f:
        f.write("old content that is longer than the new one\n" * 10)
    monkeypatch.setattr(
        sections, "omba_tempfile", lambda tmpdir=None, suffix="": target
    )
    write(model, data_dir, {"control.sem": {"B": "x"}})
    with open(target, "rb") as f:
        assert f.read() == b"1\n1.0\nx\n"
    assert os.listdir(data_dir) == ["sem.txt"]
