"""The areaprior module's start-up and its worker count."""

import concurrent.futures
import math
import os
import typing

import numpy as np
import pytest
import scipy.interpolate
import scipy.linalg

import travex.scale_model
from helpers.subproc import run_python
from travex import areaprior


def test_imported_names_are_the_libraries():
    assert areaprior.math is math and areaprior.os is os and areaprior.np is np
    assert areaprior.ThreadPoolExecutor is concurrent.futures.ThreadPoolExecutor
    for name in ("Dict", "List", "Optional", "Tuple", "Union"):
        assert getattr(areaprior, name) is getattr(typing, name)
    assert areaprior.scale_model_internal is travex.scale_model.scale_model_internal
    assert areaprior.UnivariateSpline is scipy.interpolate.UnivariateSpline
    assert areaprior.la is scipy.linalg
    assert areaprior.HAVE_SCIPY is True


_REPORT = """
try:
    from travex import areaprior as m
    print(m.HAVE_SCIPY, m.UnivariateSpline, m.la, m._get_num_threads() >= 1)
except BaseException as e:
    print(type(e).__name__, e)
"""

# scipy.interpolate imports fine first, then scipy.linalg fails with `exc`.
_LINALG_FAILS = """
import sys
import scipy.interpolate

class _Fail:
    def find_spec(self, name, path=None, target=None):
        if name == "scipy.linalg":
            raise {exc}
        return None

del sys.modules["scipy.linalg"]
sys.meta_path.insert(0, _Fail())
"""

STARTUP_CASES = [
    pytest.param(("scipy",), "", "False None None True", id="scipy-hidden"),
    pytest.param(("scipy.linalg",), "", "False None None True", id="linalg-hidden"),
    pytest.param(
        (),
        _LINALG_FAILS.format(exc="ImportError('no linalg')"),
        "False None None True",
        id="linalg-import-error",
    ),
    pytest.param(
        (),
        _LINALG_FAILS.format(exc="RuntimeError('broken')"),
        "False None None True",
        id="linalg-runtime-error",
    ),
    pytest.param(
        (),
        _LINALG_FAILS.format(exc="KeyboardInterrupt('stop')"),
        "KeyboardInterrupt stop",
        id="linalg-interrupted",
    ),
    pytest.param(
        ("numpy",), "", "ImportError No module named 'numpy'", id="numpy-hidden"
    ),
    pytest.param(
        ("travex.scale_model",),
        "",
        "ImportError No module named 'travex.scale_model'",
        id="scale-model-hidden",
    ),
]


@pytest.mark.parametrize("hide,prelude,expected", STARTUP_CASES)
def test_startup_in_a_fresh_interpreter(hide, prelude, expected):
    proc = run_python(prelude + _REPORT, hide=hide)
    assert proc.stdout.strip() == expected


class _CpuCount:
    """A stand-in for os.cpu_count: a value to report, or an error to raise."""

    def __init__(self, result):
        self.result = result
        self.calls = 0

    def __call__(self):
        self.calls += 1
        if isinstance(result := self.result, BaseException):
            raise result
        return result


_UNSET = object()

# TRAVEX_NUM_THREADS, OMP_NUM_THREADS, what cpu_count gives, expected
THREAD_CASES = [
    pytest.param("16", _UNSET, 2, 16, id="setting-beats-cpus"),
    pytest.param("100000000000000000000", _UNSET, 4, 10**20, id="no-upper-limit"),
    pytest.param(" 6 ", _UNSET, 2, 6, id="blanks-around"),
    pytest.param("+5", _UNSET, 2, 5, id="plus-sign"),
    pytest.param("0", _UNSET, 4, 1, id="zero-is-one"),
    pytest.param("-3", _UNSET, 4, 1, id="negative-is-one"),
    pytest.param("many", "3", 4, 4, id="word-ignored-omp-not-read"),
    pytest.param("2.5", "3", 64, 8, id="fraction-ignored-omp-not-read"),
    pytest.param("   ", "3", 2, 2, id="blanks-only-ignored"),
    pytest.param("", "3", 64, 3, id="empty-falls-to-omp"),
    pytest.param(_UNSET, "5", 2, 5, id="omp-only"),
    pytest.param(_UNSET, "x", 3, 3, id="omp-word-ignored"),
    pytest.param(_UNSET, "", 6, 6, id="omp-empty"),
    pytest.param(_UNSET, _UNSET, 64, 8, id="cpus-capped-at-8"),
    pytest.param(_UNSET, _UNSET, 1, 1, id="one-cpu"),
    pytest.param(_UNSET, _UNSET, None, 1, id="no-cpu-count"),
    pytest.param(_UNSET, _UNSET, 0, 1, id="zero-cpus"),
    pytest.param(_UNSET, _UNSET, RuntimeError("no count"), 1, id="cpu-count-fails"),
    pytest.param("many", _UNSET, OSError("no count"), 1, id="fallback-fails"),
]


@pytest.fixture
def cpu_count(monkeypatch):
    def set_(result):
        fake = _CpuCount(result)
        monkeypatch.setattr(areaprior.os, "cpu_count", fake)
        return fake

    return set_


def _setenv(monkeypatch, name, value):
    if value is _UNSET:
        monkeypatch.delenv(name, raising=False)
    else:
        monkeypatch.setenv(name, value)


@pytest.mark.parametrize("travex,omp,cpus,expected", THREAD_CASES)
def test_get_num_threads(monkeypatch, cpu_count, travex, omp, cpus, expected):
    _setenv(monkeypatch, "TRAVEX_NUM_THREADS", travex)
    _setenv(monkeypatch, "OMP_NUM_THREADS", omp)
    cpu_count(cpus)
    got = areaprior._get_num_threads()
    assert type(got) is int and got == expected


def test_environment_read_on_every_call(monkeypatch, cpu_count):
    fake = cpu_count(64)
    monkeypatch.setenv("TRAVEX_NUM_THREADS", "3")
    assert areaprior._get_num_threads() == 3
    assert fake.calls == 0
    monkeypatch.setenv("TRAVEX_NUM_THREADS", "12")
    assert areaprior._get_num_threads() == 12
    monkeypatch.delenv("TRAVEX_NUM_THREADS")
    monkeypatch.delenv("OMP_NUM_THREADS", raising=False)
    assert areaprior._get_num_threads() == 8


def test_interrupt_in_cpu_count_is_not_swallowed(monkeypatch, cpu_count):
    monkeypatch.delenv("TRAVEX_NUM_THREADS", raising=False)
    monkeypatch.delenv("OMP_NUM_THREADS", raising=False)
    cpu_count(KeyboardInterrupt("stop"))
    with pytest.raises(KeyboardInterrupt) as info:
        areaprior._get_num_threads()
    assert str(info.value) == "stop"


def test_os_is_read_through_the_module(monkeypatch):
    class _Os:
        environ = {"TRAVEX_NUM_THREADS": "", "OMP_NUM_THREADS": "7"}

    monkeypatch.setattr(areaprior, "os", _Os)
    assert areaprior._get_num_threads() == 7
