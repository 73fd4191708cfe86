"""Every module's namespace: names in start-up order, signatures, docstrings."""

import importlib
import inspect

import pytest

MODULES = ["areaprior", "binary", "collect", "_safety", "precinv", "sections"]


def _description(module):
    helper = importlib.import_module("helpers.namespace_" + module.lstrip("_"))
    return helper.NAMESPACE


def _bound_names(mod):
    return [k for k in vars(mod) if not (k.startswith("__") and k.endswith("__")) or k == "__all__"]


@pytest.mark.parametrize("module", [pytest.param(m, id=m) for m in MODULES])
def test_names_in_startup_order(module):
    mod = importlib.import_module("travex." + module)
    assert _bound_names(mod) == [name for name, _, _ in _description(module)]


@pytest.mark.parametrize(
    "module, name, signature, has_doc",
    [
        pytest.param(m, name, sig, doc, id=f"{m}.{name}")
        for m in MODULES
        for name, sig, doc in _description(m)
        if sig is not None
    ],
)
def test_signature_and_docstring(module, name, signature, has_doc):
    func = getattr(importlib.import_module("travex." + module), name)
    assert str(inspect.signature(func)) == signature
    assert bool(func.__doc__) is has_doc
    assert func.__name__ == name and func.__qualname__ == name
    assert func.__module__ == "travex." + module
