"""Linear sections of fixed effects and the parsing of their prior settings."""

import numpy as np
import pytest

from helpers.messages import line_break, wrong_type
from helpers.model_file import assert_model_text
from travex import sections


def linear(env, label, fixed, only_hyperparam=False):
    return sections.omba_linear_section(
        env.file, "/data/cov.dat", label, "fixed.x", fixed, only_hyperparam
    )


def section(label, compute="1", mean="0.0", prec="0.001", extra=()):
    return [
        f"!{label}!",
        "dir = fixed.x",
        "type = linear",
        "covariates = /data/cov.dat",
        f"compute = {compute}",
        *extra,
        f"mean = {mean}",
        f"precision = {prec}",
        "",
    ]


# ---- prior parsing --------------------------------------------------------------------


class Prior(dict):
    pass


@pytest.mark.parametrize(
    "prior,expected",
    [
        pytest.param(None, None, id="None"),
        pytest.param(3, 3.0, id="int"),
        pytest.param(0.25, 0.25, id="float"),
        pytest.param(True, 1.0, id="bool"),
        pytest.param(np.float32(0.5), 0.5, id="numpy-float32"),
        pytest.param(np.float64(1e-5), 1e-5, id="numpy-float64"),
        pytest.param(np.int64(2), 2.0, id="numpy-int"),
        pytest.param(np.uint8(7), 7.0, id="numpy-uint"),
        pytest.param(np.bool_(True), 1.0, id="numpy-bool"),
        pytest.param("3", None, id="text"),
        pytest.param([1.0], None, id="list"),
        pytest.param((1.0,), None, id="tuple"),
        pytest.param(np.array(2.0), None, id="zero-dim-array"),
        pytest.param({"x": 2}, 2.0, id="dict-by-name"),
        pytest.param(
            {"x": np.float32(0.25), "default": 9}, 0.25, id="dict-numpy-value"
        ),
        pytest.param({"z": 1, "default": 0.5}, 0.5, id="dict-default"),
        pytest.param({"z": 1}, None, id="dict-no-entry"),
        pytest.param({"x": "1e-3"}, 0.001, id="dict-numeric-text"),
        pytest.param(Prior(x=4), 4.0, id="dict-subclass"),
    ],
)
def test_parse_fixed_prior(prior, expected):
    result = sections.omba_parse_fixed_prior("x", prior)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize(
    "prior,error,message",
    [
        pytest.param(
            {"x": None},
            TypeError,
            "float() argument must be a string or a real number, not 'NoneType'",
            id="None",
        ),
        pytest.param(
            {"default": "wide"},
            ValueError,
            "could not convert string to float: 'wide'",
            id="text",
        ),
        pytest.param(
            {"x": [1]},
            TypeError,
            "float() argument must be a string or a real number, not 'list'",
            id="list",
        ),
    ],
)
def test_parse_fixed_prior_refusals(prior, error, message):
    with pytest.raises(error) as e:
        sections.omba_parse_fixed_prior("x", prior)
    assert str(e.value) == message


def test_parse_fixed_prior_name_must_be_text():
    with pytest.raises(TypeError) as e:
        sections.omba_parse_fixed_prior(1, 2)
    assert str(e.value) == wrong_type("name", "str", "int")


