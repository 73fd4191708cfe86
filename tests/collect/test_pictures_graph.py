"""Marginal likelihood, precision-matrix pictures and graph collectors."""

import numpy as np
import pandas as pd
import pytest

from helpers.results_dir import results_dir, write_bytes, write_float64s, write_pbm
from travex import collect

LABELS = ["log marginal-likelihood (integration)", "log marginal-likelihood (Gaussian)"]
INK = np.array([[1, 0, 0], [0, 1, 1]], dtype=bool)
PICTURES = [
    "precision-matrix.pbm",
    "precision-matrix-reordered.pbm",
    "precision-matrix_L.pbm",
]


@pytest.fixture
def results(tmp_path):
    return results_dir(tmp_path)


# ---- marginal likelihood -------------------------------------------------------------


def test_mlik_series_of_the_first_two_values(results):
    write_float64s(
        results / "marginal-likelihood" / "marginal-likelihood.dat",
        [-12.5, -13.25, 99.0],
    )
    got = collect._collect_mlik(str(results))
    assert list(got) == ["mlik"]
    pd.testing.assert_series_equal(
        got["mlik"], pd.Series([-12.5, -13.25], index=LABELS, dtype=float)
    )
    assert got["mlik"].name is None


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda r: None, id="no-folder"),
        pytest.param(
            lambda r: write_bytes(r / "marginal-likelihood", b"\0" * 16),
            id="file-in-place-of-folder",
        ),
        pytest.param(lambda r: (r / "marginal-likelihood").mkdir(), id="no-file"),
        pytest.param(
            lambda r: write_float64s(
                r / "marginal-likelihood" / "marginal-likelihood.dat", [-3.0]
            ),
            id="one-value",
        ),
        pytest.param(
            lambda r: write_bytes(
                r / "marginal-likelihood" / "marginal-likelihood.dat", b"\0" * 12
            ),
            id="no-whole-number-of-values",
        ),
    ],
)
def test_mlik_none(results, make):
    make(results)
    assert collect._collect_mlik(str(results)) == {"mlik": None}


# ---- precision-matrix pictures ----------------------------------------------------


def test_q_pictures(results):
    from PIL import Image

    for k, name in enumerate(PICTURES):
        write_pbm(results / "Q" / name, np.roll(INK, k, axis=1))
    got = collect._collect_q(str(results))
    assert list(got) == ["Q", "Q.reorder", "L"]
    for key, name in zip(got, PICTURES):
        with Image.open(results / "Q" / name) as picture:
            np.testing.assert_array_equal(got[key], np.array(picture))


def test_q_with_only_the_factor(results):
    write_pbm(results / "Q" / "precision-matrix_L.pbm", INK)
    got = collect._collect_q(str(results))
    assert got["Q"] is None and got["Q.reorder"] is None
    np.testing.assert_array_equal(got["L"], ~INK)


def test_q_without_pillow(results, monkeypatch):
    for name in PICTURES:
        write_pbm(results / "Q" / name, INK)
    monkeypatch.setattr(collect, "_HAS_PIL", False)
    monkeypatch.setattr(collect, "Image", None)
    assert collect._collect_q(str(results)) is None


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda r: None, id="no-folder"),
        pytest.param(
            lambda r: write_bytes(r / "Q", b"P4\n1 1\n\0"), id="file-in-place-of-folder"
        ),
        pytest.param(lambda r: (r / "Q").mkdir(), id="empty-folder"),
        pytest.param(
            lambda r: [write_bytes(r / "Q" / n, b"not a picture") for n in PICTURES],
            id="unreadable-pictures",
        ),
    ],
)
def test_q_none(results, make):
    make(results)
    assert collect._collect_q(str(results)) is None


# ---- graph ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "data, expected",
    [
        pytest.param(b"3\n1 1 2\n2 1 1\n", ["3", "1 1 2", "2 1 1"], id="text"),
        pytest.param(b"3\r\n1 1 2\r\n2 1 1\r\n", ["3", "1 1 2", "2 1 1"], id="crlf"),
        pytest.param(b"", [], id="empty"),
        pytest.param(b"\0" * 16 + b"\n1", ["\0" * 16, "1"], id="zero-signature"),
        pytest.param(b"1 2\t3", ["1 2\t3"], id="no-newline"),
        pytest.param(
            b"x" * 16 + b"\xc8y\n",
            ["x" * 16 + "\ufffdy"],
            id="high-byte-after-signature",
        ),
        pytest.param(
            b"\xff\xff\xff\xff\x03\0\0\0",
            b"\xff\xff\xff\xff\x03\0\0\0",
            id="binary-graph",
        ),
        pytest.param(
            b"x" * 15 + b"\xc8" + b"\n" * 20,
            b"x" * 15 + b"\xc8" + b"\n" * 20,
            id="high-byte-in-signature",
        ),
    ],
)
def test_graph(results, data, expected):
    write_bytes(results / "graph.dat", data)
    got = collect._collect_graph(str(results))
    assert list(got) == ["graph"]
    assert type(got["graph"]) is type(expected) and got["graph"] == expected


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda r: None, id="no-file"),
        pytest.param(lambda r: (r / "graph.dat").mkdir(), id="folder"),
    ],
)
def test_graph_none(results, make):
    make(results)
    assert collect._collect_graph(str(results)) == {"graph": None}


def test_graph_lines_come_from_the_bound_reader(results, monkeypatch):
    write_bytes(results / "graph.dat", b"1\n")
    seen = []

    def removed_meanwhile(path):
        seen.append(path)
        return None

    monkeypatch.setattr(collect, "_read_lines", removed_meanwhile)
    assert collect._collect_graph(str(results)) == {"graph": None}
    assert seen == [str(results / "graph.dat")]


def test_graph_passes_interrupts(results, monkeypatch):
    write_bytes(results / "graph.dat", b"1\n")

    def interrupted(path):
        raise KeyboardInterrupt

    monkeypatch.setattr(collect, "_read_lines", interrupted)
    with pytest.raises(KeyboardInterrupt):
        collect._collect_graph(str(results))
