"""Argument parsing of the native function objects.

Exercised through the functions that use them: the texts are those a
compiled Python function gives.
"""

import collections
import fractions

import numpy as np
import pytest
import scipy.sparse

from helpers.messages import wrong_type
from travex import areaprior, binary, precinv

Q = [[2.0, 0.0], [0.0, 2.0]]
A = {"A": [[1.0, 1.0]]}
inv = precinv.precinv


class DictSub(dict):
    pass


def _truth_error():
    with pytest.raises(ValueError) as info:
        bool(np.array([1, 2]))
    return str(info.value)


# call, exception type, exact message
REFUSALS = [
    pytest.param(
        lambda: inv(),
        TypeError,
        "precinv() takes at least 1 positional argument (0 given)",
        id="too-few",
    ),
    pytest.param(
        lambda: inv(constr=None, jitter=1.0),
        TypeError,
        "precinv() takes at least 1 positional argument (0 given)",
        id="too-few-keywords-only",
    ),
    pytest.param(
        lambda: inv(Q, None, None, False, 1),
        TypeError,
        "precinv() takes at most 4 positional arguments (5 given)",
        id="too-many",
    ),
    pytest.param(
        lambda: inv(Q, constraint=A),
        TypeError,
        "precinv() got an unexpected keyword argument 'constraint'",
        id="unexpected-keyword",
    ),
    pytest.param(
        lambda: inv(Q, None, constr=A),
        TypeError,
        "precinv() got multiple values for keyword argument 'constr'",
        id="multiple-values",
    ),
    pytest.param(
        lambda: inv(Q, Q=Q),
        TypeError,
        "precinv() got multiple values for keyword argument 'Q'",
        id="multiple-values-first",
    ),
    pytest.param(
        lambda: inv(Q, DictSub(A)),
        TypeError,
        wrong_type("constr", "dict", "DictSub"),
        id="constr-dict-subclass",
    ),
    pytest.param(
        lambda: inv(Q, constr=collections.OrderedDict(A)),
        TypeError,
        wrong_type("constr", "dict", "collections.OrderedDict"),
        id="constr-ordered-dict",
    ),
    pytest.param(
        lambda: inv(Q, [("A", None)]),
        TypeError,
        wrong_type("constr", "dict", "list"),
        id="constr-list",
    ),
    pytest.param(
        lambda: inv(Q, A, "1e-3"),
        TypeError,
        wrong_type("jitter", "float", "str"),
        id="jitter-str",
    ),
    pytest.param(
        lambda: inv(Q, A, jitter=b"1"),
        TypeError,
        wrong_type("jitter", "float", "bytes"),
        id="jitter-bytes",
    ),
    pytest.param(
        lambda: inv(Q, A, [1.0]),
        TypeError,
        wrong_type("jitter", "float", "list"),
        id="jitter-list",
    ),
    pytest.param(
        lambda: inv(Q, return_sparse=np.array([1, 2])),
        ValueError,
        _truth_error(),
        id="return-sparse-no-truth",
    ),
    pytest.param(
        lambda: binary.omba_read_binary_file(),
        TypeError,
        "omba_read_binary_file() takes exactly 1 positional argument (0 given)",
        id="read-none",
    ),
    pytest.param(
        lambda: binary.omba_read_binary_file("a", "b"),
        TypeError,
        "omba_read_binary_file() takes exactly 1 positional argument (2 given)",
        id="read-two",
    ),
    pytest.param(
        lambda: binary.omba_read_binary_file(file="a"),
        TypeError,
        "omba_read_binary_file() takes exactly 1 positional argument (0 given)",
        id="read-wrong-keyword",
    ),
    pytest.param(
        lambda: binary.omba_read_binary_file("a", path="a"),
        TypeError,
        "omba_read_binary_file() got multiple values for keyword argument 'path'",
        id="read-path-twice",
    ),
    pytest.param(
        lambda: binary.omba_read_binary_file("a", mode="rb"),
        TypeError,
        "omba_read_binary_file() got an unexpected keyword argument 'mode'",
        id="read-extra-keyword",
    ),
    pytest.param(
        lambda: binary.omba_interpret_vector([], []),
        TypeError,
        "omba_interpret_vector() takes exactly 1 positional argument (2 given)",
        id="vector-two",
    ),
    pytest.param(
        lambda: binary.omba_interpret_vector_list(),
        TypeError,
        "omba_interpret_vector_list() takes exactly 1 positional argument (0 given)",
        id="vector-list-none",
    ),
    pytest.param(
        lambda: binary._split_vector_blocks([], copy=True),
        TypeError,
        "_split_vector_blocks() got an unexpected keyword argument 'copy'",
        id="split-extra-keyword",
    ),
    pytest.param(
        lambda: areaprior._get_num_threads(1),
        TypeError,
        "_get_num_threads() takes no arguments (1 given)",
        id="threads-positional",
    ),
    pytest.param(
        lambda: areaprior._get_num_threads(n=1),
        TypeError,
        "_get_num_threads() takes no keyword arguments",
        id="threads-keyword",
    ),
    pytest.param(
        lambda: precinv._nullspace(),
        TypeError,
        "_nullspace() takes at least 1 positional argument (0 given)",
        id="nullspace-none",
    ),
    pytest.param(
        lambda: precinv._nullspace(np.eye(2), 1e-12, 0),
        TypeError,
        "_nullspace() takes at most 2 positional arguments (3 given)",
        id="nullspace-three",
    ),
    pytest.param(
        lambda: precinv._nullspace(np.eye(2), "1e-12"),
        TypeError,
        wrong_type("rtol", "float", "str"),
        id="nullspace-rtol-str",
    ),
    pytest.param(
        lambda: precinv._nullspace(np.eye(2), rtol=None),
        TypeError,
        wrong_type("rtol", "float", "NoneType"),
        id="nullspace-rtol-none",
    ),
]


