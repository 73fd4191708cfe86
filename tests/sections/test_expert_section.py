"""The expert section: manual CPO indices, the pickled jp object, the expert switches
and the global constraint files."""

import os
import pickle

import numpy as np
import pytest
import scipy.sparse as sp

from helpers.decoders import read_kavlet
from helpers.messages import wrong_type
from helpers.model_file import assert_model_text
from travex import sections

pytestmark = pytest.mark.usefixtures("names")


def expert(env, args):
    return sections.omba_expert_section(env.file, args, env.data_dir)


HEAD = ["!OMBA.Expert!", "type = expert"]
DEFAULT_SWITCHES = ["disable.gaussian.check = 0", "opt.solve = 0"]


def test_empty_block(env):
    assert expert(env, {}) is None
    assert_model_text(env.model, HEAD + DEFAULT_SWITCHES + [""])
    assert env.data_files() is None


def test_golden_section_with_every_part(env):
    args = {
        "cpo.manual": True,
        "cpo.idx": [1, 5, 10],
        "jp": {"f": [1, 2]},
        "disable.gaussian.check": True,
        "__user_keys__": ["dot.product.gain"],
        "dot.product.gain": True,
        "opt_solve": True,
        "opt_num_threads": False,
        "globalconstr": {"A": [[1, 2, 3], [4, 5, 6]], "e": (7, 8)},
    }
    expert(env, args)
    assert_model_text(
        env.model,
        HEAD
        + ["cpo.manual = 1", "cpo.idx = 0 4 9"]
        + ["jp.file = $ombadatadir/f1", "jp.model = .omba.jp.model"]
        + [
            "disable.gaussian.check = 1",
            "dot.product.gain = 1",
            "opt.solve = 1",
            "opt.num.threads = 0",
        ]
        + [
            "globalconstr.A.file = $ombadatadir/f2",
            "globalconstr.e.file = $ombadatadir/f3",
        ]
        + [""],
    )
    with open(env.data / "f1", "rb") as f:
        assert pickle.load(f) == {"f": [1, 2]}
    head, A = read_kavlet(env.data / "f2")
    assert (head["nrow"], head["ncol"], head["valuetype"]) == (6, 1, 1)
    assert A[:, 0].tolist() == [1, 4, 2, 5, 3, 6]
    head, e = read_kavlet(env.data / "f3")
    assert (head["nrow"], head["ncol"], head["valuetype"]) == (2, 1, 1)
    assert e[:, 0].tolist() == [7, 8]


def test_jp_file_is_exactly_the_default_pickle(env):
    jp = {"a": np.arange(3), "b": "text"}
    expert(env, {"jp": jp})
    assert (env.data / "f1").read_bytes() == pickle.dumps(jp)


@pytest.mark.parametrize(
    "idx, text",
    [
        pytest.param([1, 5, 10], "0 4 9", id="list"),
        pytest.param(3, "2", id="single"),
        pytest.param([], "", id="empty"),
        pytest.param(np.array([[1, 2], [30, 4]]), "0 1 29 3", id="matrix-row-major"),
        pytest.param([2.9, "7"], "1 6", id="converted"),
        pytest.param([2**31], "2147483647", id="largest"),
        pytest.param(np.array([2.9, 7.0]), "1 6", id="float-array-truncated"),
    ],
)
def test_cpo_indices(env, idx, text):
    expert(env, {"cpo.manual": 1, "cpo.idx": idx})
    assert_model_text(
        env.model,
        HEAD + ["cpo.manual = 1", f"cpo.idx = {text}"] + DEFAULT_SWITCHES + [""],
    )


def test_cpo_lines_need_the_manual_switch(env):
    expert(env, {"cpo.manual": 0, "cpo.idx": [1, 2]})
    assert_model_text(env.model, HEAD + DEFAULT_SWITCHES + [""])


