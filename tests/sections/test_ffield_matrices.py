"""The latent-field section's matrix models: z, dmatern, generic3, Cmatrix, slm and
ar1c, their key lines and their kavlet files read back."""

import os

import numpy as np
import pytest
import scipy.sparse as sp

from helpers import ffield_section
from helpers.decoders import read_kavlet
from helpers.messages import line_break
from helpers.model_file import read_model_file
from helpers.section_lines import data_file
from travex import sections

RNG = np.random.default_rng(20)


@pytest.fixture
def no_scipy(monkeypatch):
    monkeypatch.setattr(sections, "_HAVE_SCIPY", False)


def call(model, data_dir, spec):
    """The section of the entry "t" with default arguments."""
    return ffield_section.call(model, data_dir, {"id": "t", **spec})


def keys_with(model, prefix):
    """The (key, value) lines of the section whose key starts with `prefix`."""
    [(_, found)] = read_model_file(model).sections
    return [(k, v) for k, v in found if k is not None and k.startswith(prefix)]


def raw_keys(model, prefix):
    """Key lines starting with `prefix` in a file a failure left incomplete."""
    if not model.exists():
        return []
    return [s for s in model.read_text().split("\n") if s.startswith(prefix)]


def read_back(path, sparse):
    """The kavlet file as a dense array; asserts its layout and float64 values."""
    info, got = read_kavlet(path)
    assert info["datatype"] == (1 if sparse else 0)
    assert info["valuetype"] == 1
    if not sparse:
        return got
    rows, cols, values = got
    out = np.zeros((info["nrow"], info["ncol"]))
    np.add.at(out, (rows, cols), values)
    return out


def stored(path):
    _, (rows, cols, values) = read_kavlet(path)
    return len(values)


def dense(x):
    return x.toarray() if sp.issparse(x) else np.asarray(x, dtype=float)


def random_sparse(n, m, density=0.4):
    return sp.random(n, m, density=density, format="csr", random_state=RNG) * 3


# ---- z -------------------------------------------------------------------------


def z_expected(Z, prec, Cm):
    Z = dense(Z)
    if Z.ndim == 1:
        Z = Z.reshape(-1, 1)
    n, m = Z.shape
    A = np.zeros((n + m, n + m))
    A[:n, :n] = prec * np.eye(n)
    A[:n, n:] = -prec * Z
    A[n:, :n] = -prec * Z.T
    A[n:, n:] = prec * (Z.T @ Z)
    B = np.zeros((n + m, n + m))
    B[n:, n:] = np.eye(m) if Cm is None else dense(Cm)
    return A, B


Z_DENSE = np.array([[1.0, 2.0], [0.0, -1.5], [3.0, 0.5]])
C_DENSE = np.array([[2.0, 0.5], [0.5, 1.0]])


@pytest.mark.parametrize(
    "Z",
    [
        pytest.param(Z_DENSE, id="dense"),
        pytest.param(sp.csr_matrix(Z_DENSE), id="csr"),
        pytest.param(sp.coo_matrix(Z_DENSE), id="coo"),
        pytest.param(Z_DENSE.astype(int).tolist(), id="nested-int"),
    ],
)
@pytest.mark.parametrize(
    "Cm",
    [
        pytest.param(None, id="no-cmatrix"),
        pytest.param(C_DENSE, id="dense-cmatrix"),
        pytest.param(sp.csc_matrix(C_DENSE), id="sparse-cmatrix"),
    ],
)
@pytest.mark.parametrize("prec", [pytest.param(None, id="default-prec"), "2.5"])
def test_z_blocks_read_back(model, data_dir, names, Z, Cm, prec):
    spec = {"model": "z", "Z": Z}
    if Cm is not None:
        spec["Cmatrix"] = Cm
    if prec is not None:
        spec["precision"] = prec
    out = call(model, data_dir, spec)
    assert keys_with(model, "z.") == [
        ("z.n", "3"),
        ("z.m", "2"),
        ("z.Amatrix", "$ombadatadir/f1"),
        ("z.Bmatrix", "$ombadatadir/f2"),
    ]
    # Precision and Cmatrix reach the engine only through the two matrices.
    assert keys_with(model, "precision") == keys_with(model, "Cmatrix") == []
    A, B = z_expected(Z, 1e8 if prec is None else 2.5, Cm)
    np.testing.assert_array_equal(read_back(names[0], sparse=True), A)
    np.testing.assert_array_equal(read_back(names[1], sparse=True), B)
    if not sp.issparse(Z):
        # Zeros of a dense Z are not stored.
        assert stored(names[0]) == np.count_nonzero(A)
    assert stored(names[1]) == np.count_nonzero(B)
    assert out["Z"] is Z


