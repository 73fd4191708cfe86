import numpy as np
import pytest

from helpers.messages import PC_OUTSIDE, wrong_type
from travex import areaprior as ap


class PhiRecorder:
    """Stands in for areaprior_phi and keeps the keywords of each call."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kw):
        assert not args
        self.calls.append(kw)
        return "result"


@pytest.fixture
def recorder(monkeypatch):
    rec = PhiRecorder()
    monkeypatch.setattr(ap, "areaprior_phi", rec)
    return rec


@pytest.mark.parametrize(
    "size, shape",
    [
        pytest.param(10, (15, 15), id="10"),
        pytest.param((10, 20), (15, 32), id="10x20"),
        pytest.param(20, (32, 32), id="20"),
        pytest.param(100, (160, 160), id="100"),
        pytest.param(6, (9, 9), id="6"),
        pytest.param(5, (8, 8), id="5"),
        pytest.param(1, (8, 8), id="1-at-least-8"),
        pytest.param(0, (8, 8), id="0-at-least-8"),
        pytest.param(-3, (8, 8), id="negative-at-least-8"),
        pytest.param(10.9, (15, 15), id="float-truncated"),
        pytest.param("10", (15, 15), id="text"),
        pytest.param(np.array([10, 20]), (15, 32), id="array-pair"),
        pytest.param(("10", 20.9), (15, 32), id="pair-text-and-float"),
    ],
)
def test_extended_lattice(size, shape, recorder):
    assert ap.pc_rw2diid_phi(size, 0.5) == "result"
    (kw,) = recorder.calls
    assert kw["eigenvalues"].shape == (shape[0] * shape[1],)


def closed_form(r, c):
    p, q = np.meshgrid(np.arange(r), np.arange(c), indexing="ij")
    mu = (4 - 2 * np.cos(2 * np.pi * p / r) - 2 * np.cos(2 * np.pi * q / c)) ** 2
    N = r * c
    return (mu / (N * np.sqrt(N))).ravel()


@pytest.mark.parametrize(
    "size, r, c",
    [
        pytest.param(10, 15, 15, id="square"),
        pytest.param((6, 12), 9, 18, id="rectangle"),
    ],
)
def test_eigenvalues_are_the_scaled_lattice_operator(size, r, c, recorder):
    ap.pc_rw2diid_phi(size, 0.25, u=0.75, lambda_=3, return_as_table=1, debug=0)
    (kw,) = recorder.calls
    assert {k: kw[k] for k in kw if k != "eigenvalues"} == {
        "marginal_variances": 1.0,
        "return_as_table": True,
        "debug": False,
        "alpha": 0.25,
        "u": 0.75,
        "lambda_": 3.0,
        "rankdef": 1,
    }
    assert type(kw["lambda_"]) is float
    e, mu = kw["eigenvalues"], closed_form(r, c)
    assert e.dtype == np.float64 and (e >= 0).all() and e[0] < 1e-12
    scale = e[1:] / mu[1:]
    np.testing.assert_allclose(scale, scale[0], rtol=1e-9)
    # unit mean marginal variance: 1/e over all cells, 0 for the constant mode
    assert np.sum(1 / e[1:]) / e.size == pytest.approx(1, rel=1e-12)


def test_result_is_areaprior_phi_result(capsys):
    tab = ap.pc_rw2diid_phi(8, 0.5, return_as_table=True, debug=True)
    assert capsys.readouterr().out == ""
    assert list(tab) == ["type", "theta", "logprior"] and tab["theta"].shape == (10000,)
    assert np.trapezoid(np.exp(tab["logprior"]), tab["theta"]) == pytest.approx(
        1, rel=1e-12
    )
    assert tab["theta"][0] == pytest.approx(-15 + 6 * 27 / 999)
    prior = ap.pc_rw2diid_phi(8, 0.5)
    phi = 1 / (1 + np.exp(-tab["theta"][5000]))
    assert prior(phi) == pytest.approx(tab["logprior"][5000] - np.log(phi * (1 - phi)))


TOO_LARGE = (
    "`size` too large: the extended lattice needs more than 4096 rows or columns."
)


def not_a_pair(shape):
    return (
        "`size`, one number or a pair (rows, columns), has shape "
        f"{shape}, expected (2,)"
    )


@pytest.mark.parametrize(
    "args, error, message",
    [
        pytest.param((2644, 0.5), ValueError, TOO_LARGE, id="too-large-square"),
        pytest.param(((10, 5000), 0.5), ValueError, TOO_LARGE, id="too-large-columns"),
        pytest.param((10, 1.0), ValueError, PC_OUTSIDE, id="alpha-one"),
        # Sides past int64 once wrapped around to the smallest lattice.
        pytest.param((6 * 10**18, 0.5), ValueError, TOO_LARGE, id="too-large-huge"),
        pytest.param(
            ((10, -(10**19)), 0.5),
            OverflowError,
            "Python int too large to convert to C long",
            id="side-past-int64",
        ),
        # Anything but a number or a pair is refused, not read in part.
        pytest.param(([10], 0.5), ValueError, not_a_pair("(1,)"), id="list-of-one"),
        pytest.param(
            ((4, 5, 6), 0.5), ValueError, not_a_pair("(3,)"), id="three-sides"
        ),
        pytest.param(
            (np.ones((2, 2)), 0.5), ValueError, not_a_pair("(2, 2)"), id="2x2-array"
        ),
        pytest.param((np.array(10), 0.5), ValueError, not_a_pair("()"), id="0-d-array"),
        pytest.param(([], 0.5), ValueError, not_a_pair("(0,)"), id="empty-list"),
        pytest.param(
            ("ten", 0.5),
            ValueError,
            "invalid literal for int() with base 10: 'ten'",
            id="text-size",
        ),
        pytest.param(
            (10, "0.5"), TypeError, wrong_type("alpha", "float", "str"), id="alpha-text"
        ),
        pytest.param(
            (10, 0.5, 0.5, "1"),
            TypeError,
            wrong_type("lambda_", "float", "str"),
            id="lambda-text",
        ),
    ],
)
def test_errors(args, error, message):
    with pytest.raises(error) as info:
        ap.pc_rw2diid_phi(*args)
    assert str(info.value) == message
