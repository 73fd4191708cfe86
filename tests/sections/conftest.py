"""The section writers' test environment: a model file and a data directory in a
fresh working folder (helpers/section_env.py)."""

import pytest

from helpers.section_env import SectionEnv


@pytest.fixture
def env(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return SectionEnv(tmp_path)


@pytest.fixture
def model(env):
    """The model file's path."""
    return env.model


@pytest.fixture
def data_dir(env):
    return env.data_dir


@pytest.fixture
def names(env, monkeypatch):
    """Data files named f1, f2, ... in the order they are asked for: their paths."""
    return env.number_data_files(monkeypatch)
