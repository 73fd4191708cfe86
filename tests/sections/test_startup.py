"""Start-up of the sections module: bound values, optional scipy, failing imports."""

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