@pytest.mark.parametrize("call,exc,message", REFUSALS)
def test_refusals(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    assert str(info.value) == message


# Calls that must be taken, each with an equivalent plain call.
ACCEPTED = [
    pytest.param(
        lambda: inv(Q=Q, constr=A, jitter=0.0, return_sparse=False),
        lambda: inv(Q, A, 0.0, False),
        id="all-keywords",
    ),
    pytest.param(
        lambda: inv(return_sparse=0, jitter=0.0, constr=A, Q=Q),
        lambda: inv(Q, A, 0.0),
        id="keywords-any-order",
    ),
    pytest.param(lambda: inv(Q, A, 1), lambda: inv(Q, A, 1.0), id="jitter-int"),
    pytest.param(lambda: inv(Q, A, True), lambda: inv(Q, A, 1.0), id="jitter-bool"),
    pytest.param(
        lambda: inv(Q, A, fractions.Fraction(1, 2)),
        lambda: inv(Q, A, 0.5),
        id="jitter-fraction",
    ),
    pytest.param(
        lambda: inv(Q, A, np.float32(0.25)),
        lambda: inv(Q, A, 0.25),
        id="jitter-numpy-scalar",
    ),
    pytest.param(lambda: inv(Q, A, None), lambda: inv(Q, A), id="jitter-none"),
    pytest.param(lambda: inv(Q, constr=None), lambda: inv(Q), id="constr-none"),
    pytest.param(
        lambda: inv(Q, return_sparse=None), lambda: inv(Q), id="return-sparse-none"
    ),
    pytest.param(
        lambda: inv(Q, return_sparse=[]), lambda: inv(Q), id="return-sparse-empty-list"
    ),
    pytest.param(
        lambda: precinv._nullspace(np.diag([2.0, 1.0]), 1),
        lambda: precinv._nullspace(np.diag([2.0, 1.0]), rtol=1.0),
        id="nullspace-rtol-int",
    ),
    pytest.param(
        lambda: binary.omba_interpret_vector(vec=[1, 1, 2, 3]),
        lambda: binary.omba_interpret_vector([1, 1, 2, 3]),
        id="vector-keyword",
    ),
]


@pytest.mark.parametrize("call,plain", ACCEPTED)
def test_accepted(call, plain):
    got, expected = call(), plain()
    assert type(got) is type(expected)
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize(
    "flag",
    [
        pytest.param(1, id="int"),
        pytest.param("no", id="str"),
        pytest.param([0], id="list"),
        pytest.param(np.float64(2.0), id="numpy-float"),
    ],
)
def test_return_sparse_takes_the_truth_value(flag):
    assert scipy.sparse.issparse(inv(Q, return_sparse=flag))