@pytest.mark.parametrize(
    "idx, error, message",
    [
        pytest.param(
            [3, 0], ValueError, "cpo.idx: observation number 0 is below 1", id="zero"
        ),
        pytest.param(
            -2, ValueError, "cpo.idx: observation number -2 is below 1", id="negative"
        ),
        pytest.param(
            [2**31 + 1],
            ValueError,
            "cpo.idx: observation number 2147483649 does not fit a 32-bit index",
            id="too-large",
        ),
        # Past the int64 range: refused as the engine's index cannot hold them,
        # and named as given.
        pytest.param(
            [2**70],
            ValueError,
            "cpo.idx: observation number 1180591620717411303424 does not fit a 32-bit"
            " index",
            id="past-int64",
        ),
        pytest.param(
            np.array([2**64 - 1], dtype=np.uint64),
            ValueError,
            "cpo.idx: observation number 18446744073709551615 does not fit a 32-bit"
            " index",
            id="past-int64-unsigned-array",
        ),
        pytest.param(
            np.array([1e30]),
            ValueError,
            "cpo.idx: observation number 1e+30 does not fit a 32-bit index",
            id="past-int64-float-array",
        ),
        pytest.param(
            None,
            TypeError,
            "cpo.idx: observation number None: int() argument must be a string, a "
            "bytes-like object or a real number, not 'NoneType'",
            id="None",
        ),
        pytest.param(
            np.array([3 + 0j]),
            TypeError,
            "cpo.idx: observation number (3+0j): int() argument must be a string, a "
            "bytes-like object or a real number, not 'complex'",
            id="complex-array",
        ),
        pytest.param(
            ["a"],
            ValueError,
            "cpo.idx: observation number a: invalid literal for int() with base 10:"
            " 'a'",
            id="not-a-number",
        ),
    ],
)
def test_refused_cpo_indices(env, idx, error, message):
    with pytest.raises(error) as e:
        expert(env, {"cpo.manual": True, "cpo.idx": idx})
    assert str(e.value) == message
    assert env.last_line() == "cpo.manual = 1"


def test_unpicklable_jp_leaves_no_file_and_no_line(env):
    with pytest.raises(AttributeError) as e:
        expert(env, {"jp": lambda: 0})
    assert (
        str(e.value) == "Can't pickle local object 'test_unpicklable_jp_leaves_no_file_"
        "and_no_line.<locals>.<lambda>'"
    )
    assert env.data_files() == []
    assert env.last_line() == "type = expert"


@pytest.mark.parametrize(
    "args, lines",
    [
        pytest.param(
            {"disable.gaussian.check": None}, ["opt.solve = 0"], id="check-None"
        ),
        pytest.param(
            {"dot.product.gain": True}, DEFAULT_SWITCHES, id="gain-not-user-set"
        ),
        pytest.param(
            {"__user_keys__": {"dot_product_gain": 1}},
            ["disable.gaussian.check = 0", "dot.product.gain = 0", "opt.solve = 0"],
            id="gain-user-set-without-value",
        ),
        pytest.param(
            {"__user_keys__": ("dot_product_gain",), "dot_product_gain": True},
            ["disable.gaussian.check = 0", "dot.product.gain = 1", "opt.solve = 0"],
            id="gain-underscore",
        ),
        pytest.param(
            {
                "__user_keys__": ["dot.product.gain"],
                "dot.product.gain": None,
                "dot_product_gain": True,
            },
            DEFAULT_SWITCHES,
            id="gain-dotted-None-wins",
        ),
        pytest.param(
            {"opt_solve": True},
            ["disable.gaussian.check = 0", "opt.solve = 1"],
            id="opt-solve-underscore",
        ),
        pytest.param(
            {"opt.solve": None, "opt_solve": True},
            ["disable.gaussian.check = 0"],
            id="opt-solve-dotted-None-wins",
        ),
        pytest.param(
            {"opt.num.threads": None, "opt.num_threads": True},
            DEFAULT_SWITCHES + ["opt.num.threads = 1"],
            id="threads-first-not-None",
        ),
        pytest.param(
            {"opt_num_threads": False, "opt.num_threads": True},
            DEFAULT_SWITCHES + ["opt.num.threads = 0"],
            id="threads-second",
        ),
        pytest.param(
            {"globalconstr": {"A": None}}, DEFAULT_SWITCHES, id="constraints-A-None"
        ),
        pytest.param({"globalconstr": None}, DEFAULT_SWITCHES, id="constraints-None"),
    ],
)
def test_switches(env, args, lines):
    expert(env, args)
    assert_model_text(env.model, HEAD + lines + [""])
    assert env.data_files() is None