def test_z_sparse_and_dense_agree_on_a_larger_matrix(model, data_dir, names, tmp_path):
    Z = random_sparse(40, 7)
    call(model, data_dir, {"model": "z", "Z": Z, "precision": 3.0})
    other = tmp_path / "other.ini"
    call(other, data_dir, {"model": "z", "Z": Z.toarray(), "precision": 3.0})
    A, B = z_expected(Z, 3.0, None)
    for path, expected in zip(names, [A, B, A, B]):
        np.testing.assert_allclose(read_back(path, sparse=True), expected, rtol=1e-14)


def test_z_vector_is_one_column(model, data_dir, names):
    call(model, data_dir, {"model": "z", "Z": [1.0, 2.0, 3.0, 4.0]})
    assert keys_with(model, "z.")[:2] == [("z.n", "4"), ("z.m", "1")]
    A, B = z_expected(np.arange(1.0, 5.0), 1e8, None)
    np.testing.assert_array_equal(read_back(names[0], sparse=True), A)
    np.testing.assert_array_equal(read_back(names[1], sparse=True), B)


@pytest.mark.parametrize(
    "Z",
    [pytest.param(Z_DENSE, id="dense"), pytest.param(Z_DENSE.tolist(), id="nested")],
)
def test_z_without_scipy_writes_dense_files(model, data_dir, names, no_scipy, Z):
    call(model, data_dir, {"model": "z", "Z": Z, "Cmatrix": C_DENSE})
    A, B = z_expected(Z, 1e8, C_DENSE)
    assert keys_with(model, "z.")[:2] == [("z.n", "3"), ("z.m", "2")]
    np.testing.assert_array_equal(read_back(names[0], sparse=False), A)
    np.testing.assert_array_equal(read_back(names[1], sparse=False), B)


@pytest.mark.parametrize(
    "spec, error, message",
    [
        pytest.param({}, KeyError, "'Z'", id="no-Z"),
        pytest.param({"Z": None}, ValueError, "matrix is None", id="Z-none"),
        pytest.param(
            {"Z": np.zeros((2, 2, 2))},
            ValueError,
            "Expected matrix-like (2D).",
            id="3d",
        ),
        pytest.param(
            {"Z": Z_DENSE, "precision": "high"},
            ValueError,
            "could not convert string to float: 'high'",
            id="bad-precision",
        ),
    ],
)
def test_z_refused_before_its_lines(model, data_dir, names, spec, error, message):
    with pytest.raises(error) as e:
        call(model, data_dir, {"model": "z", **spec})
    assert str(e.value) == message
    assert raw_keys(model, "z.") == [] and names == []


@pytest.mark.parametrize(
    "Z",
    [
        pytest.param(Z_DENSE, id="dense"),
        pytest.param(sp.csr_matrix(Z_DENSE), id="sparse"),
    ],
)
def test_z_cmatrix_of_wrong_shape_fails_in_stacking(model, data_dir, names, Z):
    with pytest.raises(ValueError):
        call(model, data_dir, {"model": "z", "Z": Z, "Cmatrix": np.ones((2, 3))})
    assert raw_keys(model, "z.") == [] and names == []


@pytest.mark.parametrize("name", ["Z", "z ", "ar1c2", "slm "])
def test_other_model_names_write_no_matrix_group(model, data_dir, name):
    call(model, data_dir, {"model": name, "Z": Z_DENSE})
    for prefix in ("z.", "slm.", "ar1c."):
        assert raw_keys(model, prefix) == []


# ---- dmatern, generic3, Cmatrix ----------------------------------------------------


@pytest.mark.parametrize(
    "loc, expected",
    [
        pytest.param(sp.csr_matrix(Z_DENSE), Z_DENSE, id="sparse-made-dense"),
        pytest.param([1, 2, 3, 4, 5], np.arange(1.0, 6.0).reshape(5, 1), id="vector"),
    ],
)
def test_dmatern_locations_dense(model, data_dir, names, loc, expected):
    call(model, data_dir, {"model": "dmatern", "locations": loc})
    assert keys_with(model, "dmatern.") == [("dmatern.locations", "$ombadatadir/f1")]
    np.testing.assert_array_equal(read_back(names[0], sparse=False), expected)


