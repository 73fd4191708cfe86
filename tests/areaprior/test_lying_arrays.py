"""Arrays from replaceable functions whose dimensions are not those claimed:
each once made a loop read or write outside the array, so each call runs in a
child process and must end in numpy's own result or a clean error."""

import pytest

from helpers.lying import liar_outcome_in_child

_PATH = "from travex import areaprior\nQ = np.array([[1.0, -1, 0], [-1, 2, -1], [0, -1, 1]])\n"
# A smoother whose values do not cover the grid it was asked for.
_SHORT_SPLINE = """
class Spline:
    def __init__(self, x, y, s=0):
        pass
    def __call__(self, t):
        return np.ones(3)
    def derivative(self, k):
        return self
areaprior.UnivariateSpline = Spline
"""

LIARS = [
    # The diagonal shift of a matrix that claims 1000 rows but has 2.
    pytest.param(
        _PATH
        + "areaprior._to_dense = lambda Q: lying(2 * np.eye(2), shape=(1000, 1000))\n"
        "areaprior.sparse_det_bym(Q, constr={'A': np.ones((1, 1000))})",
        "ValueError: operands could not be broadcast together with shapes (2,2) "
        "(1000,1000)",
        id="shifted-matrix-shape",
    ),
    pytest.param(
        _PATH + _SHORT_SPLINE + "areaprior.areaprior_phi(Q=Q, alpha=0.5)",
        "ValueError: smoothed distance grid has shape (3,), expected (10000,)",
        id="short-smoothed-grid",
    ),
]


@pytest.mark.parametrize("code, expected", LIARS)
def test_arrays_of_other_dimensions_are_refused(code, expected):
    assert liar_outcome_in_child(code) == expected
