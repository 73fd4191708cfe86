"""Start-up of the collect module: bound values, optional libraries, the binary readers."""

import json
import logging
import sys
import textwrap
from pathlib import Path

import pytest

import travex
from helpers.messages import wrong_type
from helpers.subproc import run_python
from travex import binary, collect

MISSING_MESSAGE = (
    "travex binary helpers are unavailable; reinstall 'travex' or provide a compatible "
    "'binary' module to enable result collection."
)
FALLBACK_NAMES = (
    "importlib",
    "sys",
    "_MODULE_DIR",
    "_CANDIDATE_PATHS",
    "_path",
    "binary_mod",
)
HELPERS = (
    "omba_read_binary_file",
    "omba_interpret_vector",
    "omba_interpret_vector_list",
)


def _extension(name):
    (path,) = Path(travex.__file__).parent.glob(f"{name}.*.so")
    return path


def test_normal_start_up_binds_the_package_binary():
    import scipy.sparse
    from PIL import Image

    assert collect._HAS_BINARY_HELPERS is True
    for name in HELPERS:
        assert getattr(collect, name) is getattr(binary, name)
    assert collect._scipy_coo is scipy.sparse.coo_matrix and collect._HAS_SCIPY is True
    assert collect.Image is Image and collect._HAS_PIL is True
    assert collect.np is sys.modules["numpy"] and collect.pd is sys.modules["pandas"]
    for name in FALLBACK_NAMES + ("_missing",):
        assert not hasattr(collect, name)


def test_logger_has_one_null_handler():
    assert collect.log is logging.getLogger("travex.collect")
    assert len(collect.log.handlers) == 1
    assert type(collect.log.handlers[0]) is logging.NullHandler


def test_z_fallback_table():
    z = collect._Z_FALLBACK
    assert list(z) == [0.025, 0.5, 0.975]
    assert z[0.025] == float("-1.959963984540054")
    assert z[0.975] == -z[0.025] and z[0.5] == 0.0
    assert all(type(k) is float and type(v) is float for k, v in z.items())


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(
            "_read_lines(b'x')", wrong_type("path", "str", "bytes"), id="path-bytes"
        ),
        pytest.param(
            "_read_float64_auto(None)",
            wrong_type("path", "str", "NoneType"),
            id="path-none",
        ),
        pytest.param(
            "_resolve_latest_model_dir('.', prefix=1)",
            wrong_type("prefix", "str", "int"),
            id="prefix-int",
        ),
        pytest.param(
            "_read_bytes(None, 'x')",
            wrong_type("nbytes", "int", "str"),
            id="nbytes-str",
        ),
        pytest.param(
            "_resolve_results_dir_like_R()",
            "_resolve_results_dir_like_R() takes exactly 1 positional argument "
            "(0 given)",
            id="missing-argument",
        ),
    ],
)
def test_declared_types_are_enforced(call, message):
    with pytest.raises(TypeError) as e:
        eval(call, vars(collect))
    assert str(e.value) == message


# ---- start-up variants, each in a fresh interpreter ------------------------------

_REPORT = """
import json, sys
before = list(sys.path)
{load}
out = {{k: repr(getattr(c, k)) for k in
       ("_HAS_SCIPY", "_scipy_coo", "_HAS_PIL", "Image", "_HAS_BINARY_HELPERS")}}
out["fallback"] = {{k: hasattr(c, k) for k in {fallback!r}}}
out["path_unchanged"] = sys.path == before
out["from_binary_mod"] = (hasattr(c, "binary_mod") and c.binary_mod is not None
    and all(getattr(c, n) is getattr(c.binary_mod, n) for n in {helpers!r}))
out["binary_file"] = getattr(getattr(c, "binary_mod", None), "__file__", None)
out["module_dir"] = getattr(c, "_MODULE_DIR", None)
out["candidates"] = getattr(c, "_CANDIDATE_PATHS", None)
out["path"] = getattr(c, "_path", None)
out["missing"] = c.omba_read_binary_file is getattr(c, "_missing", None)
try:
    c.omba_interpret_vector([1.0], key=2)
    out["call"] = "ok"
except Exception as e:
    out["call"] = type(e).__name__ + ": " + str(e)
print(json.dumps(out))
"""

_IN_PACKAGE = "from travex import collect as c"


def _from_file(path):
    return (
        "import importlib.util\n"
        f"spec = importlib.util.spec_from_file_location('collect', {str(path)!r})\n"
        "c = importlib.util.module_from_spec(spec)\n"
        "spec.loader.exec_module(c)\n"
    )


def _start(load, hide=()):
    code = _REPORT.format(load=load, fallback=FALLBACK_NAMES, helpers=HELPERS)
    proc = run_python(code, hide=hide)
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize(
    "hide, scipy, pil",
    [
        pytest.param(("scipy",), False, True, id="scipy-hidden"),
        pytest.param(("PIL",), True, False, id="pil-hidden"),
        pytest.param(("scipy", "PIL"), False, False, id="both-hidden"),
    ],
)
def test_optional_libraries_hidden(hide, scipy, pil):
    out = _start(_IN_PACKAGE, hide=hide)
    assert out["_HAS_SCIPY"] == repr(scipy) and out["_HAS_PIL"] == repr(pil)
    assert (out["_scipy_coo"] == "None") is not scipy
    assert (out["Image"] == "None") is not pil
    assert out["_HAS_BINARY_HELPERS"] == "True"
    assert out["call"] == (
        "TypeError: omba_interpret_vector() got an unexpected keyword argument 'key'"
    )


