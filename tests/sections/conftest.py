"""The section writers' test environment: a model file and a data directory in a
fresh working folder (helpers/section_env.py)."""

import pytest

from helpers.section_env import SectionEnv
from travex import sections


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


@pytest.fixture
def shlib(env):
    """A user's shared library: only ever copied, never loaded."""
    path = env.tmp / "libmine.so.1"
    path.write_bytes(b"\x7fELF library")
    return str(path)


@pytest.fixture(
    params=[
        ("linux", ".so"),
        ("mac", ".dylib"),
        ("mac.arm64", ".dylib"),
        ("windows", ".dll"),
    ],
    ids=["linux", "mac", "mac-arm64", "windows"],
)
def library_suffix(request, monkeypatch):
    """Each platform in turn: the suffix its copies of a shared library get."""
    os_type, suffix = request.param
    monkeypatch.setattr(sections, "omba_os_type", lambda: os_type)
    return suffix
