"""The predictor section with its cross-constraint, A and Aext files, and the lp.scale
section."""

import numpy as np
import pytest
import scipy.sparse as sp

from helpers.decoders import read_kavlet
from helpers.lying import liar_outcome_in_child
from helpers.messages import line_break, wrong_type
from helpers.model_file import assert_model_text
from helpers.section_lines import IID_HYPER, only_section
from helpers.subproc import run_python
from travex import sections


def predictor(env, spec, n=2, m=3, offset=None, link=None):
    return sections.omba_predictor_section(
        env.file, n, m, spec, offset, env.data_dir, link
    )


def predictor_lines(env):
    return only_section(env.model, "Predictor")


def key_value(env, key):
    return dict(line.split(" = ", 1) for line in predictor_lines(env))[key]


def read_matrix(env, key):
    """(header, dense matrix) of the data file that line `key` names."""
    head, content = read_kavlet(env.data_file(key_value(env, key)))
    if head["datatype"] == 1:
        rows, cols, values = content
        dense = np.zeros((head["nrow"], head["ncol"]))
        np.add.at(dense, (rows, cols), values)
        return head, dense
    return head, content


def frame(n=2, m=3, *middle):
    return [
        "!Predictor!",
        "type = predictor",
        "dir = predictor",
        f"n = {n}",
        f"m = {m}",
        *middle,
    ]


# ---- key lines ------------------------------------------------------------------------


def test_empty_spec_golden(env):
    assert predictor(env, {}) is None
    assert_model_text(env.model, frame(2, 3, "compute = 1", ""))
    assert env.data_files() is None


@pytest.mark.parametrize(
    "spec,middle",
    [
        pytest.param({"compute": None}, [], id="compute-None"),
        pytest.param({"compute": False}, ["compute = 0"], id="compute-False"),
        pytest.param({"fixed": True}, ["fixed = 1", "compute = 1"], id="fixed"),
        pytest.param(
            {"fixed": False, "compute": True},
            ["fixed = 0", "compute = 1"],
            id="fixed-False",
        ),
        pytest.param(
            {"cdf": [0.2, 0.8], "quantiles": [0.025, 0.5]},
            ["compute = 1", "cdf = [0.2, 0.8]", "quantiles = [0.025, 0.5]"],
            id="cdf-quantiles",
        ),
        pytest.param(
            {"cdf": [np.float64(0.2), 0.8], "quantiles": np.array([0.025, 0.5])},
            ["compute = 1", "cdf = [0.2, 0.8]", "quantiles = [0.025, 0.5]"],
            id="numpy-numbers",
        ),
        pytest.param(
            {"quantiles": np.linspace(0, 1, 11)},
            ["compute = 1", f"quantiles = {np.linspace(0, 1, 11).tolist()}"],
            id="long-array-one-line",
        ),
        pytest.param(
            {"cdf": np.float32(0.5), "quantiles": (np.int64(1),)},
            ["compute = 1", "cdf = 0.5", "quantiles = (1,)"],
            id="numpy-scalar-tuple",
        ),
        pytest.param(
            {"cdf": 1e-05, "quantiles": "0.5 0.9"},
            ["compute = 1", "cdf = 1e-05", "quantiles = 0.5 0.9"],
            id="text-forms",
        ),
        pytest.param(
            {"cdf": None, "quantiles": None, "hyper": None, "cross": None, "A": None},
            ["compute = 1"],
            id="None-no-lines",
        ),
        pytest.param({"cross": []}, ["compute = 1"], id="cross-empty-list"),
        pytest.param({"cross": np.array([])}, ["compute = 1"], id="cross-empty-array"),
        pytest.param(
            {"unknown": 1, "precision": 3}, ["compute = 1"], id="other-keys-ignored"
        ),
    ],
)
def test_switches_and_values(env, spec, middle):
    predictor(env, spec)
    assert_model_text(env.model, frame(2, 3, *middle, ""))
    assert env.data_files() is None


def test_paths_hyper_and_sizes(env):
    outside = str(env.tmp / "elsewhere" / "offset.dat")
    link = env.data_dir + "/link.dat"
    predictor(
        env,
        {"hyper": iid(), "compute": False},
        n=4.9,
        m=np.int64(0),
        offset=outside,
        link=link,
    )
    assert_model_text(
        env.model,
        frame(
            4,
            0,
            "compute = 0",
            f"offset = {outside}",
            f"link.fitted.values = {link}",
            *IID_HYPER,
            "",
        ),
    )


