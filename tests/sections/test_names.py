"""Data-directory creation and temporary file names."""

import os
import re

import pytest

from helpers.messages import wrong_type
from travex import sections

_BASE = r"omba_tmp_(\d{16})_([0-9a-f]{32})"


def test_tempfile_in_working_directory_creates_nothing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    name = sections.omba_tempfile()
    assert re.fullmatch(re.escape(str(tmp_path) + os.sep) + _BASE, name)
    assert list(tmp_path.iterdir()) == []


def test_tempfile_relative_dir_created_with_suffix(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    name = sections.omba_tempfile("d/e", ".dat")
    assert re.fullmatch(r"d/e/" + _BASE + r"\.dat", name)
    assert (tmp_path / "d" / "e").is_dir()


def test_tempfile_trailing_slash_gives_one_separator(tmp_path):
    name = sections.omba_tempfile(str(tmp_path) + "/")
    assert re.fullmatch(re.escape(str(tmp_path)) + "/" + _BASE, name)


def test_tempfile_names_differ_and_stamps_do_not_decrease(tmp_path):
    first, second = (
        re.search(_BASE, sections.omba_tempfile(str(tmp_path))) for _ in range(2)
    )
    assert first.group(2) != second.group(2)
    assert int(first.group(1)) <= int(second.group(1))


def test_tempfile_calls_module_dir_create(monkeypatch):
    seen = []
    monkeypatch.setattr(sections, "omba_dir_create", seen.append)
    sections.omba_tempfile("somewhere")
    assert seen == ["somewhere"]


@pytest.mark.parametrize(
    "args,message",
    [
        pytest.param((1,), wrong_type("tmpdir", "str", "int"), id="tmpdir-int"),
        pytest.param(
            (None, None),
            wrong_type("suffix", "str", "NoneType"),
            id="suffix-none",
        ),
    ],
)
def test_tempfile_argument_types(args, message):
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        sections.omba_tempfile(*args)


def test_tempfile_empty_dir_is_missing_directory():
    with pytest.raises(FileNotFoundError) as info:
        sections.omba_tempfile(tmpdir="")
    assert str(info.value) == "[Errno 2] No such file or directory: ''"


def test_dir_create_existing_dir_file_and_new_chain(tmp_path):
    sections.omba_dir_create(str(tmp_path))
    f = tmp_path / "file"
    f.write_bytes(b"x")
    sections.omba_dir_create(str(f))
    assert f.read_bytes() == b"x"
    sections.omba_dir_create(str(tmp_path / "a" / "b" / "c"))
    assert (tmp_path / "a" / "b" / "c").is_dir()


def test_dir_create_other_errors_reach_caller(tmp_path):
    (tmp_path / "file").write_bytes(b"")
    path = str(tmp_path / "file" / "sub")
    with pytest.raises(NotADirectoryError) as info:
        sections.omba_dir_create(path)
    assert str(info.value) == f"[Errno 20] Not a directory: {path!r}"
