"""Argument parsing and introspection of the native function objects.

Exercised through the functions that use them: the texts are those a
compiled Python function gives.
"""

import collections
import fractions
import inspect

import numpy as np
import pytest
import scipy.sparse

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


# (id, call, exception type, exact message)
REFUSALS = [
    ("too-few", lambda: inv(), TypeError,
     "precinv() takes at least 1 positional argument (0 given)"),
    ("too-few-keywords-only", lambda: inv(constr=None, jitter=1.0), TypeError,
     "precinv() takes at least 1 positional argument (0 given)"),
    ("too-many", lambda: inv(Q, None, None, False, 1), TypeError,
     "precinv() takes at most 4 positional arguments (5 given)"),
    ("unexpected-keyword", lambda: inv(Q, constraint=A), TypeError,
     "precinv() got an unexpected keyword argument 'constraint'"),
    ("multiple-values", lambda: inv(Q, None, constr=A), TypeError,
     "precinv() got multiple values for keyword argument 'constr'"),
    ("multiple-values-first", lambda: inv(Q, Q=Q), TypeError,
     "precinv() got multiple values for keyword argument 'Q'"),
    ("constr-dict-subclass", lambda: inv(Q, DictSub(A)), TypeError,
     "Argument 'constr' has incorrect type (expected dict, got DictSub)"),
    ("constr-ordered-dict", lambda: inv(Q, constr=collections.OrderedDict(A)), TypeError,
     "Argument 'constr' has incorrect type (expected dict, got collections.OrderedDict)"),
    ("constr-list", lambda: inv(Q, [("A", None)]), TypeError,
     "Argument 'constr' has incorrect type (expected dict, got list)"),
    ("jitter-str", lambda: inv(Q, A, "1e-3"), TypeError,
     "Argument 'jitter' has incorrect type (expected float, got str)"),
    ("jitter-bytes", lambda: inv(Q, A, jitter=b"1"), TypeError,
     "Argument 'jitter' has incorrect type (expected float, got bytes)"),
    ("jitter-list", lambda: inv(Q, A, [1.0]), TypeError,
     "Argument 'jitter' has incorrect type (expected float, got list)"),
    ("return-sparse-no-truth", lambda: inv(Q, return_sparse=np.array([1, 2])), ValueError,
     _truth_error()),
    ("read-none", lambda: binary.omba_read_binary_file(), TypeError,
     "omba_read_binary_file() takes exactly 1 positional argument (0 given)"),
    ("read-two", lambda: binary.omba_read_binary_file("a", "b"), TypeError,
     "omba_read_binary_file() takes exactly 1 positional argument (2 given)"),
    ("read-wrong-keyword", lambda: binary.omba_read_binary_file(file="a"), TypeError,
     "omba_read_binary_file() takes exactly 1 positional argument (0 given)"),
    ("read-path-twice", lambda: binary.omba_read_binary_file("a", path="a"), TypeError,
     "omba_read_binary_file() got multiple values for keyword argument 'path'"),
    ("read-extra-keyword", lambda: binary.omba_read_binary_file("a", mode="rb"), TypeError,
     "omba_read_binary_file() got an unexpected keyword argument 'mode'"),
    ("vector-two", lambda: binary.omba_interpret_vector([], []), TypeError,
     "omba_interpret_vector() takes exactly 1 positional argument (2 given)"),
    ("vector-list-none", lambda: binary.omba_interpret_vector_list(), TypeError,
     "omba_interpret_vector_list() takes exactly 1 positional argument (0 given)"),
    ("split-extra-keyword", lambda: binary._split_vector_blocks([], copy=True), TypeError,
     "_split_vector_blocks() got an unexpected keyword argument 'copy'"),
    ("threads-positional", lambda: areaprior._get_num_threads(1), TypeError,
     "_get_num_threads() takes exactly 0 positional arguments (1 given)"),
    ("threads-keyword", lambda: areaprior._get_num_threads(n=1), TypeError,
     "_get_num_threads() got an unexpected keyword argument 'n'"),
    ("nullspace-none", lambda: precinv._nullspace(), TypeError,
     "_nullspace() takes at least 1 positional argument (0 given)"),
    ("nullspace-three", lambda: precinv._nullspace(np.eye(2), 1e-12, 0), TypeError,
     "_nullspace() takes at most 2 positional arguments (3 given)"),
    ("nullspace-rtol-str", lambda: precinv._nullspace(np.eye(2), "1e-12"), TypeError,
     "Argument 'rtol' has incorrect type (expected float, got str)"),
    ("nullspace-rtol-none", lambda: precinv._nullspace(np.eye(2), rtol=None), TypeError,
     "Argument 'rtol' has incorrect type (expected float, got NoneType)"),
]


@pytest.mark.parametrize("call,exc,message", [r[1:] for r in REFUSALS],
                         ids=[r[0] for r in REFUSALS])
