"""The latent-field section: frame, common keys, bym2 prior table, sizes, compute and
scale, order, vb.correct and the local A matrix."""

import os
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

from helpers.decoders import read_kavlet
from helpers.ffield_section import (
    GROUP,
    call,
    head,
    scaling,
    tail,
)
from helpers.graphs import lattice, path
from helpers.messages import PC_OUTSIDE, line_break, no_path, wrong_type
from helpers.model_file import assert_model_text, read_model_file
from helpers.section_lines import IID_HYPER, data_file
from travex import sections

BYM2_HYPER = [
    {
        "initial": 4,
        "fixed": False,
        "hyperid": 5001,
        "prior": "pc.prec",
        "param": [1, 0.01],
    },
    {
        "initial": -3,
        "fixed": False,
        "hyperid": 5002,
        "prior": "pc",
        "param": [0.3, 0.6],
    },
]


@pytest.fixture
def phi_calls(monkeypatch):
    """The keyword arguments of every areaprior_phi call, passed on to the real one."""
    calls, real = [], sections.areaprior_phi

    def recorder(**kwargs):
        calls.append(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(sections, "areaprior_phi", recorder)
    return calls


def rw1(name="t", **keys):
    """An rw1 section without hyperparameters: the shortest whole section."""
    return head(name, "rw1", "0.0001", "1") + tail(**keys)


def entries(model_path):
    [(_, found)] = read_model_file(model_path).sections
    return dict(found)


# ---- whole sections ------------------------------------------------------------------


@pytest.mark.parametrize(
    "spec, changes, expected",
    [
        pytest.param(
            {"id": "u", "model": "iid"},
            {},
            head("u", "iid") + IID_HYPER + tail(),
            id="iid",
        ),
        pytest.param(
            {
                "id": "t",
                "model": "rw1",
                "hyper": [
                    {
                        "initial": 2,
                        "fixed": False,
                        "hyperid": 4001,
                        "prior": "loggamma",
                        "param": [1, 0.005],
                    }
                ],
            },
            {},
            head("t", "rw1", "0.0001", "1")
            + [
                "initial = 2",
                "fixed = 0",
                "hyperid = 4001",
                "prior = loggamma",
                "parameters = 1 0.005",
            ]
            + tail(),
            id="rw1",
        ),
        pytest.param(
            {"id": "s", "model": "rw2", "constr": False},
            {},
            head("s", "rw2") + tail(),
            id="rw2-unconstrained",
        ),
        pytest.param(
            {"id": "region", "model": "besag", "graph": path(4)},
            {"n": 4},
            head("region", "besag", "0.0001", "1")
            + tail(n="4", graph=["graph = $ombadatadir/f2", "rankdef = 1"]),
            id="besag-with-graph",
        ),
        pytest.param(
            {"id": "a", "model": "ar", "order": 2},
            {},
            head("a", "ar") + tail()[:7] + ["order = 2", "vb.correct = -1", ""],
            id="ar-order-2",
        ),
        pytest.param(
            {"id": "g", "model": "rw1"},
            {"nrep": 3, "ngroup": 4},
            head("g", "rw1", "0.0001", "1")
            + [
                "n = 10",
                "nrep = 3",
                "ngroup = 4",
                *GROUP,
                "compute = 1",
                "vb.correct = -1",
                "",
            ],
            id="replicated-and-grouped",
        ),
        pytest.param(
            {"id": "t", "model": "rw1"},
            {"only_hyperparam": True},
            rw1(compute="0"),
            id="compute-off-by-only-hyperparam",
        ),
        pytest.param(
            {"id": "t", "model": "rw1", "compute": 0},
            {},
            rw1(compute="0"),
            id="compute-off-by-entry",
        ),
        pytest.param(
            {"model": "rw1", "compute": "no"},
            {},
            rw1(name="", compute="1"),
            id="any-text-computes",
        ),
    ],
)
def test_golden_section(model, data_dir, names, spec, changes, expected):
    call(model, data_dir, spec, **changes)
    assert_model_text(model, expected)


def test_bym2_section_with_table_read_back(model, data_dir, names):
    W = lattice(3, 3)
    hyper = [dict(h) for h in BYM2_HYPER]
    out = call(
        model,
        data_dir,
        {"id": "area", "model": "bym2", "graph": W, "hyper": hyper},
        n=18,
    )
    assert_model_text(
        model,
        head("area", "bym2", "0.0001", "1")
        + [
            "initial0 = 4",
            "fixed0 = 0",
            "hyperid0 = 5001",
            "prior0 = pcprec",
            "parameters0 = 1 0.01",
            "initial1 = -3",
            "fixed1 = 0",
            "hyperid1 = 5002",
            "prior1 = table: $ombadatadir/f1",
            "parameters1 = ",
        ]
        + tail(n="18", graph=["graph = $ombadatadir/f3", "rankdef = 1"]),
    )
    info, table = read_kavlet(names[0])
    assert (info["datatype"], info["valuetype"]) == (0, 1)
    ref = sections.areaprior_phi(
        graph=W, alpha=0.6, u=0.3, return_as_table=True, adjust_for_con_comp=True
    )
    np.testing.assert_array_equal(
        table, np.column_stack([ref["theta"], ref["logprior"]])
    )
    # The caller's own entry carries the table, and is the list returned.
    assert hyper[1]["prior"] == "table: $ombadatadir/f1" and hyper[1]["param"] == []
    assert out["hyper"] is hyper


@pytest.mark.parametrize(
    "value, text",
    [
        pytest.param(True, "-1", id="True"),
        pytest.param(False, "-2", id="False"),
        pytest.param(np.True_, "-1", id="numpy-True"),
        pytest.param(np.False_, "-2", id="numpy-False"),
        pytest.param([3, 1, 3], "0 2 2", id="list-sorted-duplicates-kept"),
        pytest.param((2,), "1", id="tuple"),
        pytest.param(np.array([5.0, 2.0]), "1 4", id="array"),
        pytest.param([0.5], "0", id="fraction-cut-after-shift"),
        pytest.param([], "", id="empty-list"),
        pytest.param(3, "2", id="scalar"),
        pytest.param(-4, "0", id="scalar-below-one"),
        pytest.param(2.7, "1", id="float"),
        pytest.param("5", "4", id="numeric-text"),
        pytest.param(np.int64(7), "6", id="numpy-int"),
        pytest.param(None, "-2", id="None"),
        pytest.param(float("nan"), "-2", id="nan"),
    ],
)
def test_vb_correct_forms(model, data_dir, value, text):
    call(model, data_dir, {"id": "t", "model": "rw1", "vb.correct": value})
    assert_model_text(model, rw1(vb=text))


@pytest.mark.parametrize(
    "value, message",
    [
        pytest.param(
            [0, 2], "vb.correct: converted to R->C indexing must be >= 0", id="index-0"
        ),
        pytest.param(
            "abc",
            "vb.correct: 'abc' is not a node index; give True, False, a "
            "node index or a list of node indices.",
            id="word",
        ),
        pytest.param(
            "2.5",
            "vb.correct: '2.5' is not a node index; give True, False, a "
            "node index or a list of node indices.",
            id="decimal-text",
        ),
    ],
)
def test_vb_correct_refused_before_its_line(model, data_dir, value, message):
    with pytest.raises(ValueError) as e:
        call(model, data_dir, {"id": "t", "model": "rw1", "vb.correct": value})
    assert str(e.value) == message
    assert_model_text(model, rw1()[:-2])


@pytest.mark.parametrize(
    "matrix, expected",
    [
        pytest.param(
            [[0.0, 2.0], [3.0, 0.0]], np.array([[0.0, 2.0], [3.0, 0.0]]), id="dense"
        ),
        pytest.param([1, 0, 5], np.array([[1.0], [0.0], [5.0]]), id="vector-as-column"),
    ],
)
def test_local_a_dense_after_the_end(model, data_dir, names, matrix, expected):
    spec = {"id": "t", "model": "rw1", "A.local": matrix}
    out = call(model, data_dir, spec)
    assert_model_text(model, rw1() + ["A.local = $ombadatadir/f1"])
    info, got = read_kavlet(names[0])
    assert info["datatype"] == 0
    np.testing.assert_array_equal(got, expected)
    assert out["A.local"] is matrix


def test_local_a_sparse_keeps_stored_zeros(model, data_dir, names):
    A = sp.csr_matrix(
        (np.array([0.0, 4.0]), (np.array([0, 2]), np.array([1, 0]))), shape=(3, 2)
    )
    call(model, data_dir, {"id": "t", "model": "rw1", "A.local": A})
    assert_model_text(model, rw1() + ["A.local = $ombadatadir/f1"])
    info, (rows, cols, values) = read_kavlet(names[0])
    assert (info["datatype"], info["nrow"], info["ncol"]) == (1, 3, 2)
    assert (rows.tolist(), cols.tolist(), values.tolist()) == (
        [0, 2],
        [1, 0],
        [0.0, 4.0],
    )


@pytest.mark.parametrize(
    "matrix",
    [
        pytest.param(np.zeros((2, 2)), id="dense-zeros"),
        pytest.param(sp.csr_matrix((2, 2)), id="sparse-nothing-stored"),
    ],
)
def test_local_a_without_entries_writes_nothing(model, data_dir, names, matrix):
    call(model, data_dir, {"id": "t", "model": "rw1", "A.local": matrix})
    assert_model_text(model, rw1())
    assert names == []


def test_local_a_not_a_matrix(model, data_dir):
    with pytest.raises(ValueError) as e:
        call(
            model, data_dir, {"id": "t", "model": "rw1", "A.local": np.zeros((2, 2, 2))}
        )
    assert str(e.value) == "Expected matrix-like (2D)."
    assert_model_text(model, rw1())


# ---- arguments and the working copy --------------------------------------------------


def test_all_thirteen_arguments_required(model, data_dir):
    # Every argument but data_dir.
    args = [str(model), None, "cov.dat", None, 10, *[None] * 4, {}, "res", False]
    with pytest.raises(TypeError) as e:
        sections.omba_ffield_section(*args)
    assert str(e.value) == (
        "omba_ffield_section() takes exactly 13 positional arguments (12 given)"
    )


@pytest.mark.parametrize(
    "changes, message",
    [
        pytest.param({"n": "10"}, wrong_type("n", "int", "str"), id="n-digits-text"),
        pytest.param({"n": None}, wrong_type("n", "int", "NoneType"), id="n-None"),
        pytest.param({"nrep": "2"}, wrong_type("nrep", "int", "str"), id="nrep-text"),
        pytest.param(
            {"file_cov": None},
            wrong_type("file_cov", "str", "NoneType"),
            id="file_cov-None",
        ),
        pytest.param(
            {"random_spec": [("model", "iid")]},
            wrong_type("random_spec", "dict", "list"),
            id="spec-list",
        ),
        pytest.param(
            {"n": "x", "file_cov": None},
            wrong_type("n", "int", "str"),
            id="number-before-path",
        ),
    ],
)
def test_argument_types(model, data_dir, changes, message):
    with pytest.raises(TypeError) as e:
        call(model, data_dir, {"model": "iid"}, **changes)
    assert str(e.value) == message
    assert not model.exists()


def test_numbers_converted_as_int_does(model, data_dir):
    call(model, data_dir, {"id": "t", "model": "rw1"}, n=10.9, nrep=True, ngroup=2.5)
    assert_model_text(
        model,
        head("t", "rw1", "0.0001", "1")
        + ["n = 10", "nrep = 1", "ngroup = 2", *GROUP, "compute = 1", "vb.correct = -1"]
        + [""],
    )


def test_working_copy_filled_caller_top_level_kept(model, data_dir):
    spec = {"id": "s", "model": "rw2", "constr": True}
    out = call(model, data_dir, spec)
    assert out is not spec
    assert spec == {"id": "s", "model": "rw2", "constr": True}
    assert out == {
        "id": "s",
        "model": "rw2",
        "constr": True,
        "diagonal": 1e-4,
        "hyper": [],
        "control.group": {"hyper": []},
    }


@pytest.mark.parametrize(
    "spec, diagonal, constraint, constr",
    [
        pytest.param(
            {"model": "rw2", "constr": True}, "0.0001", "1", True, id="rw2-constrained"
        ),
        pytest.param(
            {"model": "iid", "constr": True}, "0.0", "1", True, id="iid-never-small"
        ),
        pytest.param(
            {"model": "rw1", "diagonal": 0}, "0", "1", True, id="given-int-0-kept"
        ),
        pytest.param(
            {"model": "rw1", "diagonal": None}, "0.0001", "1", True, id="None-replaced"
        ),
        pytest.param(
            {"model": "rw1", "constr": None}, "0.0", None, None, id="constr-None-kept"
        ),
        pytest.param(
            {"model": "fgn"}, "0.0", "0", False, id="no-properties-unconstrained"
        ),
    ],
)
def test_diagonal_and_constraint_defaults(
    model, data_dir, spec, diagonal, constraint, constr
):
    out = call(model, data_dir, spec)
    lines = entries(model)
    assert lines["diagonal"] == diagonal
    assert lines.get("constraint") == constraint
    assert out["constr"] is constr


def test_empty_hyper_replaced_by_new_default(model, data_dir):
    given = []
    out = call(model, data_dir, {"id": "u", "model": "iid", "hyper": given})
    assert given == [] and out["hyper"] is not given and len(out["hyper"]) == 1
    assert_model_text(model, head("u", "iid") + IID_HYPER + tail())


# ---- common keys ---------------------------------------------------------------------


def rw1_common(same_as=(), id_names=(), rest=()):
    """An rw1 section with common keys at their places."""
    return [
        "!t!",
        "dir = res",
        "type = ffield",
        "model = rw1",
        *same_as,
        "covariates = cov.dat",
        *id_names,
        "diagonal = 0.0001",
        "constraint = 1",
        *rest,
        "scale.model = 0",
        *tail(),
    ]


@pytest.mark.parametrize(
    "spec, changes, expected",
    [
        pytest.param(
            {"same.as": "y"}, {}, rw1_common(same_as=["same.as = y"]), id="same-as"
        ),
        pytest.param(
            {"same.as": None, "of": "x", "precision": 5},
            {},
            rw1_common(),
            id="rw1-no-same-as-of-precision",
        ),
        pytest.param(
            {"si": False},
            {"file_id_names": "ids.txt", "file_extraconstr": "ec.dat"},
            rw1_common(
                id_names=["id.names = ids.txt"],
                rest=["si = 0", "extraconstraint = ec.dat"],
            ),
            id="id-names-si-extraconstraint",
        ),
        pytest.param(
            {"weights": [1, 2]},
            {"file_weights": "w.dat"},
            rw1_common(rest=["weights = w.dat"]),
            id="weights",
        ),
        pytest.param(
            {}, {"file_weights": "w.dat"}, rw1_common(), id="weights-file-without-entry"
        ),
        pytest.param(
            {"weights": [1, 2]}, {}, rw1_common(), id="weights-entry-without-file"
        ),
        pytest.param(
            {"spde2.transform": "logit"},
            {},
            rw1_common(),
            id="transform-without-prefix",
        ),
    ],
)
def test_common_keys(model, data_dir, spec, changes, expected):
    call(model, data_dir, {"id": "t", "model": "rw1", **spec}, **changes)
    assert_model_text(model, expected)


@pytest.mark.parametrize(
    "model_name, spec, lines",
    [
        pytest.param(
            "copy",
            {"of": "x", "precision": 1e-5},
            ["of = x", "precision = 1e-05"],
            id="copy",
        ),
        pytest.param("fgn", {"of": "x", "precision": 3}, ["precision = 3"], id="fgn"),
    ],
)
def test_of_and_precision(model, data_dir, model_name, spec, lines):
    call(model, data_dir, {"id": "c", "model": model_name, **spec})
    found = [f"{k} = {v}" for k, v in read_model_file(model).sections[0][1]]
    after = found.index("constraint = 0") + 1
    expected = lines + scaling(model_name) + ["n = 10"]
    assert found[after : after + len(expected)] == expected


def test_spde_prefixes_copied_in_order(model, data_dir, names, tmp_path):
    for sub in ("m1", "m2", "m3"):
        (tmp_path / sub).mkdir()
        (tmp_path / sub / "mesh.c0").write_bytes(sub.encode())
        (tmp_path / sub / "other").write_bytes(b"x")
    spec = {
        "id": "s",
        "model": "spde2",
        "spde.prefix": str(tmp_path / "m1" / "mesh."),
        "spde2.prefix": str(tmp_path / "m2" / "mesh."),
        "spde2.transform": "logit",
        "spde3.prefix": str(tmp_path / "m3" / "mesh."),
        "spde3.transform": None,
    }
    call(model, data_dir, spec)
    assert_model_text(
        model,
        head("s", "spde2")
        + [
            "spde.prefix = $ombadatadir/f1/mesh..",
            "spde2.prefix = $ombadatadir/f2/mesh..",
            "spde2.transform = logit",
            "spde3.prefix = $ombadatadir/f3/mesh..",
        ]
        + tail(),
    )
    for k, sub in enumerate(("m1", "m2", "m3"), 1):
        assert os.listdir(names[k - 1]) == ["mesh.c0"]
        assert (tmp_path / sub / "mesh.c0").read_bytes() == sub.encode()


# ---- refused texts and paths ---------------------------------------------------------

# (what the message names, the refused text, entry keys, call arguments)
LINE_BREAKS = [
    ("section name", "a\nb", {"id": "a\nb"}, {}),
    ("model", "rw1\r", {"model": "rw1\r"}, {}),
    ("same.as", "y\nz", {"same.as": "y\nz"}, {}),
    ("of", "x\n", {"model": "copy", "of": "x\n"}, {}),
    ("precision", "1\n2", {"model": "fgn", "precision": "1\n2"}, {}),
    ("spde2.transform", "a\nb", {"spde2.prefix": "p", "spde2.transform": "a\nb"}, {}),
    ("results_dir", "r\ns", {}, {"results_dir": "r\ns"}),
    ("file_cov", "c\r", {}, {"file_cov": "c\r"}),
    ("file_loc", "l\n", {}, {"file_loc": "l\n"}),
    ("file_id_names", "i\n", {}, {"file_id_names": "i\n"}),
    ("file_extraconstr", "e\n", {}, {"file_extraconstr": "e\n"}),
    ("file_weights", "w\n", {}, {"file_weights": "w\n"}),
]


@pytest.mark.parametrize(
    "spec, changes, message",
    [
        pytest.param(spec, changes, line_break(what, text), id=what)
        for what, text, spec, changes in LINE_BREAKS
    ]
    + [
        pytest.param(
            {"id": "a!b"}, {}, "section name must not contain '!': 'a!b'", id="bang"
        )
    ],
)
def test_texts_refused_before_the_header(model, data_dir, spec, changes, message):
    with pytest.raises(ValueError) as e:
        call(model, data_dir, {"id": "t", "model": "rw1", **spec}, **changes)
    assert str(e.value) == message
    assert not model.exists() and not os.path.exists(data_dir)


@pytest.mark.parametrize(
    "spec, message",
    [
        pytest.param(
            {"id": 3},
            wrong_type("name", "str", "int"),
            id="id-int",
        ),
        pytest.param(
            {"model": None},
            wrong_type("model", "str", "NoneType"),
            id="model-None",
        ),
    ],
)
def test_type_errors_before_the_header(model, data_dir, spec, message):
    with pytest.raises(TypeError) as e:
        call(model, data_dir, {"id": "t", "model": "rw1", **spec})
    assert str(e.value) == message
    assert not model.exists()


def test_si_refused_after_constraint(model, data_dir):
    with pytest.raises(TypeError) as e:
        call(model, data_dir, {"id": "t", "model": "rw1", "si": 1})
    assert str(e.value) == wrong_type("val", "bool", "int")
    assert_model_text(model, head("t", "rw1", "0.0001", "1")[:-1])


def test_absent_model_written_then_refused_by_size_query(model, data_dir):
    with pytest.raises(TypeError) as e:
        call(model, data_dir, {"id": "t"})
    assert str(e.value) == wrong_type("model", "str", "NoneType")
    assert_model_text(model, head("t", "None"))


@pytest.mark.parametrize(
    "patched, spec, message",
    [
        pytest.param(
            "omba_copy_dir_for_section_spde",
            {"spde.prefix": "p"},
            no_path("omba_copy_dir_for_section_spde()"),
            id="spde-copy",
        ),
        pytest.param(
            "omba_tempfile",
            {"model": "iid", "scale": [1.0]},
            no_path("omba_tempfile()"),
            id="data-file",
        ),
    ],
)
def test_none_never_written_as_a_path(
    model, data_dir, monkeypatch, patched, spec, message
):
    monkeypatch.setattr(sections, patched, lambda *a, **k: None)
    with pytest.raises(ValueError) as e:
        call(model, data_dir, {"id": "t", "model": "rw1", **spec})
    assert str(e.value) == message
    assert "None" not in model.read_text()


def test_data_dir_replaced_only_where_it_leads(model):
    # The folder's own name comes back inside every data-file name.
    call(model, "omba", {"id": "u", "model": "iid", "scale": [1.5]})
    value = entries(model)["scale"]
    _, got = read_kavlet(data_file(value, "omba"))
    np.testing.assert_array_equal(got, [[0.0, 1.5]])


# ---- the bym2 prior table and the hyperparameter block -------------------------------


@pytest.mark.parametrize(
    "phi, u, alpha",
    [
        pytest.param({"prior": "pc"}, 0.5, 0.5, id="no-param"),
        pytest.param({"prior": "PC", "param": [0.2]}, 0.2, 0.5, id="upper-one-param"),
        pytest.param(
            {"prior": "Pc", "param": [0.2, 0.9, 7]}, 0.2, 0.9, id="extra-ignored"
        ),
        pytest.param(
            {"prior": "pc", "param": ("0.2", "0.9")}, 0.2, 0.9, id="number-texts"
        ),
    ],
)
def test_bym2_table_arguments(model, data_dir, names, phi_calls, phi, u, alpha):
    W = path(5)
    call(
        model,
        data_dir,
        {"model": "bym2", "graph": sp.csr_matrix(W), "hyper": [{}, phi]},
    )
    [kwargs] = phi_calls
    np.testing.assert_array_equal(kwargs.pop("graph"), W)
    assert kwargs == {
        "alpha": alpha,
        "u": u,
        "return_as_table": True,
        "adjust_for_con_comp": True,
    }
    assert phi == {
        "prior": "table: $ombadatadir/f1",
        "param": [],
        "to.theta": None,
        "from.theta": None,
    }


@pytest.mark.parametrize(
    "spec",
    [
        pytest.param(
            {"model": "bym2", "hyper": [{"prior": "pc.prec"}, {"prior": "pc.prec"}]},
            id="pc-prec",
        ),
        pytest.param({"model": "bym2", "hyper": [{}, {"prior": " pc"}]}, id="blank-pc"),
        pytest.param(
            {"model": "bym2", "hyper": [{}, {"prior": "loggamma"}]}, id="loggamma"
        ),
        pytest.param({"model": "besag", "hyper": [{}, {"prior": "pc"}]}, id="besag"),
        pytest.param({"model": "bym2", "hyper": [{"prior": "pc"}]}, id="one-hyper"),
        pytest.param(
            {"model": "bym2", "hyper": [{}, {"prior": "pc"}], "graph": None},
            id="graph-None",
        ),
        pytest.param(
            {"model": "bym2", "hyper": [{}, {"prior": "pc"}], "graph": "absent"},
            id="no-graph",
        ),
        pytest.param({"model": "bym2", "hyper": []}, id="no-hyper"),
    ],
)
def test_bym2_no_table(model, data_dir, names, phi_calls, spec):
    spec = {"graph": path(3), **spec}
    if isinstance(spec["graph"], str):
        del spec["graph"]
    priors = [h.get("prior") for h in spec["hyper"]]
    call(model, data_dir, spec)
    assert phi_calls == [] and "table:" not in model.read_text()
    assert [h.get("prior") for h in spec["hyper"]] == priors


def bym2_fallback_lines(name=""):
    return (
        head(name, "bym2", "0.0001", "1")
        + [
            "hyperid0 = 0",
            "prior0 = pcprec",
            "parameters0 = ",
            "hyperid1 = 0",
            "prior1 = none",
            "parameters1 = ",
        ]
        + tail(graph=["graph = $ombadatadir/f2", "rankdef = 1"])
    )


@pytest.mark.parametrize(
    "raised, param, why",
    [
        pytest.param(
            RuntimeError("no table today"),
            [0.5, 0.5],
            "no table today",
            id="runtime-error",
        ),
        pytest.param(KeyError("theta"), [0.5, 0.5], "'theta'", id="key-error"),
        # The table's own refusal: its period stays beside the warning's.
        pytest.param(
            None,
            [0.5, 1.0],
            PC_OUTSIDE,
            id="alpha-outside-keeps-both-periods",
        ),
    ],
)
def test_bym2_fallback_when_table_fails(
    model, data_dir, names, monkeypatch, raised, param, why
):
    def refuse(**kwargs):
        raise raised

    if raised is not None:
        monkeypatch.setattr(sections, "areaprior_phi", refuse)
    phi = {"prior": "pc", "param": param}
    with pytest.warns(UserWarning) as record:
        call(
            model,
            data_dir,
            {"model": "bym2", "graph": path(3), "hyper": [{"prior": "pc.prec"}, phi]},
        )
    assert [str(w.message) for w in record] == [
        f"Could not generate PC prior table for bym2 phi: {why}. Using prior='none'."
    ]
    assert phi["prior"] == "none" and phi["param"] == []
    assert_model_text(model, bym2_fallback_lines())
    assert len(names) == 2  # the graph and its copy


def test_bym2_warning_as_error_leaves_prior_none(model, data_dir, monkeypatch):
    monkeypatch.setattr(sections, "areaprior_phi", lambda **kwargs: {})
    phi = {"prior": "pc", "param": [0.5, 0.5]}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning) as e:
            call(
                model, data_dir, {"model": "bym2", "graph": path(3), "hyper": [{}, phi]}
            )
    assert str(e.value) == (
        "Could not generate PC prior table for bym2 phi: 'theta'. Using prior='none'."
    )
    assert phi == {"prior": "none", "param": []}