@pytest.mark.parametrize(
    "args, got, last_line",
    [
        pytest.param(
            {"disable.gaussian.check": 1}, "int", "type = expert", id="check-1"
        ),
        pytest.param(
            {"opt.solve": np.bool_(True)},
            "numpy.bool",
            "disable.gaussian.check = 0",
            id="opt-solve-numpy-bool",
        ),
        pytest.param(
            {"opt.num.threads": "yes"}, "str", "opt.solve = 0", id="threads-text"
        ),
    ],
)
def test_switch_values_must_be_booleans(env, args, got, last_line):
    with pytest.raises(TypeError) as e:
        expert(env, args)
    assert str(e.value) == wrong_type("val", "bool", got)
    assert env.last_line() == last_line


@pytest.mark.parametrize(
    "A, e, values",
    [
        pytest.param([1.0, 2.0, 3.0], [0, 0, 0], [1, 2, 3], id="vector-is-a-column"),
        pytest.param(
            sp.csr_matrix([[1.0, 0.0, 3.0], [0.0, 5.0, 0.0]]),
            [1, 2],
            [1, 0, 0, 5, 3, 0],
            id="sparse-made-dense",
        ),
        pytest.param(np.array([[1, 2]]), 9, [1, 2], id="int-matrix-scalar-e"),
    ],
)
def test_constraint_files(env, A, e, values):
    expert(env, {"globalconstr": {"A": A, "e": e}})
    head, a = read_kavlet(env.data / "f1")
    assert (head["ncol"], head["valuetype"]) == (1, 1)
    assert a[:, 0].tolist() == values
    head, written = read_kavlet(env.data / "f2")
    assert written[:, 0].tolist() == np.ravel(np.asarray(e, dtype=float)).tolist()


def test_sparse_and_dense_constraints_give_the_same_file(env):
    dense = np.array([[0.0, 2.5], [1.0, 0.0], [0.0, 0.0]])
    expert(env, {"globalconstr": {"A": dense, "e": [1, 2, 3]}})
    expert(env, {"globalconstr": {"A": sp.coo_matrix(dense), "e": [1, 2, 3]}})
    assert (env.data / "f1").read_bytes() == (env.data / "f3").read_bytes()


@pytest.mark.parametrize(
    "constr, error, message",
    [
        pytest.param(
            [1], AttributeError, "'list' object has no attribute 'get'", id="list"
        ),
        pytest.param({"A": [[1.0]]}, KeyError, "'e'", id="no-e"),
        pytest.param(
            {"A": np.zeros((1, 1, 1)), "e": [1]},
            ValueError,
            "Expected matrix-like (2D).",
            id="three-dimensions",
        ),
        pytest.param(
            {"A": [[1.0, 2.0]], "e": [1, 2]},
            ValueError,
            "globalconstr: nrow(A) must equal length(e).",
            id="rows-differ",
        ),
    ],
)
def test_refused_constraints_leave_no_file(env, constr, error, message):
    with pytest.raises(error) as e:
        expert(env, {"globalconstr": constr})
    assert str(e.value) == message
    assert env.last_line() == "opt.solve = 0"
    assert env.data_files() is None


def test_user_keys_must_support_membership(env):
    with pytest.raises(TypeError) as e:
        expert(env, {"__user_keys__": None})
    assert str(e.value) == "argument of type 'NoneType' is not iterable"
    assert env.last_line() == "disable.gaussian.check = 0"


def test_block_is_only_read(env):
    args = {
        "cpo.manual": True,
        "cpo.idx": np.array([2, 3]),
        "globalconstr": {"A": np.ones((2, 2)), "e": [1.0, 2.0]},
    }
    expert(env, args)
    assert args["cpo.idx"].tolist() == [2, 3]
    assert sorted(args) == ["cpo.idx", "cpo.manual", "globalconstr"]
    assert sorted(os.listdir(env.data)) == ["f1", "f2"]


@pytest.mark.parametrize(
    "name, value, call",
    [
        pytest.param(
            "file",
            1,
            lambda e, v: sections.omba_expert_section(v, {}, e.data_dir),
            id="file",
        ),
        pytest.param(
            "args",
            None,
            lambda e, v: sections.omba_expert_section(e.file, v, e.data_dir),
            id="args",
        ),
        pytest.param(
            "data_dir",
            None,
            lambda e, v: sections.omba_expert_section(e.file, {}, v),
            id="data-dir",
        ),
    ],
)
def test_argument_types(env, name, value, call):
    with pytest.raises(TypeError) as e:
        call(env, value)
    expected = "dict" if name == "args" else "str"
    assert str(e.value) == wrong_type(name, expected, type(value).__name__)
    assert not env.model.exists()
