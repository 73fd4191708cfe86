"""Option defaults, platform queries, version text and reordering codes."""

import datetime
import types

import pytest

from helpers.messages import wrong_type
from travex import sections


@pytest.mark.parametrize(
    "name,value",
    [
        pytest.param("scale.model.default", True, id="scale-model-default"),
        pytest.param("smtp", "default", id="smtp"),
        pytest.param("numa", False, id="numa"),
        pytest.param("internal.opt", True, id="internal-opt"),
        pytest.param("save.memory", False, id="save-memory"),
        pytest.param("Numa", None, id="case-matters"),
        pytest.param(" numa", None, id="blank-matters"),
    ],
)
def test_get_option(name, value):
    got = sections.omba_getOption(name)
    assert got == value and type(got) is type(value)


def test_get_option_refuses_non_str():
    with pytest.raises(TypeError) as info:
        sections.omba_getOption(None)
    assert str(info.value) == (wrong_type("name", "str", "NoneType"))


@pytest.mark.parametrize(
    "plat,machine,expected",
    [
        pytest.param("linux", "x86_64", "linux", id="linux"),
        pytest.param("linux2", "", "linux", id="linux2"),
        pytest.param("win32", "AMD64", "windows", id="windows"),
        pytest.param("cygwin", "x86_64", "unknown", id="cygwin"),
        pytest.param("darwin", "ARM64", "mac.arm64", id="mac-arm64"),
        pytest.param("darwin", "aarch64", "mac.arm64", id="mac-aarch64"),
        pytest.param("darwin", "x86_64", "mac", id="mac-intel"),
        pytest.param("darwin", "", "mac", id="mac-no-machine"),
        pytest.param("freebsd14", "amd64", "unknown", id="freebsd"),
    ],
)
def test_os_type(monkeypatch, plat, machine, expected):
    monkeypatch.setattr(sections, "sys", types.SimpleNamespace(platform=plat))
    monkeypatch.setattr(
        sections, "platform", types.SimpleNamespace(machine=lambda: machine)
    )
    assert sections.omba_os_type() == expected


@pytest.mark.parametrize(
    "maxsize,expected",
    [
        pytest.param(2**31 - 1, "32", id="2**31-1"),
        pytest.param(2**32, "32", id="2**32"),
        pytest.param(2**32 + 1, "64", id="2**32+1"),
        pytest.param(2**63 - 1, "64", id="2**63-1"),
    ],
)
def test_os_32or64bit(monkeypatch, maxsize, expected):
    monkeypatch.setattr(sections, "sys", types.SimpleNamespace(maxsize=maxsize))
    assert sections.omba_os_32or64bit() == expected


def test_version_texts():
    assert sections.omba_version() == "travex-sections 0.1.0"
    assert sections.omba_version("Version") == "unknown"
    assert sections.omba_version("v\udcff") == "unknown"
    before = datetime.datetime.now(datetime.timezone.utc).date()
    got = sections.omba_version("date")
    after = datetime.datetime.now(datetime.timezone.utc).date()
    assert got in {before.isoformat(), after.isoformat()}


def test_version_date_is_utc(monkeypatch):
    fixed = datetime.datetime(2026, 3, 1, 23, 30, tzinfo=datetime.timezone.utc)

    class Clock(datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return fixed.astimezone(tz)

    monkeypatch.setattr(
        sections,
        "_dt",
        types.SimpleNamespace(datetime=Clock, timezone=datetime.timezone),
    )
    assert sections.omba_version("date") == "2026-03-01"


@pytest.mark.parametrize(
    "name,code",
    [
        pytest.param("  METIS\n", 2, id="metis-trimmed"),
        pytest.param("", -1, id="empty"),
        pytest.param("default", -1, id="default"),
        pytest.param("natural", 0, id="natural"),
        pytest.param("amd", 1, id="amd"),
        pytest.param("mmd", 3, id="mmd"),
        pytest.param("nested", -1, id="unknown"),
    ],
)
def test_reordering_name2code(name, code):
    assert sections.omba_reorderings_name2code(name) == code


@pytest.mark.parametrize(
    "code,name",
    [
        pytest.param(4, "default", id="out-of-range"),
        pytest.param(-1, "default", id="minus-one"),
        pytest.param(2.7, "metis", id="float-truncated"),
        pytest.param(0, "natural", id="natural"),
        pytest.param(True, "amd", id="bool"),
    ],
)
def test_reordering_code2name(code, name):
    assert sections.omba_reorderings_code2name(code) == name


def test_reordering_round_trip_and_type_errors():
    for name in [" AMD ", "Natural", "bogus"]:
        back = sections.omba_reorderings_code2name(
            sections.omba_reorderings_name2code(name)
        )
        expected = name.strip().lower()
        assert back == (expected if expected in {"natural", "amd"} else "default")
    with pytest.raises(TypeError) as info:
        sections.omba_reorderings_code2name("2")
    assert str(info.value) == wrong_type("code", "int", "str")
    assert sections.omba_enabled_Caldrix_features() is False
