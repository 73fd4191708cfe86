"""Stand-in for the package's Python half: default engine settings.

``control_omba()`` gives the inference-control defaults and ``control_vb()`` the
variational-Bayes defaults, both keyed by the engine's dotted names. Each call
returns new objects, so callers may change what they get.
"""

import math
import sys


def control_omba():
    """Default settings of the inference-control block."""
    return {
        "strategy": "auto",
        "int.strategy": "auto",
        "adaptive.max": 25,
        "fast": True,
        "h": 0.005,
        "dz": 0.75,
        "interpolator": "auto",
        "diff.logdens": 6,
        "print.joint.hyper": True,
        "tolerance": 0.005,
        "force.diagonal": False,
        "skip.configurations": True,
        "adjust.weights": True,
        "lincomb.derived.correlation.matrix": False,
        "restart": 0,
        "optimiser": "default",
        "verbose": False,
        "reordering": "default",
        "npoints": 9,
        "cutoff": 1e-4,
        "adapt.hessian.mode": True,
        "adapt.hessian.max.trials": 10,
        "stencil": 5,
        "diagonal": 0.0,
        "numint.maxfeval": 100000,
        "numint.relerr": 1e-5,
        "numint.abserr": 1e-6,
        "cmin": -math.inf,
        "b.strategy": "keep",
        "step.factor": -0.1,
        "global.node.factor": 2.0,
        "global.node.degree": 2**31 - 1,
        "stupid.search": True,
        "stupid.search.max.iter": 1000,
        "stupid.search.factor": 1.05,
        "num.gradient": "central",
        "num.hessian": "central",
        "optimise.strategy": "smart",
        "use.directions": True,
        "constr.marginal.diagonal": math.sqrt(sys.float_info.epsilon),
        "improved.simplified.laplace": False,
        "parallel.linesearch": False,
        "compute.initial.values": True,
        "hessian.correct.skewness.only": True,
    }


def control_vb():
    """Default settings of the variational-Bayes correction."""
    return {
        "enable": "auto",
        "verbose": True,
        "strategy": "mean",
        "hessian.update": 2,
        "hessian.strategy": "full",
        "f.enable.limit": [30, 25, 1024, 768],
        "iter.max": 25,
        "emergency": 25.0,
    }
