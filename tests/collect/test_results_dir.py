"""Finding the latest model folder and its completed results folder."""

import os
import types

import numpy as np
import pytest

from helpers.results_dir import (
    effect_dir,
    mark_ok,
    model_dir,
    results_dir,
    write_bytes,
    write_counted,
)
from travex import collect

latest = collect._resolve_latest_model_dir
resolve = collect._resolve_results_dir_like_R


def _make(entry, dirs=(), files=()):
    for name in dirs:
        (entry / name).mkdir()
    for name in files:
        write_bytes(entry / name, b"")
    return str(entry)


# ---- model folders -----------------------------------------------------------


@pytest.mark.parametrize(
    "dirs, files, expected",
    [
        pytest.param(
            ["omba.model", "omba.model-2", "omba.model-10"],
            [],
            "omba.model-10",
            id="numeric-order",
        ),
        pytest.param(["omba.model"], [], "omba.model", id="plain-only"),
        pytest.param(
            ["omba.model-1"], ["omba.model-5"], "omba.model-1", id="file-ignored"
        ),
        pytest.param(
            [
                "omba.model-",
                "omba.model-1x",
                "OMBA.model-3",
                "omba.model.old",
                "omba.model_3",
                "ombaxmodel-4",
                "x-omba.model-5",
            ],
            [],
            None,
            id="no-match",
        ),
        pytest.param(
            ["omba.model-0001", "omba.model-0"],
            [],
            "omba.model-0001",
            id="leading-zeros",
        ),
        pytest.param([], [], None, id="empty"),
    ],
)
def test_latest_model_dir(tmp_path, dirs, files, expected):
    entry = _make(tmp_path, dirs, files)
    got = latest(entry)
    if expected is None:
        assert got is entry
    else:
        assert got == os.path.join(entry, expected)


def test_equal_run_numbers_take_the_one_listed_last(tmp_path):
    entry = _make(
        tmp_path, ["omba.model-007", "omba.model-7", "omba.model", "omba.model-0"]
    )
    listed = os.listdir(entry)
    sevens = [n for n in listed if n in ("omba.model-007", "omba.model-7")]
    assert latest(entry) == os.path.join(entry, sevens[-1])
    for name in sevens:
        os.rmdir(os.path.join(entry, name))
    zeros = [n for n in os.listdir(entry) if n in ("omba.model", "omba.model-0")]
    assert latest(entry) == os.path.join(entry, zeros[-1])


def test_prefix_is_taken_literally(tmp_path):
    entry = _make(tmp_path, ["run+1", "run+1-4", "runn1-9", "run1-8"])
    assert latest(entry, "run+1") == os.path.join(entry, "run+1-4")
    assert latest(entry, prefix="run.1") is entry


@pytest.mark.parametrize("kind", ["missing", "file"])
def test_not_a_directory_gives_none(tmp_path, kind):
    path = tmp_path / "entry"
    if kind == "file":
        write_bytes(path, b"x")
    assert latest(str(path)) is None
    assert resolve(str(path)) is None


def _numbered(base, k):
    """The numbered results folder as the search writes its path."""
    return os.path.join(base, "results.files") + f"-{k:010d}"


def _unlistable_os(monkeypatch):
    def listdir(path):
        raise PermissionError(13, "Permission denied", path)

    shim = types.SimpleNamespace(listdir=listdir, path=os.path)
    monkeypatch.setattr(collect, "os", shim)


def test_listing_error_of_the_entry_reaches_the_caller(tmp_path, monkeypatch):
    _unlistable_os(monkeypatch)
    with pytest.raises(PermissionError) as info:
        latest(str(tmp_path))
    assert str(info.value) == f"[Errno 13] Permission denied: {str(tmp_path)!r}"


# ---- results folders -----------------------------------------------------------


@pytest.mark.parametrize(
    "ok_as_dir",
    [
        pytest.param(False, id="ok-file"),
        pytest.param(True, id="ok-folder"),
    ],
)
def test_base_itself_is_complete(tmp_path, ok_as_dir):
    mark_ok(tmp_path, as_dir=ok_as_dir)
    results_dir(tmp_path)
    base = str(tmp_path)
    assert resolve(base) is base
    assert latest(base) is base  # no model folders: the results folder itself


