"""Every module's namespace: names in start-up order, signatures, docstrings."""

import importlib
import inspect

import pytest

MODULES = ["areaprior", "binary", "collect", "_safety", "precinv", "sections"]

_P = inspect.Parameter


def _description(module):
    """The module's bound names in start-up order (helpers/namespace_<module>.py): one
    entry per name, (name, signature, has_docstring) for the module's own functions,
    (name, None, None) for every other value (modules, typing names, constants,
    tables, types)."""
    helper = importlib.import_module("helpers.namespace_" + module.lstrip("_"))
    return helper.NAMESPACE


def _bound_names(mod):
    return [
        k
        for k in vars(mod)
        if not (k.startswith("__") and k.endswith("__")) or k == "__all__"
    ]


FUNCTIONS = [
    pytest.param(m, name, sig, doc, id=f"{m}.{name}")
    for m in MODULES
    for name, sig, doc in _description(m)
    if sig is not None
]


# Functions whose docstrings are this package's own: every public one and
# every private one that has a docstring (the _safety texts are fixed and
# checked word for word in tests/safety).
DOCUMENTED = [
    p
    for p in FUNCTIONS
    if p.values[0] != "_safety" and (p.values[3] or not p.values[1].startswith("_"))
]


@pytest.mark.parametrize("module", [pytest.param(m, id=m) for m in MODULES])
def test_module_docstring(module):
    doc = importlib.import_module("travex." + module).__doc__
    assert isinstance(doc, str) and doc.split("\n", 1)[0].endswith(".")


_IN_PLACE = "The file is written in place instead"


@pytest.mark.parametrize("module, name, signature, has_doc", DOCUMENTED)
def test_docstring_layout(module, name, signature, has_doc):
    # A summary line, then the numpy sections Parameters, Returns and Raises,
    # and the Parameters section names every parameter and no other; no line
    # is wider than 88 columns.
    func = getattr(importlib.import_module("travex." + module), name)
    assert func.__doc__, f"{module}.{name} has no docstring"
    lines = func.__doc__.splitlines()
    assert lines[0].endswith(".") and lines[1] == ""
    assert [line for line in lines if len(line) > 88] == []
    # The writers' shared paragraph on files written in place stands apart.
    shared = [i for i, line in enumerate(lines) if line.startswith(_IN_PLACE)]
    assert [lines[i - 1] for i in shared] == [""] * len(shared)
    heads = [
        i
        for i, (title, rule) in enumerate(zip(lines, lines[1:]))
        if rule and set(rule) == {"-"} and len(rule) == len(title)
    ]
    assert [lines[i] for i in heads] == ["Parameters", "Returns", "Raises"]
    entries = [e for e in lines[heads[0] + 2 : heads[1]] if e and not e.startswith(" ")]
    documented = [n.strip() for e in entries for n in e.split(" : ")[0].split(",")]
    stars = {_P.VAR_POSITIONAL: "*", _P.VAR_KEYWORD: "**"}
    params = inspect.signature(func).parameters.values()
    assert sorted(documented) == sorted(stars.get(p.kind, "") + p.name for p in params)
    assert lines[heads[2] + 2 :] and not lines[heads[2] + 2].startswith(" ")


@pytest.mark.parametrize("module", [pytest.param(m, id=m) for m in MODULES])
def test_names_in_startup_order(module):
    mod = importlib.import_module("travex." + module)
    assert _bound_names(mod) == [name for name, _, _ in _description(module)]


@pytest.mark.parametrize("module, name, signature, has_doc", FUNCTIONS)
def test_signature_and_docstring(module, name, signature, has_doc):
    func = getattr(importlib.import_module("travex." + module), name)
    assert str(inspect.signature(func)) == signature
    # No docstring reads as None, as on a Python function without one.
    assert bool(func.__doc__) is has_doc and (has_doc or func.__doc__ is None)
    assert func.__name__ == name and func.__qualname__ == name
    assert func.__module__ == "travex." + module


@pytest.mark.parametrize("module, name, signature, has_doc", FUNCTIONS)
def test_attributes_agree_with_signature(module, name, signature, has_doc):
    # What a compiled Python function keeps beside its signature: annotations
    # in parameter order with the return last, positional defaults as a tuple,
    # keyword-only defaults as a dict, None where there are none.
    func = getattr(importlib.import_module("travex." + module), name)
    sig = inspect.signature(func)
    params = list(sig.parameters.values())
    annotations = [
        (p.name, p.annotation) for p in params if p.annotation is not _P.empty
    ]
    if sig.return_annotation is not sig.empty:
        annotations.append(("return", sig.return_annotation))
    defaults = [
        p.default
        for p in params
        if p.kind in (_P.POSITIONAL_ONLY, _P.POSITIONAL_OR_KEYWORD)
        and p.default is not _P.empty
    ]
    kwdefaults = {
        p.name: p.default
        for p in params
        if p.kind is _P.KEYWORD_ONLY and p.default is not _P.empty
    }
    assert list(func.__annotations__.items()) == annotations
    assert func.__defaults__ == (tuple(defaults) or None)
    assert [type(d) for d in func.__defaults__ or ()] == [type(d) for d in defaults]
    assert func.__kwdefaults__ == (kwdefaults or None)
    assert {k: type(v) for k, v in (func.__kwdefaults__ or {}).items()} == {
        k: type(v) for k, v in kwdefaults.items()
    }
