"""Every section writer, given None for a setting written as text: the setting
takes its default, its line is left out, or the call refuses it. The engine is
never handed the text None."""

import re

import pytest

from helpers.ffield_section import call as ffield
from travex import sections

# A value "None" or "none" at the end of a line, also inside a longer name.
NONE_TEXT = re.compile(r"\b(None|none)$")
HYPER = {
    "initial": 1.0,
    "fixed": False,
    "hyperid": 7,
    "prior": "normal",
    "param": [0, 1],
}


def _with(mapping, path, value):
    """A copy of `mapping` with `value` at the key path `path` ("a/b")."""
    first, _, rest = path.partition("/")
    out = dict(mapping)
    out[first] = _with(out.get(first, {}), rest, value) if rest else value
    return out


def _hyper(key, value):
    return [dict(HYPER, **{key: value})]


def problem(key):
    def write(model, data_dir, value):
        args = dict(
            file=model,
            data_dir=data_dir,
            result_dir="res",
            hyperpar=False,
            return_marginals=False,
            return_marginals_predictor=False,
            dic=False,
            cpo=False,
            gcpo={},
            po=False,
            mlik=False,
            quantiles=None,
            smtp=None,
            q=False,
            openmp_strategy=None,
            graph=False,
            config=False,
            likelihood_info=None,
            internal_opt=None,
            save_memory=None,
        )
        sections.omba_problem_section(**_with(args, key, value))

    return write


def omba(key):
    return lambda model, data_dir, value: sections.omba_omba_section(
        model, _with({}, key, value), data_dir, "classic"
    )


def data(key, family="gaussian", control=None):
    return lambda model, data_dir, value: sections.omba_data_section(
        model,
        family,
        "y.dat",
        "w.dat",
        "a.dat",
        "l.dat",
        _with(control or {}, key, value),
        data_dir=data_dir,
    )


def data_hyper(block, key):
    path = f"{block}/hyper" if block else "hyper"
    control = {"control.mix": {"model": "gaussian"}} if block == "control.mix" else {}
    return lambda model, data_dir, value: data(path, control=control)(
        model, data_dir, _hyper(key, value)
    )


def predictor(key, hyper=False):
    def write(model, data_dir, value):
        spec = {"hyper": _hyper(key, value)} if hyper else {key: value}
        sections.omba_predictor_section(model, 2, 3, spec, None, data_dir, None)

    return write


def lp_scale(key):
    return lambda model, data_dir, value: sections.omba_lp_scale_section(
        model, {"hyper": _hyper(key, value)}, data_dir
    )


def linear(key):
    return lambda model, data_dir, value: sections.omba_linear_section(
        model, "cov.dat", "x", "fixed.x", {key: value}, False
    )


def effect(key, **spec):
    return lambda model, data_dir, value: ffield(
        model, data_dir, _with({"id": "t", "model": "iid", **spec}, key, value)
    )


def effect_hyper(block, key):
    path = f"{block}/hyper" if block else "hyper"
    return lambda model, data_dir, value: effect(path)(
        model, data_dir, _hyper(key, value)
    )


# Any readable file serves as the library: it is only copied.
CGENERIC = {
    "model": "cgeneric",
    "cgeneric": {"model": {"shlib": __file__, "model": "m", "n": 3}},
}
SLM = {
    "model": "slm",
    "args.slm": {
        "X": [[1.0], [2.0]],
        "W": [[0.0, 1.0], [1.0, 0.0]],
        "Q.beta": [[1.0]],
        "rho.min": -1,
        "rho.max": 1,
    },
}
LIBRARY = "cloglike: 'shlib' must name a shared library file."