# ---- sections ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "label,fixed,only,expected,prior",
    [
        pytest.param(
            "(Intercept)",
            {},
            False,
            section("(Intercept)", prec="0.0"),
            (0.0, 0.0),
            id="intercept-defaults",
        ),
        pytest.param("x", {}, False, section("x"), (0.0, 0.001), id="effect-defaults"),
        pytest.param(
            "x",
            {"prec": {"x": 2, "default": 0.5}},
            False,
            section("x", prec="2.0"),
            (0.0, 2.0),
            id="prec-by-name",
        ),
        pytest.param(
            "z",
            {"prec": {"x": 2, "default": 0.5}},
            False,
            section("z", prec="0.5"),
            (0.0, 0.5),
            id="prec-default-entry",
        ),
        pytest.param(
            "z",
            {"prec": {"x": 2}},
            False,
            section("z"),
            (0.0, 0.001),
            id="prec-package-default",
        ),
        pytest.param(
            "x", {"mean": 3}, False, section("x", mean="3.0"), (3.0, 0.001), id="int"
        ),
        pytest.param(
            "x",
            {"mean": True},
            False,
            section("x", mean="1.0"),
            (1.0, 0.001),
            id="True",
        ),
        pytest.param(
            "x", {"mean": "3"}, False, section("x"), (0.0, 0.001), id="mean-text"
        ),
        pytest.param(
            "x",
            {"mean": np.int64(3), "prec": np.float32(0.25)},
            False,
            section("x", mean="3.0", prec="0.25"),
            (3.0, 0.25),
            id="numpy-scalars",
        ),
        pytest.param(
            "x",
            {"mean": None, "prec": None},
            False,
            section("x"),
            (0.0, 0.001),
            id="None-defaults",
        ),
        pytest.param(
            "x",
            {"prec": 1e-5},
            False,
            section("x", prec="1e-05"),
            (0.0, 1e-5),
            id="shortest-float",
        ),
        pytest.param(
            "(Intercept)",
            {"mean.intercept": 1, "mean_intercept": 2},
            False,
            section("(Intercept)", mean="1.0", prec="0.0"),
            (1.0, 0.0),
            id="dotted-wins",
        ),
        pytest.param(
            "(Intercept)",
            {"mean_intercept": 2, "prec_intercept": np.float64(0.5)},
            False,
            section("(Intercept)", mean="2.0", prec="0.5"),
            (2.0, 0.5),
            id="underscore",
        ),
        pytest.param(
            "(Intercept)",
            {"mean": 5, "prec": 5},
            False,
            section("(Intercept)", prec="0.0"),
            (0.0, 0.0),
            id="intercept-ignores-effect-priors",
        ),
        pytest.param(
            " (Intercept)",
            {"prec.intercept": 3},
            False,
            section(" (Intercept)", prec="3.0"),
            (0.0, 3.0),
            id="blanks-kept-in-header",
        ),
        pytest.param(
            "( Intercept )",
            {"prec.intercept": 3},
            False,
            section("( Intercept )", prec="3.0"),
            (0.0, 3.0),
            id="inner-blanks",
        ),
        pytest.param(
            "(intercept)",
            {},
            False,
            section("(intercept)"),
            (0.0, 0.001),
            id="lower-case-is-effect",
        ),
        pytest.param(
            "(Intercept) x",
            {},
            False,
            section("(Intercept) x"),
            (0.0, 0.001),
            id="longer-label-is-effect",
        ),
        pytest.param(
            "x",
            {"compute": True},
            True,
            section("x", compute="0"),
            (0.0, 0.001),
            id="only-hyperparam",
        ),
        pytest.param(
            "x",
            {"compute": None},
            False,
            section("x", compute="0"),
            (0.0, 0.001),
            id="compute-None",
        ),
        pytest.param(
            "x",
            {"compute": 0},
            False,
            section("x", compute="0"),
            (0.0, 0.001),
            id="compute-0",
        ),
        pytest.param(
            "x", {}, "", section("x"), (0.0, 0.001), id="only-hyperparam-empty-text"
        ),
        pytest.param(
            "x",
            {"cdf": [0.2, 0.8], "quantiles": (0.5,)},
            False,
            section("x", extra=["cdf = [0.2, 0.8]", "quantiles = (0.5,)"]),
            (0.0, 0.001),
            id="cdf-quantiles",
        ),
        pytest.param(
            "x",
            {"cdf": np.array([0.2, 0.8]), "quantiles": [np.float64(0.5)]},
            False,
            section("x", extra=["cdf = [0.2, 0.8]", "quantiles = [0.5]"]),
            (0.0, 0.001),
            id="numpy-numbers",
        ),
        pytest.param(
            "x",
            {"cdf": None, "quantiles": None},
            False,
            section("x"),
            (0.0, 0.001),
            id="cdf-None",
        ),
    ],
)
def test_linear_section(env, label, fixed, only, expected, prior):
    result = linear(env, label, fixed, only)
    assert_model_text(env.model, expected)
    assert result == {"label": label, "prior.mean": prior[0], "prior.prec": prior[1]}
    assert list(result) == ["label", "prior.mean", "prior.prec"]
    assert all(type(result[k]) is float for k in ("prior.mean", "prior.prec"))


def test_sections_follow_each_other(env):
    linear(env, "(Intercept)", {})
    linear(env, "x", {"mean": {"x": -1}})
    assert_model_text(
        env.model, section("(Intercept)", prec="0.0") + section("x", mean="-1.0")
    )


def test_defaults_and_parser_are_read_from_the_module(env, monkeypatch):
    monkeypatch.setattr(
        sections,
        "omba_set_control_fixed_default",
        lambda: {"mean": 1, "prec": 2, "mean.intercept": 3, "prec.intercept": 4},
    )
    monkeypatch.setattr(sections, "omba_parse_fixed_prior", lambda name, prior: None)
    assert linear(env, "x", {"mean": 9})["prior.mean"] == 1.0
    assert linear(env, "(Intercept)", {})["prior.prec"] == 4.0


@pytest.mark.parametrize(
    "label,fixed,error,message,written",
    [
        pytest.param(
            "(Intercept)",
            {"mean.intercept": None, "mean_intercept": 2},
            TypeError,
            "float() argument must be a string or a real number, not 'NoneType'",
            section("(Intercept)")[:5],
            id="intercept-None-wins",
        ),
        pytest.param(
            "x",
            {"prec": {"x": "wide"}},
            ValueError,
            "could not convert string to float: 'wide'",
            section("x")[:5],
            id="dict-entry-text",
        ),
        pytest.param(
            "a\nb",
            {},
            ValueError,
            line_break("section name", "a\nb"),
            None,
            id="label-line-break",
        ),
        pytest.param(
            "x",
            {"cdf": "0.1\n0.2"},
            ValueError,
            line_break("value", "0.1\n0.2"),
            section("x")[:5],
            id="cdf-line-break",
        ),
    ],
)
def test_refusals(env, label, fixed, error, message, written):
    with pytest.raises(error) as e:
        linear(env, label, fixed)
    assert str(e.value) == message
    if written is None:
        assert not env.model.exists()
    else:
        assert_model_text(env.model, written)


@pytest.mark.parametrize(
    "arg,value,expected,got",
    [
        ("file", None, "str", "NoneType"),
        ("file_fixed", 1, "str", "int"),
        ("label", None, "str", "NoneType"),
        ("results_dir", 1.0, "str", "float"),
        ("control_fixed", None, "dict", "NoneType"),
    ],
)
def test_argument_types(env, arg, value, expected, got):
    args = dict(
        file=env.file,
        file_fixed="c",
        label="x",
        results_dir="r",
        control_fixed={},
        only_hyperparam=False,
    )
    args[arg] = value
    with pytest.raises(TypeError) as e:
        sections.omba_linear_section(**args)
    assert str(e.value) == wrong_type(arg, expected, got)
    assert not env.model.exists()
