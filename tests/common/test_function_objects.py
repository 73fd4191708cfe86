"""The module-level functions as users meet them: routines, help, hints, pickling."""

import concurrent.futures
import gc
import inspect
import pickle
import pydoc
import typing
import weakref

import numpy as np
import pytest

from helpers.messages import wrong_type
from travex import areaprior, binary, precinv, sections


def test_functions_are_routines_listed_by_help():
    f = binary.omba_read_binary_file
    assert inspect.isroutine(f)
    text = pydoc.render_doc(f, renderer=pydoc.plaintext)
    assert "omba_read_binary_file(path: 'str | Path') -> 'Optional[np.ndarray]'" in text
    assert "class function" not in text
    module_text = pydoc.render_doc(binary, renderer=pydoc.plaintext)
    functions = module_text.split("FUNCTIONS", 1)[1].split("DATA", 1)[0]
    for name in (
        "omba_read_binary_file",
        "omba_interpret_vector",
        "omba_interpret_vector_list",
    ):
        assert f"    {name}(" in functions


def test_binding_to_an_instance_passes_it_first():
    class Holder:
        tempfile = sections.omba_tempfile

    bound = Holder().tempfile
    assert inspect.ismethod(bound) and bound.__func__ is sections.omba_tempfile
    assert Holder.tempfile is sections.omba_tempfile
    with pytest.raises(TypeError) as info:
        bound()
    assert str(info.value) == (wrong_type("tmpdir", "str", "Holder"))


def test_type_hints_resolve_in_the_module_namespace():
    f = areaprior.sparse_det_bym
    assert f.__globals__ is vars(areaprior)
    hints = typing.get_type_hints(f)
    assert hints["Q"] is np.ndarray and hints["rankdef"] == typing.Optional[int]


@pytest.mark.parametrize(
    "func",
    [
        pytest.param(binary.omba_read_binary_file, id="binary"),
        pytest.param(sections.omba_tempfile, id="sections"),
        pytest.param(areaprior.areaprior_phi, id="areaprior"),
    ],
)
def test_pickled_by_reference(func):
    assert pickle.loads(pickle.dumps(func)) is func


def test_runs_in_a_process_pool(tmp_path):
    path = tmp_path / "v.bin"
    np.array([1.0, 2.5], "<f8").tofile(path)
    with concurrent.futures.ProcessPoolExecutor(1) as pool:
        got = pool.submit(binary.omba_read_binary_file, str(path)).result()
    assert got.tolist() == [1.0, 2.5]


def _pickling_error(obj):
    with pytest.raises(Exception) as info:
        pickle.dumps(obj)
    return type(info.value), str(info.value)


def test_nested_functions_pickle_as_python_ones_do():
    prior = areaprior.areaprior_phi(
        eigenvalues=[0.0, 1.0, 2.0], marginal_variances=1.0, rankdef=1, alpha=0.5
    )

    def twin():
        pass

    twin.__module__, twin.__qualname__ = prior.__module__, prior.__qualname__
    assert twin.__qualname__ == "areaprior_phi.<locals>.prior_phi"
    assert _pickling_error(prior) == _pickling_error(twin)


# ---- the garbage collector sees what a function holds --------------------------------


def _hyper_written(tmp_path, entry):
    model = tmp_path / "model.ini"
    model.write_text("!OMBA.test!\n")
    sections.omba_write_hyper([entry], file=str(model))


def _cycle_through_to_theta(tmp_path, drop_wrapped):
    """A hyper entry whose to.theta refers to the entry, written: the entry,
    the function made in its place and the user's function form a cycle
    (also through `__wrapped__` unless dropped). A weak reference to the
    user's function."""
    entry = {}

    def to_theta(x):
        return entry

    entry["to.theta"] = to_theta
    _hyper_written(tmp_path, entry)
    if drop_wrapped:
        del entry["to.theta"].__wrapped__
    return weakref.ref(to_theta)


@pytest.mark.parametrize("drop_wrapped", [False, True], ids=["as-made", "held-only"])
def test_a_cycle_through_a_made_function_is_freed(tmp_path, drop_wrapped):
    alive = _cycle_through_to_theta(tmp_path, drop_wrapped)
    gc.collect()
    assert alive() is None


def test_the_collector_sees_what_functions_hold(tmp_path):
    def to_theta(x):
        return x

    entry = {"to.theta": to_theta}
    _hyper_written(tmp_path, entry)
    for function, held in (
        (entry["to.theta"], to_theta),
        (precinv.precinv, np.linalg.inv),
        (sections.omba_tempfile, sections),
    ):
        assert gc.is_tracked(function)
        assert any(r is held for r in gc.get_referents(function))
