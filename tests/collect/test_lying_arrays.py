"""Arrays whose attributes claim other dimensions than their own: readers bound
what they read by the array itself, so a liar gets what the plain array gets.
Each case once read memory outside the array."""

import pytest

from helpers.lying import liar_outcome_in_child

# Each defines `call`, the reader handed the array under test; the folder's
# other readers are replaced by ones that hand it over.
_LEVELS = """
from travex import collect
def call(M):
    collect.omba_read_binary_file = lambda path: np.arange(1.0, 8.0)
    collect.omba_interpret_vector = lambda v: M
    return (collect._read_quantcdf_block("q.dat", 3),
            collect._read_mode_block("m.dat", 3))
"""
_SIZE_RECORD = """
from travex import collect
def call(vv):
    collect._read_float64_auto = lambda path: vv
    return collect._collect_size("folder")
"""
_VECTOR_LIST = "from travex import collect\ncall = collect._interpret_vector_list\n"
_EVERY = dict(size=10**9, shape=(10**9,), strides=(8,), ndim=1)

LIARS = [
    pytest.param(_VECTOR_LIST, "[0.0, 4e8, 1.0]", dict(size=10**9), id="list-size"),
    pytest.param(_VECTOR_LIST, "[2.0, 1, 10, 2, 20, 1, 5]", _EVERY, id="list-every"),
    pytest.param(_SIZE_RECORD, "[3.0]", dict(size=5), id="size-record"),
    pytest.param(_LEVELS, "np.zeros((4, 1))", dict(shape=(4, 7)), id="levels-width"),
    pytest.param(_LEVELS, "np.zeros((0, 7))", dict(size=7), id="levels-empty"),
    pytest.param(
        _LEVELS, "np.arange(7.0)", dict(shape=(1, 7), ndim=2), id="levels-flat"
    ),
]


@pytest.mark.parametrize("setup, arr, claims", LIARS)
def test_liars_get_what_the_plain_array_gets(setup, arr, claims):
    code = f"{setup}check_liar(call, np.asarray({arr}, dtype=float), **{claims!r})"
    assert liar_outcome_in_child(code) == "ok"
