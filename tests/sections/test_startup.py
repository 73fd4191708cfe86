"""Start-up of the sections module: bound names, optional scipy, signatures."""

import inspect
import json

import pytest

from helpers.subproc import run_python
from travex import sections


def test_names_bound_at_startup():
    import datetime
    import os

    import numpy
    import scipy.sparse

    from travex.control_defaults import control_omba, control_vb
    from travex.models import OMBAModels
    from travex.read_graph import OmbaGraph, omba_read_graph

    assert sections.os is os and sections._dt is datetime
    assert (
        sections.np is numpy
        and sections.sp is scipy.sparse
        and sections._HAVE_SCIPY is True
    )
    assert sections.control_omba_default is control_omba
    assert sections.control_vb_default is control_vb
    assert (
        sections._OMBAModels is OMBAModels and type(sections._MODELS_DB) is OMBAModels
    )
    assert (
        sections.omba_read_graph is omba_read_graph and sections.OmbaGraph is OmbaGraph
    )
    assert not hasattr(sections, "__all__")


def test_second_import_is_same_module():
    import importlib

    again = importlib.import_module("travex.sections")
    assert again is sections and again._MODELS_DB is sections._MODELS_DB


def test_without_scipy(tmp_path):
    graph = tmp_path / "g"
    proc = run_python(
        f"""
        from travex import sections
        print(sections._HAVE_SCIPY, hasattr(sections, "sp"))
        print(type(sections._sparse_diag(2)).__name__, sections._is_sparse([[1]]))
        sections.omba_write_graph({{1: [2], 2: [1]}}, {str(graph)!r})
        print(open({str(graph)!r}, "rb").read().hex())
    """,
        hide=("scipy",),
    )
    records = "ffffffff 02000000 01000000 01000000 02000000 02000000 01000000 01000000"
    assert proc.stdout.split() == [
        "False",
        "False",
        "ndarray",
        "False",
        records.replace(" ", ""),
    ]


def test_models_database_failure_makes_module_unimportable():
    proc = run_python("""
        import travex.models
        def broken(self):
            raise RuntimeError("no database")
        travex.models.OMBAModels.__init__ = broken
        try:
            import travex.sections
        except RuntimeError as e:
            print("failed:", e)
        import sys
        print("travex.sections" in sys.modules)
    """)
    assert proc.stdout.splitlines() == ["failed: no database", "False"]


