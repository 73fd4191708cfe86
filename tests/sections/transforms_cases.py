"""Transforms written as users write them.

The converter reads the source lines of each callable, so every callable here
sits on a line of its own (no trailing comments: they would be read as part of
the expression). The expected texts live in the tests.
"""

import math

import numpy as np

log_of_x = lambda x: np.log(x)
exp_of_theta = lambda theta: math.exp(theta)
with_default = lambda x, a=2: x / a
underscored = lambda my_x: np.log(my_x)
with_semicolon = lambda x: np.exp(x)
PAIR = {"to_theta": lambda u: np.log(u), "from_theta": lambda u: np.exp(u)}

SPLIT = {
    "to_theta": lambda u: np.log(u),
    "from_theta": lambda u: np.exp(u),
}

IN_CALL = dict(entry={"to.theta": lambda v: np.log(v + 1)})


def log_of_t(t):
    if t is None:
        return None
    return np.log(t)


def bounded(x, low, high, ngroup):
    return (x, low, high, ngroup)