# ---- cross-constraint file ----------------------------------------------------------------


@pytest.mark.parametrize(
    "cross,n,m,codes",
    [
        pytest.param([3, 1, 3, 2], 1, 3, [3, 1, 3, 2], id="numbers"),
        pytest.param(["b", None, "a", "b"], 2, 2, [2, 0, 1, 2], id="texts-None"),
        pytest.param([None, None, None], 1, 2, [0, 0, 0], id="all-None"),
        pytest.param(np.array([[5], [5], [-1]]), 2, 1, [2, 2, 1], id="column-array"),
        pytest.param((2.5, 1, 2.5), 0, 3, [2, 1, 2], id="tuple-mixed-numbers"),
    ],
)
def test_cross_file(env, cross, n, m, codes):
    predictor(env, {"cross": cross}, n=n, m=m)
    path = key_value(env, "cross.constraint")
    assert (
        predictor_lines(env)
        == frame(n, m, "compute = 1", f"cross.constraint = {path}")[1:]
    )
    head, matrix = read_kavlet(env.data_file(path))
    assert (head["nrow"], head["ncol"], head["datatype"], head["valuetype"]) == (
        n + m,
        1,
        0,
        0,
    )
    np.testing.assert_array_equal(matrix, np.array(codes).reshape(-1, 1))


@pytest.mark.parametrize(
    "cross",
    [
        pytest.param([1, 2, 3, 4, 5, 6], id="too-long"),
        pytest.param([1], id="too-short"),
        pytest.param(np.ones((3, 2)), id="matrix-of-six"),
    ],
)
def test_cross_length_refused(env, cross):
    with pytest.raises(ValueError, match=r"^Length of cross must equal n\+m\.$"):
        predictor(env, {"cross": cross})
    assert predictor_lines(env) == frame(2, 3, "compute = 1")[1:]
    assert env.data_files() is None


def test_cross_codes_count_the_items_not_a_claimed_size(env):
    # numpy's array of the cross claims a size of n+m but holds 50 items: a
    # code per item once went past the n+m written for. A child process runs
    # it, since that write could end this one.
    got = liar_outcome_in_child(
        f"""
        from travex import sections
        class Np:  # numpy, except that asarray answers with a liar
            def __getattr__(self, name):
                return getattr(np, name)
            def asarray(self, x, *args, **kwargs):
                return lying(np.asarray(x, *args, **kwargs), size=2)
        sections.np = Np()
        sections.omba_predictor_section(
            {str(env.file)!r}, 1, 1, {{"cross": list(range(50))}}, None,
            {str(env.data_dir)!r}, None)
        """
    )
    assert got == "ValueError: Length of cross must equal n+m."
    assert env.data_files() is None


# ---- observation matrix A and Aext -----------------------------------------------------------

A_DENSE = np.array([[1.0, 0.0], [0.0, -2.0], [0.5, 3.0]])  # m = 3 rows, n = 2 columns


def aext_of(A):
    m = A.shape[0]
    return np.block([[np.eye(m), -A], [-A.T, A.T @ A]])


@pytest.mark.parametrize(
    "A,sparse",
    [
        pytest.param(A_DENSE, False, id="dense"),
        pytest.param(A_DENSE.tolist(), False, id="list"),
        pytest.param(A_DENSE.astype(np.float32), False, id="float32"),
        pytest.param(sp.csr_matrix(A_DENSE), True, id="csr"),
        pytest.param(sp.coo_array(A_DENSE), True, id="coo-array"),
    ],
)
def test_a_and_aext_files(env, A, sparse):
    predictor(env, {"A": A, "precision": 2})
    lines = predictor_lines(env)
    assert lines[-3:] == [
        f"A = {key_value(env, 'A')}",
        f"Aext = {key_value(env, 'Aext')}",
        "AextPrecision = 2.0",
    ]
    assert lines[:-3] == frame()[1:] + ["compute = 1"]
    a_head, a = read_matrix(env, "A")
    ext_head, ext = read_matrix(env, "Aext")
    assert a_head["datatype"] == ext_head["datatype"] == (1 if sparse else 0)
    assert a_head["valuetype"] == ext_head["valuetype"] == 1
    assert (ext_head["nrow"], ext_head["ncol"]) == (5, 5)
    np.testing.assert_array_equal(a, A_DENSE)
    np.testing.assert_allclose(ext, aext_of(a), rtol=0, atol=1e-12)
    assert len(env.data_files()) == 2