def test_bym2_interrupt_not_caught(model, data_dir, monkeypatch):
    def interrupt(**kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(sections, "areaprior_phi", interrupt)
    phi = {"prior": "pc"}
    with pytest.raises(KeyboardInterrupt):
        call(model, data_dir, {"model": "bym2", "graph": path(3), "hyper": [{}, phi]})
    assert phi == {"prior": "pc"}


@pytest.mark.parametrize(
    "param, error, message",
    [
        pytest.param(
            None, TypeError, "object of type 'NoneType' has no len()", id="None"
        ),
        pytest.param(
            ["x"], ValueError, "could not convert string to float: 'x'", id="word"
        ),
    ],
)
def test_bym2_bad_param_fails_before_table(
    model, data_dir, phi_calls, param, error, message
):
    with pytest.raises(error) as e:
        call(
            model,
            data_dir,
            {
                "model": "bym2",
                "graph": path(3),
                "hyper": [{}, {"prior": "pc", "param": param}],
            },
        )
    assert str(e.value) == message
    assert phi_calls == []


@pytest.mark.parametrize(
    "spec, changes, bounds",
    [
        pytest.param({}, {}, (-np.inf, np.inf, -1), id="defaults"),
        pytest.param(
            {"range": [0, 1, 9]}, {"ngroup": 3}, (0.0, 1.0, 3), id="range-ngroup"
        ),
    ],
)
def test_hyper_block_arguments(model, data_dir, monkeypatch, spec, changes, bounds):
    seen, real = [], sections.omba_write_hyper

    def recorder(hyper, **kwargs):
        seen.append((hyper, kwargs))
        return real(hyper, **kwargs)

    monkeypatch.setattr(sections, "omba_write_hyper", recorder)
    out = call(model, data_dir, {"model": "iid", **spec}, **changes)
    [(hyper, kwargs)] = seen
    assert hyper is out["hyper"]
    assert kwargs == {
        "file": str(model),
        "data_dir": data_dir,
        "low": bounds[0],
        "high": bounds[1],
        "ngroup": bounds[2],
    }


# ---- sizes ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "spec, changes, lines",
    [
        pytest.param(
            {"model": "rw2d", "nrow": 4, "ncol": 5, "nu": 1},
            {"n": 99},
            ["nrow = 4", "ncol = 5", "nrep = 1"],
            id="rw2d-no-nu",
        ),
        pytest.param(
            {"model": "matern2d", "nrow": 4.9, "ncol": "12", "bvalue": 0, "nu": 1.0},
            {},
            ["nrow = 4", "ncol = 12", "bvalue = 0", "nu = 1.0", "nrep = 1"],
            id="matern2d",
        ),
        pytest.param(
            {"model": "iid", "nrow": 4, "ncol": 5, "bvalue": 1, "nu": 1},
            {},
            ["n = 10", "nrep = 1"],
            id="iid-ignores-lattice-keys",
        ),
        pytest.param(
            {"model": "iid"},
            {"nrep": 0, "ngroup": 1},
            ["n = 10", "nrep = 0"],
            id="nrep-0-ngroup-1",
        ),
        pytest.param(
            {"model": "iid"},
            {"ngroup": -1},
            ["n = 10", "nrep = 1"],
            id="ngroup-negative",
        ),
    ],
)
def test_size_keys(model, data_dir, spec, changes, lines):
    call(model, data_dir, {"hyper": [{"prior": "none"}], **spec}, **changes)
    found = [f"{k} = {v}" for k, v in read_model_file(model).sections[0][1]]
    start = found.index("parameters = ") + 1
    assert found[start : found.index("compute = 1")] == lines + GROUP