def test_scipy_failing_with_another_error_counts_as_absent():
    code = """
import sys, types
broken = types.ModuleType("scipy.sparse")
def __getattr__(name):
    raise RuntimeError("broken build")
broken.__getattr__ = __getattr__
sys.modules["scipy.sparse"] = broken
from travex import collect
print(collect._HAS_SCIPY, collect._scipy_coo)
"""
    assert run_python(code).stdout.split() == ["False", "None"]


@pytest.mark.parametrize("hide", ["numpy", "pandas"])
def test_required_libraries_missing_fail_the_import(hide):
    code = """
try:
    from travex import collect
except ImportError as e:
    print(type(e).__name__ + ": " + str(e))
"""
    out = run_python(code, hide=(hide,)).stdout.strip()
    assert out == f"ImportError: No module named '{hide}'"


def test_package_binary_unimportable_binds_the_sibling_file():
    out = _start(_IN_PACKAGE, hide=("travex.binary",))
    folder = str(_extension("collect").parent)
    assert out["_HAS_BINARY_HELPERS"] == "True"
    assert out["path_unchanged"] is True
    assert out["from_binary_mod"] is True
    assert out["binary_file"] == str(_extension("binary"))
    assert out["module_dir"] == folder
    assert out["candidates"] == [folder] and out["path"] == folder
    assert out["fallback"] == dict.fromkeys(FALLBACK_NAMES, True)
    assert out["missing"] is False


def test_loaded_outside_the_package_with_a_sibling(tmp_path):
    import shutil

    own = shutil.copy(_extension("collect"), tmp_path)
    shutil.copy(_extension("binary"), tmp_path)
    out = _start(_from_file(own))
    assert out["_HAS_BINARY_HELPERS"] == "True" and out["path_unchanged"] is True
    assert out["binary_file"] == str(tmp_path / _extension("binary").name)
    assert out["module_dir"] == str(tmp_path)


def test_no_binary_anywhere_binds_the_stub(tmp_path):
    import shutil

    alone = tmp_path / "alone"
    alone.mkdir()
    own = shutil.copy(_extension("collect"), alone)
    # A module called binary elsewhere on the search path is not ours.
    decoy = tmp_path / "decoy"
    decoy.mkdir()
    (decoy / "binary.py").write_text(
        "def omba_read_binary_file(p): return 'decoy'\n"
        "omba_interpret_vector = omba_interpret_vector_list = omba_read_binary_file\n"
    )
    load = f"sys.path.insert(0, {str(decoy)!r})\nbefore = list(sys.path)\n"
    load += _from_file(own)
    out = _start(load)
    assert out["_HAS_BINARY_HELPERS"] == "False"
    assert out["missing"] is True and out["call"] == "RuntimeError: " + MISSING_MESSAGE
    assert out["path_unchanged"] is True
    assert out["fallback"] == dict.fromkeys(FALLBACK_NAMES, True)
    assert out["module_dir"] == str(alone)


def test_sibling_without_the_readers_fails_the_import(tmp_path):
    import shutil

    own = shutil.copy(_extension("collect"), tmp_path)
    (tmp_path / "binary.py").write_text("def omba_read_binary_file(p):\n    return p\n")
    code = (
        "try:\n"
        + textwrap.indent(_from_file(own), "    ")
        + """
except AttributeError as e:
    print(type(e).__name__ + ": " + str(e))
"""
    )
    assert run_python(code).stdout.strip() == (
        "AttributeError: module 'binary' has no attribute 'omba_interpret_vector'"
    )


@pytest.mark.parametrize(
    "source, outcome",
    [
        pytest.param(
            "import travex_no_such_module\n", "stub", id="needs-missing-module"
        ),
        pytest.param(
            "raise RuntimeError('broken sibling')\n",
            "RuntimeError: broken sibling",
            id="fails-otherwise",
        ),
    ],
)
def test_sibling_that_fails_to_import(tmp_path, source, outcome):
    import shutil

    own = shutil.copy(_extension("collect"), tmp_path)
    (tmp_path / "binary.py").write_text(source)
    code = (
        "try:\n"
        + textwrap.indent(_from_file(own), "    ")
        + """
    print(c._HAS_BINARY_HELPERS, c.binary_mod, c._missing is c.omba_interpret_vector)
    c.omba_read_binary_file("x")
except Exception as e:
    print(type(e).__name__ + ": " + str(e))
"""
    )
    lines = run_python(code).stdout.strip().splitlines()
    if outcome == "stub":
        assert lines == ["False None True", "RuntimeError: " + MISSING_MESSAGE]
    else:
        assert lines == [outcome]