def test_without_scipy_flag_everything_is_dense(env, monkeypatch):
    monkeypatch.setattr(sections, "_HAVE_SCIPY", False)
    predictor(env, {"A": A_DENSE})
    assert key_value(env, "AextPrecision") == "1.0"
    for key, expected in [("A", A_DENSE), ("Aext", aext_of(A_DENSE))]:
        head, matrix = read_matrix(env, key)
        assert head["datatype"] == 0
        np.testing.assert_array_equal(matrix, expected)


def test_without_scipy_installed(env):
    code = f"""
        import numpy as np
        from travex import sections
        assert sections._HAVE_SCIPY is False
        A = np.array({A_DENSE.tolist()!r})
        sections.omba_predictor_section({env.file!r}, 2, 3,
                                        {{"A": A, "cross": [1, 1, 2, 2, 1]}},
                                        None, {env.data_dir!r}, None)
    """
    run_python(code, hide=("scipy",))
    assert read_matrix(env, "cross.constraint")[1].ravel().tolist() == [1, 1, 2, 2, 1]
    for key, expected in [("A", A_DENSE), ("Aext", aext_of(A_DENSE))]:
        head, matrix = read_matrix(env, key)
        assert head["datatype"] == 0
        np.testing.assert_array_equal(matrix, expected)


@pytest.mark.parametrize(
    "A,n,m",
    [
        pytest.param(np.array([2.0, -1.0, 0.5]), 1, 3, id="vector-is-one-column"),
        pytest.param(np.zeros((0, 2)), 2, 0, id="no-rows"),
        pytest.param(sp.csr_matrix((0, 2)), 2, 0, id="no-rows-sparse"),
    ],
)
def test_a_edge_shapes(env, A, n, m):
    predictor(env, {"A": A}, n=n, m=m)
    dense = A.toarray() if sp.issparse(A) else A.reshape(m, n)
    _, ext = read_matrix(env, "Aext")
    np.testing.assert_allclose(ext, aext_of(dense))
    assert ext.shape == (n + m, n + m)


def test_file_order_and_data_dir_form(env, names):
    """Names are drawn cross, A, Aext; each line names its file in $ombadatadir form."""
    predictor(env, {"cross": [1, 2, 1, 2, 1], "A": A_DENSE})
    assert predictor_lines(env)[-4:] == [
        "cross.constraint = $ombadatadir/f1",
        "A = $ombadatadir/f2",
        "Aext = $ombadatadir/f3",
        "AextPrecision = 1.0",
    ]


@pytest.mark.parametrize(
    "A,n,m,message",
    [
        pytest.param(
            "A.dat",
            2,
            3,
            "Aext computation requires A as matrix; provide matrix for A.",
            id="path",
        ),
        pytest.param(np.ones((2, 3)), 2, 3, "A must be m x n.", id="transposed"),
        pytest.param(np.ones(3), 2, 3, "A must be m x n.", id="vector-n-not-1"),
        pytest.param(
            sp.csr_matrix(np.ones((3, 3))), 2, 3, "A must be m x n.", id="sparse-shape"
        ),
        pytest.param(
            np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 0.0]]),
            2,
            3,
            "2 rows in control.predictor(list(A=A)) have only zeros; not allowed.",
            id="zero-rows",
        ),
        pytest.param(
            sp.csr_matrix(np.array([[0.0, 0.0], [-1.0, 0.0], [0.0, 2.0]])),
            2,
            3,
            "1 rows in control.predictor(list(A=A)) have only zeros; not allowed.",
            id="zero-row-sparse",
        ),
    ],
)
def test_a_refused_after_cross(env, A, n, m, message):
    with pytest.raises(ValueError) as e:
        predictor(env, {"cross": [1] * (n + m), "A": A}, n=n, m=m)
    assert str(e.value) == message
    cross_line = f"cross.constraint = {key_value(env, 'cross.constraint')}"
    assert predictor_lines(env) == frame(n, m, "compute = 1", cross_line)[1:]
    assert not env.model.read_text().endswith("\n\n")
    assert len(env.data_files()) == 1