def test_refusals(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    assert str(info.value) == message


# Calls that must be taken, each with an equivalent plain call.
ACCEPTED = [
    ("all-keywords", lambda: inv(Q=Q, constr=A, jitter=0.0, return_sparse=False),
     lambda: inv(Q, A, 0.0, False)),
    ("keywords-any-order", lambda: inv(return_sparse=0, jitter=0.0, constr=A, Q=Q),
     lambda: inv(Q, A, 0.0)),
    ("jitter-int", lambda: inv(Q, A, 1), lambda: inv(Q, A, 1.0)),
    ("jitter-bool", lambda: inv(Q, A, True), lambda: inv(Q, A, 1.0)),
    ("jitter-fraction", lambda: inv(Q, A, fractions.Fraction(1, 2)), lambda: inv(Q, A, 0.5)),
    ("jitter-numpy-scalar", lambda: inv(Q, A, np.float32(0.25)), lambda: inv(Q, A, 0.25)),
    ("jitter-none", lambda: inv(Q, A, None), lambda: inv(Q, A)),
    ("constr-none", lambda: inv(Q, constr=None), lambda: inv(Q)),
    ("return-sparse-none", lambda: inv(Q, return_sparse=None), lambda: inv(Q)),
    ("return-sparse-empty-list", lambda: inv(Q, return_sparse=[]), lambda: inv(Q)),
    ("nullspace-rtol-int", lambda: precinv._nullspace(np.diag([2.0, 1.0]), 1),
     lambda: precinv._nullspace(np.diag([2.0, 1.0]), rtol=1.0)),
    ("vector-keyword", lambda: binary.omba_interpret_vector(vec=[1, 1, 2, 3]),
     lambda: binary.omba_interpret_vector([1, 1, 2, 3])),
]


@pytest.mark.parametrize("call,plain", [a[1:] for a in ACCEPTED], ids=[a[0] for a in ACCEPTED])
def test_accepted(call, plain):
    got, expected = call(), plain()
    assert type(got) is type(expected)
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("flag", [1, "no", [0], np.float64(2.0)])
def test_return_sparse_takes_the_truth_value(flag):
    assert scipy.sparse.issparse(inv(Q, return_sparse=flag))


# (module, function name, signature text, annotations)
SIGNATURES = [
    (binary, "omba_read_binary_file",
     "(path: 'str | Path') -> 'Optional[np.ndarray]'",
     {"path": "str | Path", "return": "Optional[np.ndarray]"}),
    (binary, "_split_vector_blocks",
     "(vec: 'Sequence[float]') -> 'List[Tuple[float, np.ndarray]]'",
     {"vec": "Sequence[float]", "return": "List[Tuple[float, np.ndarray]]"}),
    (binary, "omba_interpret_vector",
     "(vec: 'Optional[Sequence[float]]') -> 'Optional[np.ndarray]'",
     {"vec": "Optional[Sequence[float]]", "return": "Optional[np.ndarray]"}),
    (binary, "omba_interpret_vector_list",
     "(vec: 'Optional[Sequence[float]]') -> 'Optional[List[np.ndarray]]'",
     {"vec": "Optional[Sequence[float]]", "return": "Optional[List[np.ndarray]]"}),
    (precinv, "precinv",
     "(Q, constr: 'Optional[Dict[str, np.ndarray]]' = None, "
     "jitter: 'Optional[float]' = None, return_sparse: 'bool' = False)",
     {"constr": "Optional[Dict[str, np.ndarray]]", "jitter": "Optional[float]",
      "return_sparse": "bool"}),
    (precinv, "_to_dense", "(Q)", {}),
    (precinv, "_nullspace",
     "(A: 'np.ndarray', rtol: 'float' = 1e-12) -> 'np.ndarray'",
     {"A": "np.ndarray", "rtol": "float", "return": "np.ndarray"}),
    (areaprior, "_get_num_threads", "() -> 'int'", {"return": "int"}),
]


@pytest.mark.parametrize("module,name,text,annotations", SIGNATURES,
                         ids=[s[1] for s in SIGNATURES])
def test_introspection(module, name, text, annotations):
    fn = getattr(module, name)
    sig = inspect.signature(fn)
    assert str(sig) == text
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
               for p in sig.parameters.values())
    assert fn.__annotations__ == annotations
    assert fn.__name__ == fn.__qualname__ == name
    assert fn.__module__ == module.__name__
    defaults = tuple(p.default for p in sig.parameters.values()
                     if p.default is not inspect.Parameter.empty)
    assert fn.__defaults__ == (defaults or None)
    assert fn.__kwdefaults__ is None


def test_default_values_keep_their_types():
    params = inspect.signature(precinv.precinv).parameters
    assert params["return_sparse"].default is False
    assert params["constr"].default is None and params["jitter"].default is None
    rtol = inspect.signature(precinv._nullspace).parameters["rtol"].default
    assert type(rtol) is float and rtol == 1e-12
