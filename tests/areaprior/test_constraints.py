import numpy as np
import pytest

from helpers.graphs import from_edges, path, ring
from helpers.subproc import outcome_in_child
from travex import areaprior as ap


def comps_of(Q):
    return [c.tolist() for c in ap._connected_components_from_Q(Q)]


@pytest.mark.parametrize(
    "Q, expected",
    [
        pytest.param(np.zeros((0, 0)), [], id="empty"),
        pytest.param(np.diag([3.0, 0.0, -1.0]), [[0], [1], [2]], id="no-edges"),
        pytest.param(
            [[2, -1, 0], [-1, 2, 0], [0, 0, 0]], [[0, 1], [2]], id="pair+singleton"
        ),
        pytest.param(
            from_edges(4, [(0, 2), (1, 3)]), [[0, 2], [1, 3]], id="interleaved"
        ),
        pytest.param(path(5), [[0, 1, 2, 3, 4]], id="path"),
        pytest.param(ring(6), [[0, 1, 2, 3, 4, 5]], id="ring"),
        # DFS reaches 4 before 1, the component is still listed ascending
        pytest.param(
            from_edges(5, [(0, 4), (4, 1), (2, 3)]), [[0, 1, 4], [2, 3]], id="order"
        ),
        pytest.param(np.array([[1.0, np.nan], [np.nan, 1.0]]), [[0], [1]], id="nan"),
    ],
)
def test_components(Q, expected):
    comps = ap._connected_components_from_Q(Q)
    assert isinstance(comps, list)
    assert all(c.dtype == np.int64 for c in comps)
    assert [c.tolist() for c in comps] == expected


def test_components_bad_shapes():
    with pytest.raises(ValueError) as info:
        ap._connected_components_from_Q(np.ones(3))
    assert str(info.value) == "array must be at least 2-d"
    # an edge to a node without a row of its own
    with pytest.raises(IndexError) as info:
        comps_of(np.array([[0.0, 0.0, 1.0], [0.0, 0.0, 0.0]]))
    assert str(info.value) == "index 2 is out of bounds for axis 0 with size 2"


@pytest.mark.parametrize(
    "call, held, expected",
    [
        pytest.param(
            "ap._connected_components_from_Q(None)",
            (1, 3),
            "ValueError: _to_dense(Q) has shape (1, 3), expected (3, 3)",
            id="components",
        ),
        pytest.param(
            "ap.areaprior_Q(None)",
            (3, 1),
            "ValueError: _to_dense(graph) has shape (3, 1), expected (3, 3)",
            id="besag-Q",
        ),
    ],
)
def test_replaced_to_dense_whose_array_differs_from_its_shape(call, held, expected):
    # The matrix comes from a replaceable function: the array read must have
    # the rows its attributes claim. Reading past it once crashed, so a child
    # runs it.
    got = outcome_in_child(f"""
        import numpy as np
        from travex import areaprior as ap

        class Claims:
            ndim, shape = 2, (3, 3)

            def __array__(self, dtype=None, copy=None):
                return np.ones({held})

        ap._to_dense = lambda Q: Claims()
        {call}
        """)
    assert got == expected


def test_components_list_emptied_while_read():
    # The components come from a replaceable function; a component whose
    # length empties that list once crashed, so a child runs it. The walk
    # keeps the components it was given.
    got = outcome_in_child("""
        import numpy as np
        from travex import areaprior as ap

        comps = []

        class Comp(list):
            def __len__(self):
                comps.clear()
                return list.__len__(self)

        def components(Q):
            comps[:] = [Comp([0, 1]), Comp([2]), Comp([3])]
            return comps

        ap._connected_components_from_Q = components
        bc = ap.bym_constr_internal(np.eye(4), adjust_for_con_comp=True)
        print(bc["cc_n"].tolist(), bc["constr"]["A"].tolist(), comps)
        """)
    assert got == "[2, 1, 1] [[1.0, 1.0, 0.0, 0.0]] []\nok"