def test_lattice_model_without_ncol(model, data_dir):
    with pytest.raises(TypeError) as e:
        call(model, data_dir, {"model": "rw2d", "nrow": 4})
    assert str(e.value) == (
        "int() argument must be a string, a bytes-like object or a real number, "
        "not 'NoneType'"
    )
    assert model.read_text().endswith("nrow = 4\n")


# ---- compute, scale and order --------------------------------------------------------


@pytest.mark.parametrize(
    "model_name, scale, expected",
    [
        pytest.param(
            "iid", [2.0, 0.5, 4.0], [[0, 2.0], [1, 0.5], [2, 4.0]], id="iid-vector"
        ),
        pytest.param("mec", 1.5, [[0, 1.5]], id="mec-number"),
        pytest.param(
            "meb",
            np.array([[1, 2], [3, 4]]),
            [[0, 1], [1, 2], [2, 3], [3, 4]],
            id="meb-matrix-by-rows",
        ),
        pytest.param("iid", [], np.zeros((0, 2)), id="iid-empty"),
    ],
)
def test_scale_file(model, data_dir, names, model_name, scale, expected):
    call(
        model,
        data_dir,
        {"id": "m", "model": model_name, "hyper": [{"prior": "none"}], "scale": scale},
    )
    found = read_model_file(model).sections[0][1]
    assert found[-3:] == [
        ("compute", "1"),
        ("scale", "$ombadatadir/f1"),
        ("vb.correct", "-1"),
    ]
    info, got = read_kavlet(names[0])
    assert (info["datatype"], info["valuetype"], info["ncol"]) == (0, 1, 2)
    np.testing.assert_array_equal(got, np.asarray(expected, dtype=float).reshape(-1, 2))


