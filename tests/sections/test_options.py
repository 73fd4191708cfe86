"""Option defaults, platform queries, version text and reordering codes."""

import datetime
import re
import types

import pytest

from travex import sections


@pytest.mark.parametrize(
    "name,value",
    [
        ("scale.model.default", True),
        ("smtp", "default"),
        ("numa", False),
        ("internal.opt", True),
        ("save.memory", False),
        ("Numa", None),
        (" numa", None),
    ],
)
def test_get_option(name, value):
    got = sections.omba_getOption(name)
    assert got == value and type(got) is type(value)


def test_get_option_refuses_non_str():
    with pytest.raises(
        TypeError,
        match=re.escape(
            "Argument 'name' has incorrect type (expected str, got NoneType)"
        ),
    ):
        sections.omba_getOption(None)


@pytest.mark.parametrize(
    "plat,machine,expected",
    [
        ("linux", "x86_64", "linux"),
        ("linux2", "", "linux"),
        ("win32", "AMD64", "windows"),
        ("cygwin", "x86_64", "unknown"),
        ("darwin", "ARM64", "mac.arm64"),
        ("darwin", "aarch64", "mac.arm64"),
        ("darwin", "x86_64", "mac"),
        ("darwin", "", "mac"),
        ("freebsd14", "amd64", "unknown"),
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
    [(2**31 - 1, "32"), (2**32, "32"), (2**32 + 1, "64"), (2**63 - 1, "64")],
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
        ("  METIS\n", 2),
        ("", -1),
        ("default", -1),
        ("natural", 0),
        ("amd", 1),
        ("mmd", 3),
        ("nested", -1),
    ],
)
def test_reordering_name2code(name, code):
    assert sections.omba_reorderings_name2code(name) == code


@pytest.mark.parametrize(
    "code,name",
    [(4, "default"), (-1, "default"), (2.7, "metis"), (0, "natural"), (True, "amd")],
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
    with pytest.raises(
        TypeError,
        match=re.escape("Argument 'code' has incorrect type (expected int, got str)"),
    ):
        sections.omba_reorderings_code2name("2")
    assert sections.omba_enabled_Caldrix_features() is False