def test_dmatern_without_locations(model, data_dir, names):
    with pytest.raises(KeyError) as e:
        call(model, data_dir, {"model": "dmatern"})
    assert str(e.value) == "'locations'"
    assert raw_keys(model, "dmatern.") == [] and names == []


def test_generic3_list_in_order_each_its_own_kind(model, data_dir, names):
    mats = (sp.csr_matrix(C_DENSE), C_DENSE, [1, 2, 3, 4])
    call(model, data_dir, {"model": "generic3", "n": 10.0, "Cmatrix": mats})
    assert keys_with(model, "generic3.") == [
        ("generic3.n", "10"),
        ("generic3.m", "3"),
        ("generic3.Cmatrix.0", "$ombadatadir/f1"),
        ("generic3.Cmatrix.1", "$ombadatadir/f2"),
        ("generic3.Cmatrix.2", "$ombadatadir/f3"),
    ]
    np.testing.assert_array_equal(read_back(names[0], sparse=True), C_DENSE)
    np.testing.assert_array_equal(read_back(names[1], sparse=False), C_DENSE)
    np.testing.assert_array_equal(
        read_back(names[2], sparse=False), np.arange(1.0, 5.0).reshape(4, 1)
    )
    assert keys_with(model, "Cmatrix") == []


@pytest.mark.parametrize(
    "cmat",
    [
        pytest.param(None, id="absent"),
        pytest.param([], id="empty"),
        pytest.param(C_DENSE, id="array"),
        pytest.param(sp.csr_matrix(C_DENSE), id="sparse"),
        pytest.param({"a": C_DENSE}, id="dict"),
    ],
)
def test_generic3_needs_a_list(model, data_dir, names, cmat):
    with pytest.raises(ValueError) as e:
        call(model, data_dir, {"model": "generic3", "n": 2, "Cmatrix": cmat})
    assert str(e.value) == "generic3: Cmatrix must be a non-empty list"
    assert raw_keys(model, "generic3.") == [] and names == []


def test_generic3_n_as_numeric_string(model, data_dir, names):
    call(model, data_dir, {"model": "generic3", "n": "7", "Cmatrix": [C_DENSE]})
    assert keys_with(model, "generic3.")[:2] == [
        ("generic3.n", "7"),
        ("generic3.m", "1"),
    ]


@pytest.mark.parametrize(
    "cmat, sparse",
    [
        pytest.param(C_DENSE, False, id="dense"),
        pytest.param(sp.coo_matrix(C_DENSE), True, id="sparse"),
    ],
)
def test_cmatrix_matrix_for_generic_models(model, data_dir, names, cmat, sparse):
    call(model, data_dir, {"model": "generic0", "Cmatrix": cmat})
    assert keys_with(model, "Cmatrix") == [("Cmatrix", "$ombadatadir/f1")]
    np.testing.assert_array_equal(read_back(names[0], sparse=sparse), C_DENSE)


def test_cmatrix_path_copied_byte_for_byte(model, data_dir, tmp_path):
    user = tmp_path / "mine.bin"
    user.write_bytes(b"\x00\x01 anything\n\xff")
    call(model, data_dir, {"model": "generic1", "Cmatrix": str(user)})
    [(key, value)] = keys_with(model, "Cmatrix")
    assert data_file(value, data_dir).read_bytes() == user.read_bytes()
    assert user.exists()


def test_cmatrix_empty_path_refused(model, data_dir, names):
    with pytest.raises(ValueError) as e:
        call(model, data_dir, {"model": "generic1", "Cmatrix": ""})
    assert str(e.value) == "Cmatrix: an empty string names no file"
    assert raw_keys(model, "Cmatrix") == [] and "None" not in model.read_text()


def test_cmatrix_none_writes_nothing(model, data_dir, names):
    call(model, data_dir, {"model": "iid", "Cmatrix": None})
    assert keys_with(model, "Cmatrix") == [] and names == []


def test_cmatrix_path_object_is_not_a_path(model, data_dir, tmp_path):
    with pytest.raises(ValueError) as e:
        call(model, data_dir, {"model": "generic1", "Cmatrix": tmp_path / "x"})
    assert str(e.value) == "Expected matrix-like (2D)."