def test_negative_rows_pass_the_zero_test(env):
    predictor(env, {"A": -np.eye(2)}, n=2, m=2)
    np.testing.assert_array_equal(read_matrix(env, "A")[1], -np.eye(2))


@pytest.mark.parametrize(
    "arg,value,expected,got",
    [
        ("file", 1, "str", "int"),
        ("n", "2", "int", "str"),
        ("m", None, "int", "NoneType"),
        ("predictor_spec", [], "dict", "list"),
        ("file_offset", 1, "str", "int"),
        ("data_dir", None, "str", "NoneType"),
        ("file_link_fitted_values", b"x", "str", "bytes"),
    ],
)
def test_argument_types(env, arg, value, expected, got):
    args = dict(
        file=env.file,
        n=2,
        m=3,
        predictor_spec={},
        file_offset=None,
        data_dir=env.data_dir,
        file_link_fitted_values=None,
    )
    args[arg] = value
    with pytest.raises(TypeError) as e:
        sections.omba_predictor_section(**args)
    assert str(e.value) == wrong_type(arg, expected, got)
    assert not env.model.exists()


def test_line_break_in_offset_refused(env):
    with pytest.raises(ValueError) as e:
        predictor(env, {}, offset="a\nb")
    assert str(e.value) == line_break("value", "a\nb")
    assert "offset" not in env.model.read_text()


# ---- lp.scale ----------------------------------------------------------------------------------


def iid():
    return sections._default_random_hyper("iid")


@pytest.mark.parametrize(
    "contr,write_hyper,body",
    [
        pytest.param({}, True, [], id="empty"),
        pytest.param({"hyper": None}, True, [], id="hyper-None"),
        pytest.param({"hyper": []}, True, [], id="hyper-empty"),
        pytest.param({"hyper": iid()}, True, IID_HYPER, id="hyper"),
        pytest.param({"hyper": iid()}, False, [], id="write_hyper-False"),
        pytest.param({"hyper": iid()}, 0, [], id="write_hyper-0"),
        pytest.param({"hyper": iid()}, None, [], id="write_hyper-None"),
        pytest.param({"hyper": iid()}, "", [], id="write_hyper-empty-text"),
        pytest.param({"hyper": iid()}, "yes", IID_HYPER, id="write_hyper-text"),
        pytest.param(
            {"Hyper": iid(), "lp_scale.hyper": iid()}, True, [], id="only-key-hyper"
        ),
    ],
)
def test_lp_scale_section(env, contr, write_hyper, body):
    assert (
        sections.omba_lp_scale_section(env.file, contr, env.data_dir, write_hyper)
        is None
    )
    assert_model_text(env.model, ["!OMBA.lp.scale!", "type = lp.scale", *body, ""])


def test_lp_scale_default_writes_hyper(env):
    hyper = [{"prior": "table: 1 2 3 4"}]
    sections.omba_lp_scale_section(env.file, {"hyper": hyper}, env.data_dir)
    lines = only_section(env.model, "OMBA.lp.scale")
    value = lines[-2].split(" = ", 1)[1]
    assert value.startswith("table: ")
    table = read_kavlet(env.data_file(value[len("table: ") :]))[1]
    np.testing.assert_array_equal(table, [[1, 3], [2, 4]])


@pytest.mark.parametrize(
    "args,message",
    [
        pytest.param(("f", [], "d"), wrong_type("contr", "dict", "list"), id="contr"),
        pytest.param(("f", {}, 1), wrong_type("data_dir", "str", "int"), id="data_dir"),
        pytest.param(
            ("f", {}),
            "omba_lp_scale_section() takes at least 3 positional arguments (2 given)",
            id="two",
        ),
        pytest.param(
            ("f", {}, "d", True, 1),
            "omba_lp_scale_section() takes at most 4 positional arguments (5 given)",
            id="five",
        ),
    ],
)
def test_lp_scale_arguments(args, message):
    with pytest.raises(TypeError) as e:
        sections.omba_lp_scale_section(*args)
    assert str(e.value) == message
