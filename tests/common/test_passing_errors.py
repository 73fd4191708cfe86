"""Where a failure may pass (an optional library, a best guess, a clean-up) one
rule holds in every module: an ordinary error (an instance of Exception) is
passed over, while an interrupt or an exit reaches the caller."""

import builtins
import io
import pickle
import textwrap
import types

import pandas as pd
import pytest

from helpers.results_dir import (
    config_dir,
    effect_dir,
    mark_ok,
    preopt_fields,
    write_float64s,
)
from helpers.subproc import run_python
from travex import _safety, areaprior, collect, sections

# The error a replaced function raises, and whether the rule passes it over.
ERRORS = [
    pytest.param(RuntimeError("stop"), True, id="ordinary"),
    pytest.param(KeyboardInterrupt("stop"), False, id="interrupt"),
    pytest.param(SystemExit("stop"), False, id="exit"),
]


def _raising(error):
    def fault(*args, **kwargs):
        raise error

    return fault


def _import_failing(monkeypatch, name, error):
    """`import name` raises `error` from now on; other imports work."""
    real = builtins.__import__

    def guarded(module, *args, **kwargs):
        if module == name:
            raise error
        return real(module, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", guarded)


class _NoArray:
    """A value numpy cannot read (its __array__ fails) but iteration can."""

    def __init__(self, error):
        self._error = error

    def __array__(self, *args, **kwargs):
        raise self._error

    def __iter__(self):
        return iter([1.0, 2.0])


# ---- blocks that may fail: the result without them, or the error ----------------------


def _threads(monkeypatch, cpu_count):
    monkeypatch.delenv("TRAVEX_NUM_THREADS", raising=False)
    monkeypatch.delenv("OMP_NUM_THREADS", raising=False)
    monkeypatch.setattr(areaprior.os, "cpu_count", cpu_count)
    return areaprior._get_num_threads()


def _cpu_count(monkeypatch, error):
    return _threads(monkeypatch, _raising(error))


def _r_string_count(monkeypatch, error):
    monkeypatch.setattr(collect, "_read_int32s", _raising(error))
    return collect._read_r_string(io.BytesIO(b"\x01\x00\x00\x00a"))


def _numpy_import(monkeypatch, error):
    _import_failing(monkeypatch, "numpy", error)
    return _safety._extract_response_array({"model": {"response": [1.0, 2.0]}})


def _numpy_conversion(monkeypatch, error):
    response = _NoArray(error)
    return _safety._extract_response_array({"model": {"response": response}})


@pytest.mark.parametrize("error, passes", ERRORS)
@pytest.mark.parametrize(
    "run, without",
    [
        pytest.param(_cpu_count, 1, id="threads-cpu-count"),
        pytest.param(_r_string_count, "", id="collect-r-string-count"),
        pytest.param(_numpy_import, [1.0, 2.0], id="safety-numpy-import"),
        pytest.param(_numpy_conversion, [1.0, 2.0], id="safety-numpy-conversion"),
    ],
)
def test_optional_block(monkeypatch, run, without, error, passes):
    if passes:
        got = run(monkeypatch, error)
        assert (type(got), got) == (type(without), without)
        return
    with pytest.raises(type(error)) as info:
        run(monkeypatch, error)
    assert info.value is error


def test_cpp_errors_are_ordinary(monkeypatch):
    # A count that is no number fails its C++ conversion: passed over like
    # the TypeError that comparing it with 1 would raise.
    assert _threads(monkeypatch, lambda: "3") == 1


# ---- the generic rule's scipy import: only an import error passes --------------------

GENERIC = {"model": {"random": [{"model": "generic1", "id": "g", "Cmatrix": [[1.0]]}]}}


@pytest.mark.parametrize(
    "error, passes",
    [
        pytest.param(ImportError("no scipy"), True, id="import-error"),
        pytest.param(ModuleNotFoundError("no scipy"), True, id="not-found"),
        pytest.param(RuntimeError("stop"), False, id="ordinary"),
        pytest.param(KeyboardInterrupt("stop"), False, id="interrupt"),
    ],
)
def test_generic_rule_passes_import_errors_only(monkeypatch, error, passes):
    _import_failing(monkeypatch, "scipy.sparse", error)
    if passes:
        assert _safety.enforce_random_structure(GENERIC) is None
        return
    with pytest.raises(type(error)) as info:
        _safety.enforce_random_structure(GENERIC)
    assert info.value is error


# ---- clean-up while the first error is on its way ---------------------------------------

COPY_FAILED = (OSError, "copy failed")
UNDECODABLE = (ValueError, "undecodable")


def _outcome(call):
    """What `call()` returns, or the type and text of the error it raises."""
    try:
        return call()
    except Exception as e:
        return type(e), str(e)


def _copy_removal(monkeypatch, tmp_path, error):
    src = tmp_path / "src"
    src.mkdir()
    (src / "mesh").write_bytes(b"m")
    fails = _raising(OSError("copy failed"))
    shutil = types.SimpleNamespace(copy2=fails, copytree=fails, rmtree=_raising(error))
    monkeypatch.setattr(sections, "shutil", shutil)
    return sections.omba_copy_dir_for_section(str(src), str(tmp_path / "data"))


class _Picture:
    def __init__(self, error):
        self.close = _raising(error)

    def __array__(self, *args, **kwargs):
        raise ValueError("undecodable")


def _picture_close(monkeypatch, tmp_path, error):
    path = tmp_path / "Q.pbm"
    path.write_bytes(b"P1\n1 1\n1\n")
    monkeypatch.setattr(collect, "_HAS_PIL", True)
    pil = types.SimpleNamespace(open=lambda p: _Picture(error))
    monkeypatch.setattr(collect, "Image", pil)
    return collect._read_pbm_pixels(str(path))


# A clean-up that fails (the copy's folder cannot be removed, the picture
# cannot be closed) leaves the first error to the caller, unless it is
# interrupted: then the interrupt goes on, with the first error as context.
@pytest.mark.parametrize("error, passes", ERRORS)
@pytest.mark.parametrize(
    "run, first, without",
    [
        pytest.param(_copy_removal, COPY_FAILED, COPY_FAILED, id="sections-copy"),
        # The reader passes the picture's own error over: no picture.
        pytest.param(_picture_close, UNDECODABLE, None, id="collect-closing"),
    ],
)
def test_cleanup(monkeypatch, tmp_path, run, first, without, error, passes):
    if passes:
        assert _outcome(lambda: run(monkeypatch, tmp_path, error)) == without
        return
    with pytest.raises(type(error)) as info:
        run(monkeypatch, tmp_path, error)
    context = info.value.__context__
    assert (info.value, type(context), str(context)) == (error, *first)


def _read_keeping_a_view(tmp_path, error):
    """A large read whose readinto keeps a view of the buffer it is given and
    then raises `error`."""
    path = tmp_path / "big"
    path.write_bytes(bytes(2**17))
    kept = []

    def readinto(view):
        kept.append(pickle.PickleBuffer(view))  # holds a buffer export
        raise error

    try:
        with open(path, "rb", buffering=0) as f:
            f.readinto = readinto
            collect._read_bytes(f, 2**17)
    finally:
        # Each keeps the buffer it points into alive until released.
        for export in kept:
            export.release()


# A view kept of the buffer adds no error of its own: the read's own error, an
# interrupt or an exit included, reaches the caller.
@pytest.mark.parametrize(
    "error",
    [
        pytest.param(RuntimeError("stop"), id="ordinary"),
        pytest.param(KeyboardInterrupt("stop"), id="interrupt"),
        pytest.param(SystemExit("stop"), id="exit"),
    ],
)
def test_read_error_outlives_its_buffer(tmp_path, error):
    with pytest.raises(type(error)) as info:
        _read_keeping_a_view(tmp_path, error)
    assert info.value is error


DUPLICATE = "Duplicated name [lincomb.1] in 'lincomb'; need unique names or ''."


class _Interrupting:
    """A lincomb name whose truth test is interrupted."""

    def __bool__(self):
        raise KeyboardInterrupt("stop")


# The model file cannot be opened for the lines gathered so far: that error is
# dropped, and the one that stopped the sections reaches the caller.
@pytest.mark.parametrize(
    "name, first",
    [
        pytest.param("1", (ValueError, DUPLICATE), id="ordinary"),
        pytest.param(_Interrupting(), (KeyboardInterrupt, "stop"), id="interrupt"),
    ],
)
def test_lincomb_sections_keep_their_first_error(tmp_path, name, first):
    model = tmp_path / "model.ini"
    model.mkdir()
    combos = {"": [{"v": {"weight": 1.0}}], name: [{"w": {"weight": 2.0}}]}
    with pytest.raises(BaseException) as info:
        sections.omba_lincomb_section(str(model), str(tmp_path / "data"), {}, combos)
    assert (type(info.value), str(info.value)) == first


# ---- attribute tests: only AttributeError means absent ------------------------------

RAISED = object()  # the error reaches the caller


class _StandIn:
    """`inner` whose attribute at the dotted `path` raises `error` when read;
    every other attribute is `inner`'s."""

    def __init__(self, inner, path, error):
        self._inner, self._path, self._error = inner, path, error

    def __getattr__(self, name):
        first, _, rest = self._path.partition(".")
        if name != first:
            return getattr(self._inner, name)
        if rest:
            return _StandIn(getattr(self._inner, name), rest, self._error)
        raise self._error


def _adjacency(monkeypatch, tmp_path, error):
    class Graph(list):
        toarray = property(_raising(error))

    monkeypatch.setattr(sections, "_HAVE_SCIPY", True)
    return sections.omba_graph_to_adjacency(Graph([[0, 1], [1, 0]])).tolist()


def _misc_matrix(monkeypatch, tmp_path, error):
    (tmp_path / "misc").mkdir()
    matrix = _StandIn(object(), "toarray", error)
    monkeypatch.setattr(collect, "_read_kavlet", lambda path: matrix)
    got = collect._collect_misc(str(tmp_path))["opt.directions"]
    return type(got).__name__, got.shape


def _preopt_projection(monkeypatch, tmp_path, error):
    fields = preopt_fields({"n": 1}, [0], [0], [], [], [], nconfig=0)
    config_dir(tmp_path, fields, sub="config_preopt")
    A = _StandIn(object(), "shape", error)
    monkeypatch.setattr(collect, "_read_kavlet", lambda path: A)
    got = collect._collect_misc_configs_preopt(str(tmp_path))
    return None if got is None else got["pA"].shape


def _derived_matrix(monkeypatch, tmp_path, error):
    mark_ok(tmp_path)
    write_float64s(tmp_path / "totaloffset" / "totaloffset.dat", [0.0])
    write_float64s(tmp_path / ".theta_mode", [0])
    effect_dir(tmp_path, "lincomb.derived.all", names=["a"], summary=[[1, 1.0, 0.1]])
    key = "lincomb.derived.correlation.matrix"
    matrix = _StandIn(object(), "shape", error)
    monkeypatch.setattr(collect, "_collect_misc", lambda d, **kwargs: {key: matrix})
    return collect.collect_omba_results(str(tmp_path))["misc"][key] is matrix


def _marginal_frames(path):
    def run(monkeypatch, tmp_path, error):
        effect_dir(
            tmp_path,
            "fixed.effect1",
            tag="x",
            summary=[[1, 0.0, 1.0]],
            marginals=[[(3.0, 4.0), (4.0, 5.0)]],
        )
        monkeypatch.setattr(collect, "pd", _StandIn(pd, path, error))
        got = collect._collect_fixed(str(tmp_path))["marginals.fixed"]["x"]
        return got.to_numpy().tolist()

    return run


def _in_child(code):
    """Runs `code` (with `error` and `fault`, a getter raising it) in a fresh
    interpreter: what it printed, or its error raised again here."""

    def run(monkeypatch, tmp_path, error):
        prelude = (
            f"error = {type(error).__name__}({str(error)!r})\n"
            "def fault(self):\n    raise error\n"
        )
        body = textwrap.indent(textwrap.dedent(code), "    ")
        script = (
            f"{prelude}try:\n{body}\n"
            "except BaseException as e:\n    print('raised', type(e).__name__, e)\n"
        )
        out = run_python(script).stdout.split()
        if out[0] == "raised":
            raise getattr(builtins, out[1])(" ".join(out[2:]))
        return out

    return run


def _binary_module(name):
    # The package's binary module with `name` failing: helpers that cannot be
    # taken from it are loaded from the module's folder.
    return _in_child(f"""
        import sys, types
        import travex
        Binary = type("Binary", (types.ModuleType,), {{{name!r}: property(fault)}})
        sys.modules["travex.binary"] = Binary("travex.binary")
        from travex import collect
        print(collect.binary_mod.__name__)
        """)


# scipy's LAPACK table unreadable: the written algorithm runs.
_LAPACK_TABLE = _in_child("""
    import sys
    import numpy as np
    import scipy.linalg
    from travex import precinv as m
    Table = type("Table", (), {"__pyx_capi__": property(fault)})
    sys.modules["scipy.linalg.cython_lapack"] = Table()
    Q = np.array([[2.0, 1.0], [1.0, 3.0]])
    print(np.array_equal(m.precinv(Q), np.linalg.inv(Q)))
    """)

FRAMES = [[3.0, 4.0], [4.0, 5.0]]


# Each site with its result when the attribute is absent (AttributeError) and
# when reading it raises an ordinary error (RAISED unless a best-effort block
# around the site passes it over); an interrupt or an exit always reaches the
# caller.
@pytest.mark.parametrize(
    "error",
    [
        pytest.param(AttributeError("stop"), id="absent"),
        pytest.param(RuntimeError("stop"), id="ordinary"),
        pytest.param(KeyboardInterrupt("stop"), id="interrupt"),
        pytest.param(SystemExit("stop"), id="exit"),
    ],
)
@pytest.mark.parametrize(
    "run, absent, ordinary",
    [
        pytest.param(_adjacency, [[0.0, 1.0], [1.0, 0.0]], RAISED, id="adjacency"),
        pytest.param(_misc_matrix, ("ndarray", ()), RAISED, id="collect-misc"),
        pytest.param(_preopt_projection, (0, 0), None, id="collect-preopt"),
        pytest.param(_derived_matrix, True, True, id="collect-derived"),
        pytest.param(_marginal_frames("api"), FRAMES, RAISED, id="frames-api"),
        pytest.param(
            _marginal_frames("api.internals"), FRAMES, RAISED, id="frames-internals"
        ),
        pytest.param(
            _marginal_frames("api.internals.create_dataframe_from_blocks"),
            FRAMES,
            RAISED,
            id="frames-constructor",
        ),
        pytest.param(
            _binary_module("omba_read_binary_file"), ["binary"], RAISED, id="startup"
        ),
        pytest.param(_binary_module("__file__"), ["binary"], RAISED, id="startup-file"),
        pytest.param(_LAPACK_TABLE, ["True"], RAISED, id="precinv"),
    ],
)
def test_only_attribute_error_means_absent(
    monkeypatch, tmp_path, run, absent, ordinary, error
):
    want = absent if isinstance(error, AttributeError) else ordinary
    if isinstance(error, Exception) and want is not RAISED:
        assert run(monkeypatch, tmp_path, error) == want
        return
    with pytest.raises(type(error)) as info:
        run(monkeypatch, tmp_path, error)
    assert str(info.value) == str(error)