@pytest.mark.parametrize(
    "ok_as_dir",
    [
        pytest.param(False, id="ok-file"),
        pytest.param(True, id="ok-folder"),
    ],
)
def test_results_files_before_numbered(tmp_path, ok_as_dir):
    results_dir(tmp_path, ok_as_dir=ok_as_dir)
    results_dir(tmp_path, counter=0)
    assert resolve(str(tmp_path)) == os.path.join(str(tmp_path), "results.files")


@pytest.mark.parametrize(
    "plain, numbered, expected",
    [
        pytest.param("incomplete", {3: True}, 3, id="plain-incomplete"),
        pytest.param("absent", {3: True}, 3, id="plain-absent"),
        pytest.param(
            "absent",
            {1: False, 7: True, 3: True, 999999: True},
            3,
            id="first-complete-in-counter-order",
        ),
        pytest.param("absent", {1000000: True}, 1000000, id="last-counter"),
        pytest.param("absent", {1000001: True}, None, id="beyond-last-counter"),
        pytest.param("absent", {2: False}, None, id="none-complete"),
        pytest.param("file", {}, None, id="plain-is-a-file"),
    ],
)
def test_numbered_results_folders(tmp_path, plain, numbered, expected):
    if plain == "incomplete":
        results_dir(tmp_path, ok=False)
    elif plain == "file":
        write_bytes(tmp_path / "results.files", b"")
    for counter, ok in numbered.items():
        results_dir(tmp_path, counter=counter, ok=ok)
    base = str(tmp_path)
    if expected is None:
        assert resolve(base) is None
    else:
        assert resolve(base) == _numbered(base, expected)


def test_names_that_are_not_numbered_folders(tmp_path):
    for name in (
        "results.files-3",
        "results.files-00000000005",
        "results.files-000000000x",
        "RESULTS.FILES-0000000004",
        "results.files_0000000006",
    ):
        (tmp_path / name).mkdir()
        mark_ok(tmp_path / name)
    write_bytes(tmp_path / "results.files-0000000002", b"")  # a file, not a folder
    assert resolve(str(tmp_path)) is None
    results_dir(tmp_path, counter=9)
    assert resolve(str(tmp_path)) == _numbered(str(tmp_path), 9)


def test_paths_keep_the_form_given(tmp_path, monkeypatch):
    results_dir(tmp_path / "m", counter=4)
    monkeypatch.chdir(tmp_path)
    assert resolve("m/") == "m/results.files-0000000004"
    assert resolve("./m") == "./m/results.files-0000000004"


def test_unlistable_base_is_probed_name_by_name(tmp_path, monkeypatch):
    results_dir(tmp_path, counter=3)
    _unlistable_os(monkeypatch)
    assert resolve(str(tmp_path)) == _numbered(str(tmp_path), 3)


def test_newest_model_without_results_is_not_skipped(tmp_path):
    results_dir(model_dir(tmp_path, 1))
    newest = model_dir(tmp_path, 2)
    results_dir(newest, ok=False)
    assert latest(str(tmp_path)) == str(newest)
    assert resolve(str(newest)) is None


def test_entry_to_results_folder_to_files(tmp_path):
    model_dir(tmp_path)
    results = results_dir(model_dir(tmp_path, "03"), counter=12)
    fixed = effect_dir(
        results,
        "fixed.effect00000001",
        tag="x",
        summary=[[1, 0.5, 0.1]],
        quantiles=[[[0.025, -1.0], [0.975, 2.0]]],
    )
    mlik = results / "marginal-likelihood" / "marginal-likelihood.dat"
    write_counted(mlik, [-10.5, -11.0])
    found = resolve(latest(str(tmp_path)))
    assert found == str(results)
    assert collect._read_lines(os.path.join(found, fixed.name, "TAG")) == ["x"]
    summary = collect._read_float64_auto(os.path.join(found, fixed.name, "summary.dat"))
    assert summary.tolist() == [1.0, 0.5, 0.1]
    assert collect._read_float64_auto(str(mlik)).tolist() == [-10.5, -11.0]
    quantiles = os.path.join(found, fixed.name, "quantiles.dat")
    quantiles = collect.omba_read_binary_file(quantiles)
    np.testing.assert_array_equal(
        collect.omba_interpret_vector(quantiles), [[0.025, -1.0], [0.975, 2.0]]
    )