# ---- slm -------------------------------------------------------------------------


def slm_expected(X, W, Qb):
    X, W, Qb = dense(X), dense(W), dense(Qb)
    if X.ndim == 1:
        X = X.reshape(-1, 1)
    n, m = X.shape
    N = n + m
    A1, A2, B, C = (np.zeros((N, N)) for _ in range(4))
    A1[:n, :n] = np.eye(n)
    A1[:n, n:] = -X
    A1[n:, :n] = -X.T
    A1[n:, n:] = X.T @ X
    A2[n:, n:] = Qb
    B[:n, :n] = -(W.T + W)
    B[:n, n:] = W.T @ X
    B[n:, :n] = X.T @ W
    C[:n, :n] = W.T @ W
    return A1, A2, B, C


X10 = RNG.integers(-3, 4, size=(10, 2))
W10 = RNG.normal(size=(10, 10)) * (RNG.random((10, 10)) < 0.3)
Q2 = np.array([[1.0, 0.2], [0.3, 2.0]])


@pytest.mark.parametrize(
    "X, W, Qb, sparse",
    [
        pytest.param(X10, W10, Q2, False, id="all-dense"),
        pytest.param(X10, sp.csr_matrix(W10), Q2, True, id="W-sparse"),
        pytest.param(sp.csc_matrix(X10), W10, Q2, True, id="X-sparse"),
        pytest.param(X10.tolist(), W10, sp.coo_matrix(Q2), True, id="Q-sparse"),
        pytest.param(
            sp.csr_matrix(X10),
            sp.csr_matrix(W10),
            sp.csr_matrix(Q2),
            True,
            id="all-sparse",
        ),
    ],
)
def test_slm_blocks_read_back(model, data_dir, names, X, W, Qb, sparse):
    args = {"X": X, "W": W, "Q.beta": Qb, "rho.min": -1, "rho.max": "0.99"}
    call(model, data_dir, {"model": "slm", "args.slm": args})
    assert keys_with(model, "slm.") == [
        ("slm.n", "10"),
        ("slm.m", "2"),
        ("slm.rho.min", "-1"),
        ("slm.rho.max", "0.99"),
        ("slm.A1matrix", "$ombadatadir/f1"),
        ("slm.A2matrix", "$ombadatadir/f2"),
        ("slm.Bmatrix", "$ombadatadir/f3"),
        ("slm.Cmatrix", "$ombadatadir/f4"),
    ]
    for path, expected in zip(names, slm_expected(X, W, Qb)):
        np.testing.assert_allclose(read_back(path, sparse), expected, rtol=1e-14)


def test_slm_without_scipy_dense(model, data_dir, names, no_scipy):
    args = {
        "X": [1.0, 2.0, 3.0, 4.0, 5.0],
        "W": np.eye(5)[::-1],
        "Q.beta": [[4.0]],
        "rho.min": 0.5,
        "rho.max": 0.25,
    }
    call(model, data_dir, {"model": "slm", "args.slm": args})
    assert keys_with(model, "slm.")[:4] == [
        ("slm.n", "5"),
        ("slm.m", "1"),
        ("slm.rho.min", "0.5"),
        ("slm.rho.max", "0.25"),
    ]
    for path, expected in zip(names, slm_expected(args["X"], args["W"], [[4.0]])):
        np.testing.assert_array_equal(read_back(path, sparse=False), expected)


def test_slm_rho_with_line_break_refused(model, data_dir, names):
    args = {"X": X10, "W": W10, "Q.beta": Q2, "rho.min": "0\nslm.n = 3", "rho.max": 1}
    with pytest.raises(ValueError) as e:
        call(model, data_dir, {"model": "slm", "args.slm": args})
    assert str(e.value) == line_break("value", "0\nslm.n = 3")
    assert raw_keys(model, "slm.") == ["slm.n = 10", "slm.m = 2"] and names == []


@pytest.mark.parametrize(
    "args, error, message, lines",
    [
        pytest.param({"W": W10, "Q.beta": Q2}, KeyError, "'X'", [], id="no-X"),
        pytest.param(
            {"X": X10, "W": W10, "Q.beta": Q2, "rho.max": 1},
            KeyError,
            "'rho.min'",
            ["slm.n = 10", "slm.m = 2"],
            id="no-rho-min",
        ),
    ],
)
def test_slm_missing_keys(model, data_dir, names, args, error, message, lines):
    with pytest.raises(error) as e:
        call(model, data_dir, {"model": "slm", "args.slm": args})
    assert str(e.value) == message
    assert raw_keys(model, "slm.") == lines and names == []