# (writer with the setting to give None, the refusal's message or None)
CASES = [
    *[
        pytest.param(problem(k), None, id=f"problem-{k}")
        for k in ("gcpo/strategy", "smtp", "openmp_strategy")
    ],
    pytest.param(
        problem("gcpo/type.cv"),
        "match_arg: 'None' not in ['single', 'joint']",
        id="problem-gcpo/type.cv",
    ),
    *[
        pytest.param(omba(k), None, id=f"omba-{k}")
        for k in (
            "int.strategy",
            "strategy",
            "interpolator",
            "linear.correction",
            "h",
            "dz",
            "diff.logdens",
            "optimiser",
            "cpo.diff",
            "cutoff",
            "step.len",
            "tolerance.f",
            "tolerance.g",
            "tolerance.x",
            "tolerance.step",
            "numint.relerr",
            "numint.abserr",
            "step.factor",
            "global.node.factor",
            "stupid.search.factor",
            "num.gradient",
            "num.hessian",
            "optimise.strategy",
            "control.vb/strategy",
            "control.vb/hessian.strategy",
        )
    ],
    *[
        pytest.param(data(k), None, id=f"data-{k}")
        for k in (
            "link",
            "control.link/model",
            "control.link/link.simple",
            "control.mix/model",
        )
    ],
    pytest.param(
        data("control.mix/integrator", control={"control.mix": {"model": "gaussian"}}),
        None,
        id="data-control.mix/integrator",
    ),
    *[
        pytest.param(data_hyper(b, k), None, id=f"data-{b or 'family'}-hyper-{k}")
        for b in ("", "control.link", "control.mix")
        for k in ("hyperid", "prior")
    ],
    pytest.param(
        data(
            "cloglike/cloglike/shlib",
            "cloglike",
            {"cloglike": {"cloglike": {"shlib": "x", "model": "m", "data": {}}}},
        ),
        LIBRARY,
        id="data-cloglike-shlib",
    ),
    *[
        pytest.param(predictor(k), None, id=f"predictor-{k}")
        for k in ("cdf", "quantiles")
    ],
    pytest.param(predictor("hyperid", hyper=True), None, id="predictor-hyper-hyperid"),
    pytest.param(lp_scale("hyperid"), None, id="lp_scale-hyper-hyperid"),
    *[pytest.param(linear(k), None, id=f"linear-{k}") for k in ("cdf", "quantiles")],
    *[
        pytest.param(effect(k), None, id=f"ffield-{k}")
        for k in ("same.as", "diagonal", "season.length", "control.group/model")
    ],
    *[
        pytest.param(effect(k, model="copy", of="u"), None, id=f"ffield-copy-{k}")
        for k in ("of", "precision")
    ],
    *[
        pytest.param(
            effect(k, model="matern2d", nrow=2, ncol=2), None, id=f"ffield-matern2d-{k}"
        )
        for k in ("bvalue", "nu")
    ],
    *[
        pytest.param(effect_hyper(b, k), None, id=f"ffield-{b or 'effect'}-hyper-{k}")
        for b in ("", "control.group")
        for k in ("hyperid", "prior")
    ],
    pytest.param(
        effect("rgeneric/Id", model="rgeneric", rgeneric={"model": {"a": 1}}),
        None,
        id="ffield-rgeneric-Id",
    ),
    pytest.param(
        effect("cgeneric/model/model", **CGENERIC),
        "cgeneric: 'model' must name a model of the library.",
        id="ffield-cgeneric-model",
    ),
    pytest.param(
        effect("cgeneric/model/.q.file", **_with(CGENERIC, "cgeneric/model/.q", True)),
        "cgeneric: '.q' is True but '.q.file' is not given.",
        id="ffield-cgeneric-q.file",
    ),
    *[
        pytest.param(
            effect(f"args.slm/{k}", **SLM),
            f"slm: '{k}' must give a bound of rho.",
            id=f"ffield-slm-{k}",
        )
        for k in ("rho.min", "rho.max")
    ],
]


@pytest.mark.parametrize("write, refusal", CASES)
def test_none_never_reaches_the_model_file(tmp_path, monkeypatch, write, refusal):
    monkeypatch.chdir(tmp_path)
    model, data_dir = str(tmp_path / "model.ini"), str(tmp_path / "data")
    if refusal is None:
        write(model, data_dir, None)
    else:
        with pytest.raises(ValueError) as e:
            write(model, data_dir, None)
        assert str(e.value) == refusal
    text = (
        (tmp_path / "model.ini").read_text()
        if (tmp_path / "model.ini").exists()
        else ""
    )
    assert [line for line in text.splitlines() if NONE_TEXT.search(line)] == []
