"""Fixtures shared by the section-writer tests."""

import os

import pytest

from travex import sections


@pytest.fixture
def model(tmp_path, monkeypatch):
    """The model file's path; the working folder is a fresh one."""
    monkeypatch.chdir(tmp_path)
    return tmp_path / "model.ini"


@pytest.fixture
def data_dir(tmp_path):
    return str(tmp_path / "data")


@pytest.fixture
def names(monkeypatch):
    """Data files named f1, f2, ... in the order they are asked for."""
    made = []

    def tempfile(tmpdir=None, suffix=""):
        os.makedirs(tmpdir, exist_ok=True)
        made.append(os.path.join(tmpdir, f"f{len(made) + 1}{suffix}"))
        return made[-1]

    monkeypatch.setattr(sections, "omba_tempfile", tempfile)
    return made