# name: (parameters as (name, annotation, default or "-"), return annotation)
SIGNATURES = {
    "omba_getOption": ([("name", "str", "-")], "Any"),
    "omba_os_type": ([], "str"),
    "omba_os_32or64bit": ([], "str"),
    "omba_version": ([("which", "str", "version")], "str"),
    "omba_enabled_Caldrix_features": ([], "bool"),
    "omba_reorderings_name2code": ([("name", "str", "-")], "int"),
    "omba_reorderings_code2name": ([("code", "int", "-")], "str"),
    "_writeln": ([("filepath", "str", "-"), ("text", "str", "-")], "None"),
    "omba_secsep": ([("name", "str | None", None)], "str"),
    "omba_numlen": ([("x", "int", "-")], "int"),
    "omba_num": (
        [("i", "Union[int, Sequence[int]]", "-"), ("width", "Optional[int]", None)],
        "Union[str, List[str]]",
    ),
    "omba_write_boolean_field": (
        [("tag", "str", "-"), ("val", "Optional[bool]", "-"), ("file", "str", "-")],
        "None",
    ),
    "_format_number": ([("val", "Any", "-")], "str"),
    "omba_dir_create": ([("path", "str", "-")], "None"),
    "omba_tempfile": (
        [("tmpdir", "Optional[str]", None), ("suffix", "str", "")],
        "str",
    ),
    "omba_ifelse": (
        [("cond", "bool", "-"), ("a", "Any", "-"), ("b", "Any", "-")],
        "Any",
    ),
    "omba_one_of": ([("x", "Any", "-"), ("choices", "Sequence[Any]", "-")], "bool"),
    "omba_paste": ([("parts", "Sequence[Any]", "-")], "str"),
    "omba_strcasecmp": (
        [("a", "Optional[str]", "-"), ("b", "Optional[str]", "-")],
        "bool",
    ),
    "omba_trim": ([("s", "str", "-")], "str"),
    "omba_trim_family": ([("s", "str", "-")], "str"),
    "omba_namefix": ([("s", "str", "-")], "str"),
    "omba_text2vector": (
        [("text", "Union[str, Sequence[float], np.ndarray]", "-")],
        "np.ndarray",
    ),
    "match_arg": (
        [
            ("x", "Optional[str]", "-"),
            ("choices", "Sequence[str]", "-"),
            ("several_ok", "bool", False),
        ],
        "Optional[str]",
    ),
    "_ensure_matrix": ([("x", "Any", "-")], "np.ndarray"),
    "_is_sparse": ([("x", "Any", "-")], "bool"),
    "_ensure_sparse_or_matrix": ([("x", "Any", "-")], None),
    "_sparse_diag": ([("n", "int", "-"), ("dtype", None, float)], None),
    "_sparse_zeros": (
        [("m", "int", "-"), ("n", "int", "-"), ("dtype", None, float)],
        None,
    ),
    "_sparse_hstack": ([("blocks", None, "-")], None),
    "_sparse_vstack": ([("blocks", None, "-")], None),
    "_sparse_block": ([("block_list", None, "-")], None),
    "_np_to_int32": ([("x", "Sequence[int]", "-")], "np.ndarray"),
    "_np_to_float64": ([("x", "Sequence[float]", "-")], "np.ndarray"),
    "omba_write_kavlet_file": (
        [("obj", "Any", "-"), ("filename", "str", "-"), ("debug", "bool", False)],
        "None",
    ),
    "_omba_graph_binary_magic": ([], "int"),
    "_write_graph_binary": (
        [
            ("adj_list", "Dict[int, List[int]]", "-"),
            ("n", "int", "-"),
            ("filename", "str", "-"),
        ],
        "str",
    ),
    "omba_write_graph": (
        [
            ("graph", "Any", "-"),
            ("filename", "Optional[str]", None),
            ("mode", "str", "binary"),
        ],
        "str",
    ),
    "omba_graph_to_adjacency": ([("graph", "Any", "-")], "np.ndarray"),
    "omba_set_control_fixed_default": ([], "Dict[str, Any]"),
    "omba_set_control_family_default": ([], "Dict[str, Any]"),
    "omba_set_control_omba_default": ([], "Dict[str, Any]"),
    "omba_set_control_compute_default": ([], "Dict[str, Any]"),
    "_key_to_underscore": (
        [("key", "str", "-"), ("aliases", "Dict[str, str]", "-")],
        "str",
    ),
    "_normalize_control_vb_dict": (
        [("spec", "Optional[Dict[str, Any]]", "-")],
        "Dict[str, Any]",
    ),
    "_normalize_control_omba_dict": (
        [("spec", "Optional[Dict[str, Any]]", "-")],
        "Dict[str, Any]",
    ),
    "_extract_link_model_value": ([("link_val", "Any", "-")], "Optional[str]"),
    "omba_model_validate_link_simple_function": (
        [("family", "str", "-"), ("link_simple", "Optional[str]", "-")],
        "Optional[str]",
    ),
    "omba_model_validate_link_function": (
        [("family", "str", "-"), ("model", "Any", "-")],
        "str",
    ),
    "omba_model_properties": (
        [
            ("model", "str", "-"),
            ("kind", "str", "latent"),
            ("stop_on_error", "bool", True),
        ],
        "Dict[str, Any]",
    ),
    "omba_parse_Bmatrix": ([("mat", "Any", "-")], "Dict[str, np.ndarray]"),
    "omba_parse_Bmatrix_test": ([], "Dict[str, np.ndarray]"),
}


def _describe(func):
    sig = inspect.signature(func)
    params = []
    for p in sig.parameters.values():
        assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        ann = None if p.annotation is p.empty else p.annotation
        params.append((p.name, ann, "-" if p.default is p.empty else p.default))
    ret = None if sig.return_annotation is sig.empty else sig.return_annotation
    return params, ret


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_signature(name):
    assert _describe(getattr(sections, name)) == SIGNATURES[name]


def test_functions_are_bound_in_startup_order():
    order = list(vars(sections))
    names = [n for n in order if n in SIGNATURES]
    assert names == list(SIGNATURES)
    # The alias tables exist before the normalisers are defined.
    assert order.index("_CONTROL_VB_KEY_ALIASES") < order.index(
        "omba_set_control_fixed_default"
    )


def test_numpy_failing_at_its_own_step_gives_runtime_error():
    proc = run_python("""
        import sys
        import travex.areaprior, travex.read_graph
        for name in [m for m in sys.modules if m == "numpy" or m.startswith("numpy.")]:
            del sys.modules[name]
        sys.meta_path.insert(0, _Hide(("numpy",)))
        try:
            import travex.sections
        except RuntimeError as e:
            print(e, type(e.__cause__).__name__, "travex.sections" in sys.modules)
    """)
    assert proc.stdout.strip() == "section requires numpy. ImportError False"
