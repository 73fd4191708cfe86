"""The areaprior module's start-up and its worker count."""

import concurrent.futures
import inspect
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

LIBRARY_NAMES = [
    "math", "os", "ThreadPoolExecutor", "Dict", "List", "Optional", "Tuple", "Union", "np",
    "scale_model_internal", "UnivariateSpline", "la", "HAVE_SCIPY",
]
# Created in this order.
FUNCTION_NAMES = [
    "_get_num_threads", "_to_dense", "_connected_components_from_Q", "_nullspace", "_logit",
    "_expit", "bym_constr_internal", "sparse_det_bym", "scale_model_bym_internal",
    "scale_model_bym", "areaprior_Q", "areaprior_phi", "pc_rw2diid_phi",
]


def test_module_names_in_binding_order():
    names = [k for k in vars(areaprior) if not (k.startswith("__") and k.endswith("__"))]
    assert names[: len(LIBRARY_NAMES)] == LIBRARY_NAMES
    assert names[len(LIBRARY_NAMES):] == FUNCTION_NAMES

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
    ("scipy-hidden", ("scipy",), "", "False None None True"),
    ("linalg-hidden", ("scipy.linalg",), "", "False None None True"),
    ("linalg-import-error", (), _LINALG_FAILS.format(exc="ImportError('no linalg')"),
     "False None None True"),
    ("linalg-runtime-error", (), _LINALG_FAILS.format(exc="RuntimeError('broken')"),
     "False None None True"),
    ("linalg-interrupted", (), _LINALG_FAILS.format(exc="KeyboardInterrupt('stop')"),
     "KeyboardInterrupt stop"),
    ("numpy-hidden", ("numpy",), "", "ImportError No module named 'numpy'"),
    ("scale-model-hidden", ("travex.scale_model",), "",
     "ImportError No module named 'travex.scale_model'"),
]


@pytest.mark.parametrize("hide,prelude,expected", [c[1:] for c in STARTUP_CASES],
                         ids=[c[0] for c in STARTUP_CASES])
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

# (id, TRAVEX_NUM_THREADS, OMP_NUM_THREADS, what cpu_count gives, expected)
THREAD_CASES = [
    ("setting-beats-cpus", "16", _UNSET, 2, 16),
    ("no-upper-limit", "100000000000000000000", _UNSET, 4, 10**20),
    ("blanks-around", " 6 ", _UNSET, 2, 6),
    ("plus-sign", "+5", _UNSET, 2, 5),
    ("zero-is-one", "0", _UNSET, 4, 1),
    ("negative-is-one", "-3", _UNSET, 4, 1),
    ("word-ignored-omp-not-read", "many", "3", 4, 4),
    ("fraction-ignored-omp-not-read", "2.5", "3", 64, 8),
    ("blanks-only-ignored", "   ", "3", 2, 2),
    ("empty-falls-to-omp", "", "3", 64, 3),
    ("omp-only", _UNSET, "5", 2, 5),
    ("omp-word-ignored", _UNSET, "x", 3, 3),
    ("omp-empty", _UNSET, "", 6, 6),
    ("cpus-capped-at-8", _UNSET, _UNSET, 64, 8),
    ("one-cpu", _UNSET, _UNSET, 1, 1),
    ("no-cpu-count", _UNSET, _UNSET, None, 1),
    ("zero-cpus", _UNSET, _UNSET, 0, 1),
    ("cpu-count-fails", _UNSET, _UNSET, RuntimeError("no count"), 1),
    ("fallback-fails", "many", _UNSET, OSError("no count"), 1),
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


@pytest.mark.parametrize("travex,omp,cpus,expected", [c[1:] for c in THREAD_CASES],
                         ids=[c[0] for c in THREAD_CASES])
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
    cpu_count(KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        areaprior._get_num_threads()


def test_os_is_read_through_the_module(monkeypatch):
    class _Os:
        environ = {"TRAVEX_NUM_THREADS": "", "OMP_NUM_THREADS": "7"}

    monkeypatch.setattr(areaprior, "os", _Os)
    assert areaprior._get_num_threads() == 7


# (function, default eps): the two tolerances are 100 times apart.
EPS_DEFAULTS = [
    ("sparse_det_bym", 1.4901161193847657e-10),
    ("scale_model_bym_internal", 1.4901161193847656e-08),
    ("scale_model_bym", 1.4901161193847656e-08),
    ("areaprior_phi", 1.4901161193847656e-08),
]


@pytest.mark.parametrize("name,eps", EPS_DEFAULTS, ids=[e[0] for e in EPS_DEFAULTS])
def test_default_tolerances(name, eps):
    default = inspect.signature(getattr(areaprior, name)).parameters["eps"].default
    assert type(default) is np.float64 and default == eps