def test_to_dense_and_transforms():
    a = np.arange(4.0).reshape(2, 2)
    assert ap._to_dense(a) is a
    for other in (np.arange(4).reshape(2, 2), [[0, 1], [2, 3]]):
        out = ap._to_dense(other)
        assert out.dtype == np.float64 and out is not other
        np.testing.assert_array_equal(out, a)
    assert ap._logit(0.5) == 0.0 and ap._expit(0.0) == 0.5
    p = np.linspace(0.01, 0.99, 7)
    np.testing.assert_allclose(ap._expit(ap._logit(p)), p, rtol=1e-14)
    with np.errstate(divide="ignore"):
        assert ap._logit(np.array([0.0, 1.0])).tolist() == [-np.inf, np.inf]
    with np.errstate(over="ignore"):
        assert ap._expit(-1000.0) == 0.0


def test_nullspace():
    np.testing.assert_array_equal(ap._nullspace(np.zeros((0, 5))), np.eye(5))
    U = ap._nullspace(np.ones((1, 3)))
    assert U.shape == (3, 2)
    np.testing.assert_allclose(U.T @ U, np.eye(2), atol=1e-14)
    np.testing.assert_allclose(U.sum(axis=0), 0.0, atol=1e-14)
    assert ap._nullspace(np.eye(3)).shape == (3, 0)
    # singular value exactly at the threshold counts as zero
    assert ap._nullspace(np.diag([1.0, 0.5]), rtol=0.5).shape == (2, 1)


SIX = from_edges(6, [(0, 1), (3, 4), (4, 5)])


@pytest.mark.parametrize(
    "W, adjust, A, rankdef, cc_n",
    [
        pytest.param(path(4), True, [[1, 1, 1, 1]], 1, [4], id="path-adjusted"),
        pytest.param(path(4), False, [[1, 1, 1, 1]], 1, [4], id="path"),
        pytest.param(
            SIX,
            True,
            [[1, 1, 0, 0, 0, 0], [0, 0, 0, 1, 1, 1]],
            2,
            [2, 1, 3],
            id="six-adjusted",
        ),
        pytest.param(SIX, False, [[1, 1, 1, 1, 1, 1]], 2, [2, 1, 3], id="six"),
        pytest.param(
            from_edges(4, [(0, 2), (1, 3)]),
            True,
            [[1, 0, 1, 0], [0, 1, 0, 1]],
            2,
            [2, 2],
            id="pairs-adjusted",
        ),
        pytest.param(
            from_edges(4, [(0, 2), (1, 3)]),
            False,
            [[1, 1, 1, 1]],
            1,
            [2, 2],
            id="pairs",
        ),
        pytest.param(
            np.diag([1.0, 2.0, 3.0]),
            True,
            np.zeros((0, 3)),
            0,
            [1, 1, 1],
            id="no-edges-adjusted",
        ),
        pytest.param(
            np.diag([1.0, 2.0, 3.0]), False, [[1, 1, 1]], 4, [1, 1, 1], id="no-edges"
        ),
        pytest.param(
            np.zeros((0, 0)), True, np.zeros((0, 0)), 0, [], id="empty-adjusted"
        ),
        pytest.param(np.zeros((0, 0)), False, np.zeros((1, 0)), 1, [], id="empty"),
    ],
)
def test_bym_constr_internal(W, adjust, A, rankdef, cc_n):
    bc = ap.bym_constr_internal(W, adjust_for_con_comp=adjust)
    assert list(bc) == ["rankdef", "constr", "cc_n", "cc_n1", "cc_n2"]
    assert list(bc["constr"]) == ["A", "e"]
    A = np.asarray(A, dtype=float)
    got_A, got_e = bc["constr"]["A"], bc["constr"]["e"]
    assert got_A.dtype == np.float64 and got_A.shape == A.shape
    np.testing.assert_array_equal(got_A, A)
    assert (
        got_e.dtype == np.float64 and got_e.shape == (A.shape[0],) and not got_e.any()
    )
    assert type(bc["rankdef"]) is int and bc["rankdef"] == rankdef
    assert bc["cc_n"].dtype == np.int64 and bc["cc_n"].tolist() == cc_n
    assert type(bc["cc_n1"]) is int and type(bc["cc_n2"]) is int
    assert bc["cc_n1"] == cc_n.count(1) and bc["cc_n2"] == len(cc_n) - cc_n.count(1)