def test_slm_wrong_w_shape_fails_before_any_file(model, data_dir, names):
    args = {"X": X10, "W": np.eye(3), "Q.beta": Q2, "rho.min": 0, "rho.max": 1}
    with pytest.raises(ValueError):
        call(model, data_dir, {"model": "slm", "args.slm": args})
    assert names == []


# ---- ar1c -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "Z, Qb, z_sparse, q_sparse",
    [
        pytest.param(X10, Q2, False, False, id="dense"),
        pytest.param(sp.csr_matrix(X10), Q2, True, False, id="sparse-Z-dense-Q"),
        pytest.param(
            X10.tolist(), sp.csr_matrix(np.eye(3)), False, True, id="sparse-Q"
        ),
    ],
)
def test_ar1c_matrices_read_back(model, data_dir, names, Z, Qb, z_sparse, q_sparse):
    call(model, data_dir, {"model": "ar1c", "args.ar1c": {"Z": Z, "Q.beta": Qb}})
    assert keys_with(model, "ar1c.") == [
        ("ar1c.n", "10"),
        ("ar1c.m", "2"),
        ("ar1c.Z", "$ombadatadir/f1"),
        ("ar1c.ZZ", "$ombadatadir/f2"),
        ("ar1c.Qbeta", "$ombadatadir/f3"),
    ]
    Zd = dense(Z)
    np.testing.assert_array_equal(read_back(names[0], z_sparse), Zd)
    np.testing.assert_array_equal(read_back(names[1], z_sparse), Zd.T @ Zd)
    np.testing.assert_array_equal(read_back(names[2], q_sparse), dense(Qb))


@pytest.mark.parametrize(
    "Z, n, m, zz",
    [
        pytest.param([1, 2, 3, 4, 5], "5", "1", [[55.0]], id="vector"),
        pytest.param(np.zeros((0, 4)), "0", "4", np.zeros((4, 4)), id="no-rows"),
    ],
)
def test_ar1c_edge_shapes_without_scipy(model, data_dir, names, no_scipy, Z, n, m, zz):
    call(model, data_dir, {"model": "ar1c", "args.ar1c": {"Z": Z, "Q.beta": [[1.0]]}})
    assert keys_with(model, "ar1c.")[:2] == [("ar1c.n", n), ("ar1c.m", m)]
    np.testing.assert_array_equal(read_back(names[1], sparse=False), zz)


def test_ar1c_without_args(model, data_dir, names):
    with pytest.raises(KeyError) as e:
        call(model, data_dir, {"model": "ar1c"})
    assert str(e.value) == "'args.ar1c'"
    assert raw_keys(model, "ar1c.") == [] and names == []


def test_ar1c_dimension_beyond_int32_refused_before_the_file(model, data_dir, names):
    Z = sp.csr_matrix((1, 2**31))
    with pytest.raises(ValueError) as e:
        call(
            model, data_dir, {"model": "ar1c", "args.ar1c": {"Z": Z, "Q.beta": [[1.0]]}}
        )
    assert str(e.value) == "omba_write_kavlet_file: dimensions outside the int32 range."
    assert not os.path.exists(names[0])


@pytest.mark.parametrize(
    "shape, density",
    [
        pytest.param((300, 40), 0.1, id="few-columns"),
        pytest.param((6, 2100), 0.01, id="many-columns"),
    ],
)
def test_z_sparse_a_matches_the_block_formula(model, data_dir, names, shape, density):
    Z = sp.random(*shape, density=density, format="coo", random_state=RNG)
    call(model, data_dir, {"model": "z", "Z": Z, "precision": 0.5})
    n, m = shape
    Zc = Z.tocsr()
    expected = 0.5 * sp.bmat([[sp.eye(n), -Zc], [-Zc.T, Zc.T @ Zc]], format="csr")
    info, (rows, cols, values) = read_kavlet(names[0])
    assert (info["datatype"], info["nrow"], info["ncol"]) == (1, n + m, n + m)
    got = sp.csr_matrix((values, (rows, cols)), shape=(n + m, n + m))
    assert len(values) == expected.nnz
    assert abs(got - expected).max() <= 1e-15 * max(1.0, abs(expected).max())