@pytest.mark.parametrize(
    "spec, message",
    [
        pytest.param(
            {"id": "idx", "model": "rw1"},
            "Section [idx]: option 'scale' is not used for model=rw1.",
            id="rw1",
        ),
        pytest.param(
            {"id": "idx", "model": "IID"},
            "Section [idx]: option 'scale' is not used for model=IID.",
            id="IID",
        ),
        pytest.param(
            {"id": None, "model": "ar"},
            "Section [None]: option 'scale' is not used for model=ar.",
            id="id-None",
        ),
    ],
)
def test_scale_refused_after_compute(model, data_dir, spec, message):
    with pytest.raises(ValueError) as e:
        call(model, data_dir, {**spec, "scale": [1.0]})
    assert str(e.value) == message
    assert model.read_text().endswith("compute = 1\n")


@pytest.mark.parametrize(
    "model_name, order, line",
    [
        pytest.param("ar", None, "order = 0", id="ar-default"),
        pytest.param("fgn", 2.9, "order = 2", id="fgn-float"),
        pytest.param("iidkd", "3", "order = 3", id="iidkd-text"),
        pytest.param("rw1", 5, None, id="rw1-none"),
    ],
)
def test_order(model, data_dir, model_name, order, line):
    spec = (
        {"model": model_name}
        if order is None
        else {"model": model_name, "order": order}
    )
    call(model, data_dir, spec)
    text = model.read_text()
    expected = "compute = 1\n" + (line + "\n" if line else "") + "vb.correct = -1\n\n"
    assert text.endswith(expected)
