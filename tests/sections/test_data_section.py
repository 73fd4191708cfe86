"""Likelihood section: frame, likelihood keys, link, mixture and pom keys."""

import math
import os
import re

import numpy as np
import pytest

from helpers.decoders import read_kavlet
from helpers.messages import line_break, wrong_type
from helpers.model_file import assert_model_text, read_model_file
from helpers.section_lines import data_file
from travex import sections

FILES = ("y.dat", "w.dat", "a.dat", "l.dat")


def frame(family):
    return [
        "type = data",
        f"likelihood = {family}",
        "filename = y.dat",
        "weights = w.dat",
        "attributes = a.dat",
        "lpscale = l.dat",
    ]


class EchoModels:
    """A models database that gives back the links it is asked about."""

    def validate_link_function(self, family, link):
        return link

    def validate_link_simple_function(self, family, link_simple):
        return link_simple


@pytest.fixture
def echo_db(monkeypatch):
    monkeypatch.setattr(sections, "_MODELS_DB", EchoModels())


def write(model, family, control, *args, **kwargs):
    sections.omba_data_section(str(model), family, *FILES, control, *args, **kwargs)


def lines(model, family, control, **kwargs):
    """The key lines of the one section written, as "key = value" texts."""
    write(model, family, control, **kwargs)
    [(name, entries)] = read_model_file(model).sections
    assert name == "OMBA.Data"
    return [f"{key} = {value}" for key, value in entries]


def keys_after_frame(model, family, control, **kwargs):
    return lines(model, family, control, **kwargs)[len(frame(family)) :]


# ---- whole sections ------------------------------------------------------------------


@pytest.mark.parametrize(
    "family, control, middle",
    [
        pytest.param(
            "gaussian",
            {},
            ["variant = 0", "quantile = -1.0", "link.model = identity", "mix.use = 0"],
            id="gaussian",
        ),
        pytest.param(
            "poisson",
            {"variant": 1.9, "control.link": {"quantile": 0.25}},
            ["variant = 1", "quantile = 0.25", "link.model = log", "mix.use = 0"],
            id="poisson-variant-and-quantile",
        ),
        pytest.param(
            "binomial",
            {"link.simple": "probit", "control.link": {"model": "probit"}},
            [
                "variant = 0",
                "quantile = -1.0",
                "link.simple = probit",
                "link.model = probit",
                "mix.use = 0",
            ],
            id="binomial-probit",
        ),
        pytest.param(
            "weibullsurv",
            {
                "variant": "1",
                "hyper": [
                    {"initial": -2, "fixed": False, "prior": "pc.alphaw", "param": [5]}
                ],
            },
            [
                "variant = 1",
                "quantile = -1.0",
                "initial = -2",
                "fixed = 0",
                "hyperid = 0",
                "prior = pcalphaw",
                "parameters = 5",
                "link.model = log",
                "mix.use = 0",
            ],
            id="survival-with-hyperparameter",
        ),
        pytest.param(
            "gaussian",
            {
                "control.mix": {
                    "model": "gaussian",
                    "npoints": 7.9,
                    "integrator": "Simpson",
                    "hyper": [{"initial": 1, "prior": "loggamma", "param": [1, 0.01]}],
                }
            },
            [
                "variant = 0",
                "quantile = -1.0",
                "link.model = identity",
                "mix.use = 1",
                "mix.model = gaussian",
                "mix.npoints = 7",
                "mix.integrator = simpson",
                "mix.initial = 1",
                "mix.hyperid = 0",
                "mix.prior = loggamma",
                "mix.parameters = 1 0.01",
            ],
            id="mixture",
        ),
        pytest.param(
            "pom",
            {"control.pom": {"cdf": "probit", "fast": 1}},
            [
                "variant = 0",
                "quantile = -1.0",
                "link.model = default",
                "mix.use = 0",
                "pom.cdf = probit",
                "pom.fast.probit = 1",
            ],
            id="pom",
        ),
    ],
)
def test_golden_sections(model, data_dir, family, control, middle):
    write(model, family, control, data_dir=data_dir)
    assert_model_text(model, ["!OMBA.Data!", *frame(family), *middle, ""])


def test_sections_append_and_name_carries_suffix(model):
    write(model, "gaussian", {})
    write(model, "gaussian", {}, "2")
    names = [name for name, _ in read_model_file(model).sections]
    assert names == ["OMBA.Data", "OMBA.Data2"]
    assert model.read_text().startswith("!OMBA.Data!\n")
    assert model.read_text().endswith("mix.use = 0\n\n")


def test_family_section_calls_the_module_writer_at_call_time(model, monkeypatch):
    write(model, "gaussian", {"variant": 2})
    expected = model.read_text()
    model.unlink()
    sections.omba_family_section(str(model), "gaussian", *FILES, control={"variant": 2})
    assert model.read_text() == expected

    seen = []
    monkeypatch.setattr(
        sections, "omba_data_section", lambda *a, **k: seen.append((a, k)) or "ignored"
    )
    assert sections.omba_family_section(1, 2, x=3) is None
    assert seen == [((1, 2), {"x": 3})]


def test_hyper_entries_get_written_back_and_link_block_is_not_changed(model):
    hyper, link = [{"initial": 1}], {"quantile": 0.5}
    mix_hyper = [{"initial": 2}]
    control = {
        "hyper": hyper,
        "link": "log",
        "control.link": link,
        "control.mix": {"model": "gaussian", "hyper": mix_hyper},
    }
    write(model, "poisson", control)
    assert hyper == [{"initial": 1, "from.theta": None, "to.theta": None}]
    assert mix_hyper[0]["to.theta"] is None
    assert link == {"quantile": 0.5}


# ---- arguments -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        pytest.param(
            ("m", "gaussian", *FILES, []),
            {},
            wrong_type("control", "dict", "list"),
            id="control-list",
        ),
        pytest.param(
            ("m", "gaussian", "y", None, "a", "l", {}),
            {},
            wrong_type("file_weights", "str", "NoneType"),
            id="weights-None",
        ),
        pytest.param(
            ("m", "gaussian", *FILES, {}),
            {"i_family": 2},
            wrong_type("i_family", "str", "int"),
            id="i_family-int",
        ),
        pytest.param(
            ("m", "gaussian", *FILES, {}),
            {"data_dir": b"d"},
            wrong_type("data_dir", "str", "bytes"),
            id="data_dir-bytes",
        ),
    ],
)
def test_argument_types_refused_before_writing(model, args, kwargs, message):
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        sections.omba_data_section(*args, **kwargs)
    assert not os.path.exists("m")


@pytest.mark.parametrize(
    "family, i_family, files, message",
    [
        pytest.param(
            "gaussian\n", "", FILES, line_break("value", "gaussian\n"), id="family"
        ),
        pytest.param(
            "gaussian",
            "2\r",
            FILES,
            line_break("section name", "OMBA.Data2\r"),
            id="section-name",
        ),
        pytest.param(
            "gaussian",
            "",
            ("y.dat", "w.dat", "a\n.dat", "l.dat"),
            line_break("value", "a\n.dat"),
            id="file-name",
        ),
    ],
)
def test_line_breaks_refused_before_the_header(model, family, i_family, files, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        sections.omba_data_section(str(model), family, *files, {}, i_family)
    assert not model.exists()


def test_data_dir_defaults_to_working_folder(model, tmp_path):
    write(model, "poisson", {}, link_covariates=[1.0])
    [line] = [s for s in lines_of(model) if s.startswith("link.covariates")]
    assert data_file(line, tmp_path, before="link.covariates = ").is_file()


def lines_of(model):
    [(_, entries)] = read_model_file(model).sections
    return [f"{key} = {value}" for key, value in entries]


# ---- variant and likelihood-specific keys ------------------------------------------------


@pytest.mark.parametrize(
    "control, line",
    [
        pytest.param({}, "variant = 0", id="absent"),
        pytest.param({"variant": 1.9}, "variant = 1", id="float-truncated"),
        pytest.param({"variant": "1"}, "variant = 1", id="text"),
        pytest.param({"variant": True}, "variant = 1", id="bool"),
    ],
)
def test_variant(model, control, line):
    assert keys_after_frame(model, "gaussian", control)[0] == line


def test_variant_none_is_refused_by_int(model):
    with pytest.raises(TypeError, match=r"^int\(\) argument must be"):
        write(model, "gaussian", {"variant": None})


@pytest.mark.parametrize(
    "control, text",
    [
        pytest.param({}, "0 0", id="default"),
        pytest.param({"cenpoisson.I": [5, -2]}, "0 5", id="negative-raised-and-sorted"),
        pytest.param({"cenpoisson.I": [[2], [4]]}, "2 4", id="nested"),
        pytest.param({"cenpoisson.I": [2.9, 7.5]}, "2 7", id="truncated"),
        # An array counts by its length, never by its truth value.
        pytest.param({"cenpoisson.I": np.array([3, 1])}, "1 3", id="numpy-array"),
        pytest.param(
            {"cenpoisson.I": np.array([]), "cenpoisson_I": np.array([1, 2])},
            "1 2",
            id="empty-array-falls-through",
        ),
        pytest.param(
            {"cenpoisson.I": 0, "cenpoisson_I": (1, 2)}, "1 2", id="zero-falls-through"
        ),
        pytest.param({"cenpoisson.I": [], "cenpoisson_I": []}, "0 0", id="both-empty"),
        pytest.param(
            {"cenpoisson_I": np.array([0, 0])}, "0 0", id="zero-array-is-given"
        ),
    ],
)
@pytest.mark.parametrize(
    "family", ["cenpoisson", "zeroinflatedcenpoisson0", "zeroinflatedcenpoisson1"]
)
def test_censoring_interval(model, family, control, text):
    assert keys_after_frame(model, family, control)[1] == f"cenpoisson.I = {text}"


@pytest.mark.parametrize(
    "interval, message",
    [
        pytest.param([1, 2, 3], "cenpoisson.I must be length 2.", id="three"),
        pytest.param(
            np.array([[1, 2], [3, 4]]), "cenpoisson.I must be length 2.", id="matrix"
        ),
        pytest.param([2, math.inf], "cenpoisson.I must be finite.", id="infinite"),
        pytest.param([math.nan, 1], "cenpoisson.I must be finite.", id="nan"),
    ],
)
def test_censoring_interval_refused_after_frame(model, interval, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        write(model, "cenpoisson", {"cenpoisson.I": interval})
    # The lines before the refusal stay; the section is not closed.
    assert_model_text(model, ["!OMBA.Data!", *frame("cenpoisson"), "variant = 0"])


@pytest.mark.parametrize(
    "control, text",
    [
        pytest.param({}, "0.0", id="default"),
        pytest.param({"beta.censor.value": 0.49}, "0.49", id="just-below-half"),
        pytest.param(
            {"beta.censor.value": 0, "beta_censor_value": 0.2},
            "0.2",
            id="zero-falls-through",
        ),
        pytest.param(
            {"beta_censor_value": np.float32(0.25)}, "0.25", id="numpy-number"
        ),
    ],
)
def test_beta_censor_value(model, control, text):
    assert keys_after_frame(model, "beta", control)[1] == f"beta.censor.value = {text}"


@pytest.mark.parametrize(
    "value",
    [
        pytest.param(0.5, id="half"),
        pytest.param(-0.1, id="negative"),
        pytest.param(math.nan, id="nan"),
    ],
)
def test_beta_censor_value_out_of_range(model, value):
    with pytest.raises(
        ValueError, match=r"^beta\.censor\.value must be in \[0, 1/2\)\.$"
    ):
        write(model, "beta", {"beta.censor.value": value})


@pytest.mark.parametrize(
    "control, text",
    [
        pytest.param({}, "-1.0", id="none-given"),
        pytest.param({"control.link": {"quantile": 0.25}}, "0.25", id="float"),
        pytest.param({"control_link": {"quantile": 0.75}}, "0.75", id="underscore-key"),
        pytest.param(
            {"control.link": {"quantile": np.float32(0.5)}}, "0.5", id="numpy-float32"
        ),
        pytest.param({"control.link": {"quantile": None}}, "-1.0", id="None"),
        pytest.param({"quantile": None}, "-1.0", id="family-level-None"),
    ],
)
def test_link_quantile(model, control, text):
    assert keys_after_frame(model, "gaussian", control)[1] == f"quantile = {text}"


@pytest.mark.parametrize(
    "q",
    [
        pytest.param(1, id="one"),
        pytest.param(True, id="True"),
        pytest.param(0, id="zero"),
        pytest.param(math.nan, id="nan"),
        pytest.param(np.int64(0), id="numpy-int"),
        # A quantile of the wrong type is refused, never silently dropped.
        pytest.param("0.5", id="text"),
        pytest.param([0.5], id="list"),
        pytest.param(np.array(0.5), id="0-d-array"),
    ],
)
def test_link_quantile_refused(model, q):
    with pytest.raises(ValueError, match=r"^quantile must be numeric in \(0,1\)\.$"):
        write(model, "gaussian", {"control.link": {"quantile": q}})


def test_family_level_quantile_refused_after_likelihood_keys(model):
    message = (
        "control.family(list(quantile=...)) is disabled; "
        "use control.link(list(quantile=...))."
    )
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        write(model, "beta", {"quantile": 0.5, "beta.censor.value": 0.1})
    assert_model_text(
        model, ["!OMBA.Data!", *frame("beta"), "variant = 0", "beta.censor.value = 0.1"]
    )


@pytest.mark.parametrize(
    "control, text",
    [
        pytest.param({}, "0.01", id="default"),
        pytest.param({"gev.scale.xi": 0}, "0.01", id="zero-is-absent"),
        pytest.param({"gev.scale.xi": 0.1}, "0.1", id="given"),
        pytest.param({"gev_scale_xi": 2}, "2.0", id="underscore-int"),
    ],
)
def test_gev_scale(model, control, text):
    assert keys_after_frame(model, "gev", control)[2] == f"gev.scale.xi = {text}"


@pytest.mark.parametrize(
    "control, bgev_lines",
    [
        pytest.param(
            {"control.bgev": {"mean": 1, "q": [0.1, 0.9]}},
            ["bgev.mean = 1.0", "bgev.q = 0.1 0.9"],
            id="in-order",
        ),
        pytest.param(
            {"control_bgev": {"beta": np.array([[1, 2]]), "e": []}},
            ["bgev.beta = 1.0 2.0", "bgev.e = "],
            id="underscore-array-and-empty",
        ),
        pytest.param({"control.bgev": {}}, [], id="empty"),
        pytest.param({}, [], id="absent"),
    ],
)
def test_bgev_lines(model, control, bgev_lines):
    keys = keys_after_frame(model, "bgev", control)
    assert keys[2 : 2 + len(bgev_lines)] == bgev_lines
    assert keys[2 + len(bgev_lines)].startswith("link.model = ")


def test_bgev_name_with_line_break_refused(model):
    with pytest.raises(ValueError) as e:
        write(model, "bgev", {"control.bgev": {"a\nb": 1}})
    assert str(e.value) == line_break("key", "bgev.a\nb")


@pytest.mark.parametrize("family", ["gaussian", "Poisson", "CLOGLIKE"])
def test_likelihood_keys_only_for_their_likelihoods(model, family):
    control = {
        "cenpoisson.I": [1, 2],
        "beta.censor.value": 0.1,
        "gev.scale.xi": 0.5,
        "control.bgev": {"mean": 1},
        "control.pom": {"cdf": "probit"},
        "control.sem": {"B": "x"},
        "cloglike": {"cloglike": {}},
    }
    keys = keys_after_frame(model, family, control)
    assert [k.split(" = ")[0] for k in keys] == [
        "variant",
        "quantile",
        "link.model",
        "mix.use",
    ]


def test_hyper_not_a_list_refused_after_likelihood_keys(model):
    with pytest.raises(TypeError) as e:
        write(model, "gaussian", {"hyper": {"prec": {}}})
    assert str(e.value) == wrong_type("hyper", "list", "dict")
    assert model.read_text().endswith("quantile = -1.0\n")


# ---- link keys ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "control, link_lines",
    [
        pytest.param({}, ["link.model = default"], id="nothing"),
        pytest.param(
            {"link.simple": "", "link_simple": "logit"},
            ["link.simple = logit", "link.model = default"],
            id="simple-underscore",
        ),
        pytest.param(
            {"link.simple": "  "}, ["link.model = default"], id="simple-blank"
        ),
        pytest.param({"link": "log"}, ["link.model = log"], id="obsolete-link"),
        pytest.param(
            {"link": "DEFAULT", "control.link": {"model": "identity"}},
            ["link.model = identity"],
            id="obsolete-default-ignored",
        ),
        pytest.param(
            {"link": "log", "control.link": {"model": "Default"}},
            ["link.model = log"],
            id="obsolete-overrides-default",
        ),
        pytest.param(
            {"control.link": {"model": "special1", "order": 2}},
            ["link.model = special1", "link.order = 2"],
            id="special1",
        ),
        pytest.param(
            {"control_link": {"model": "special1", "order": 2.7}},
            ["link.model = special1", "link.order = 2"],
            id="special1-order-truncated",
        ),
        pytest.param(
            {"control.link": {"model": "logoffset", "variant": 1}},
            ["link.model = logoffset", "link.variant = 1"],
            id="logoffset",
        ),
        pytest.param(
            {"control.link": {"model": "logoffset", "variant": "0"}},
            ["link.model = logoffset", "link.variant = 0"],
            id="logoffset-text",
        ),
        pytest.param(
            {"control.link": {"model": "loga", "a": 1}},
            ["link.model = loga", "link.a = 1.0"],
            id="loga-one",
        ),
        pytest.param(
            {"control.link": {"model": "loga", "a": 0.25}},
            ["link.model = loga", "link.a = 0.25"],
            id="loga-quarter",
        ),
        pytest.param(
            {"control.link": {"model": "log", "a": 5}},
            ["link.model = log"],
            id="a-ignored-for-other-models",
        ),
        pytest.param(
            {"control.link": {"model": "log", "hyper": [{"initial": 3}]}},
            [
                "link.model = log",
                "link.initial = 3",
                "link.hyperid = 0",
                "link.prior = ",
                "link.parameters = ",
            ],
            id="link-hyper",
        ),
    ],
)
def test_link_lines(model, echo_db, control, link_lines):
    keys = keys_after_frame(model, "poisson", control)
    assert keys[2:] == [*link_lines, "mix.use = 0"]


def test_link_model_from_the_models_database(model):
    keys = keys_after_frame(model, "binomial", {})
    assert keys[2] == "link.model = logit"


@pytest.mark.parametrize(
    "link, message",
    [
        pytest.param(
            {"model": "special1"},
            "For link-model special1, 'order' must be specified.",
            id="special1-without-order",
        ),
        pytest.param(
            {"model": "log", "order": 1},
            "For link-model log, 'order' must be NULL/None.",
            id="order-not-used",
        ),
        pytest.param(
            {"model": "logoffset", "variant": 2},
            "For link-model logoffset, 'variant' must be 0 or 1.",
            id="variant-2",
        ),
        pytest.param(
            {"model": "logoffset"},
            "For link-model logoffset, 'variant' must be 0 or 1.",
            id="variant-missing",
        ),
        pytest.param(
            {"model": "log", "variant": 0},
            "For link-model log, 'variant' is not used.",
            id="variant-not-used",
        ),
        pytest.param(
            {"model": "log", "order": 1, "variant": 0},
            "For link-model log, 'order' must be NULL/None.",
            id="order-checked-first",
        ),
        pytest.param(
            {"model": "loga", "a": 0},
            "For link-model loga, 'a' must be numeric and 0 < a <= 1.",
            id="a-zero",
        ),
        pytest.param(
            {"model": "loga", "a": 1.5},
            "For link-model loga, 'a' must be numeric and 0 < a <= 1.",
            id="a-too-big",
        ),
        pytest.param(
            {"model": "loga", "a": "0.5"},
            "For link-model loga, 'a' must be numeric and 0 < a <= 1.",
            id="a-text",
        ),
        pytest.param(
            {"model": "loga"},
            "For link-model loga, 'a' must be numeric and 0 < a <= 1.",
            id="a-missing",
        ),
    ],
)
def test_link_refusals(model, echo_db, link, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        write(model, "poisson", {"control.link": link})


@pytest.mark.parametrize(
    "link_model",
    [pytest.param("identity", id="other-model"), pytest.param(None, id="None")],
)
def test_obsolete_link_with_link_model_refused(model, echo_db, link_model):
    message = (
        "Both control.family$link (OBSOLETE) and "
        "control.family$control.link$model are set."
    )
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        write(model, "poisson", {"link": "log", "control.link": {"model": link_model}})


def test_link_covariates_file(model, data_dir):
    write(model, "poisson", {}, link_covariates=[[1, 2], [3, 4]], data_dir=data_dir)
    [line] = [s for s in lines_of(model) if s.startswith("link.covariates")]
    path = data_file(line, data_dir, before="link.covariates = ")
    assert os.listdir(data_dir) == [path.name]
    head, matrix = read_kavlet(path)
    assert (head["nrow"], head["ncol"], head["valuetype"]) == (2, 2, 1)
    assert matrix.tolist() == [[1.0, 2.0], [3.0, 4.0]]


def test_link_table_prior_beside_the_model_file(model, data_dir, echo_db):
    # The link's hyperparameter block keeps the model file's folder as its
    # data directory.
    hyper = [{"prior": "table: 1 2 3 4"}]
    write(
        model,
        "poisson",
        {"control.link": {"model": "log", "hyper": hyper}},
        data_dir=data_dir,
    )
    [line] = [s for s in lines_of(model) if s.startswith("link.prior")]
    assert data_file(line, model.parent, before="link.prior = table: ").is_file()
    assert not os.path.exists(data_dir)


# ---- mixture and pom keys ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "mix, mix_lines",
    [
        pytest.param(None, ["mix.use = 0"], id="absent"),
        pytest.param({"model": ""}, ["mix.use = 0"], id="empty-model"),
        pytest.param({"npoints": 2}, ["mix.use = 0"], id="no-model-nothing-checked"),
        pytest.param(
            {"model": "gaussian"},
            [
                "mix.use = 1",
                "mix.model = gaussian",
                "mix.npoints = 5",
                "mix.integrator = default",
            ],
            id="defaults",
        ),
        pytest.param(
            {"model": "gaussian", "npoints": "12", "integrator": "quad"},
            [
                "mix.use = 1",
                "mix.model = gaussian",
                "mix.npoints = 12",
                "mix.integrator = quadrature",
            ],
            id="text-npoints-prefix-integrator",
        ),
        pytest.param(
            {"model": "loggamma", "integrator": None},
            [
                "mix.use = 1",
                "mix.model = loggamma",
                "mix.npoints = 5",
                "mix.integrator = default",
            ],
            id="None-integrator",
        ),
    ],
)
def test_mixture_lines(model, mix, mix_lines):
    control = {} if mix is None else {"control_mix": mix}
    assert keys_after_frame(model, "gaussian", control)[3:] == mix_lines


@pytest.mark.parametrize(
    "mix, error, message",
    [
        pytest.param(
            {"model": "gaussian", "npoints": 4},
            ValueError,
            "mix.npoints must be >= 5",
            id="too-few-points",
        ),
        pytest.param(
            {"model": "gaussian", "integrator": "gauss"},
            ValueError,
            "match_arg: 'gauss' not in ['default', 'quadrature', 'simpson']",
            id="unknown-integrator",
        ),
    ],
)
def test_mixture_refusals(model, mix, error, message):
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        write(model, "gaussian", {"control.mix": mix})


@pytest.mark.parametrize(
    "pom, pom_lines",
    [
        pytest.param(None, [], id="absent"),
        pytest.param({"cdf": "logit"}, ["pom.cdf = logit"], id="logit"),
        pytest.param({"fast": 0}, ["pom.fast.probit = 0"], id="fast-false"),
        pytest.param(
            {"cdf": "probit", "fast": "yes"},
            ["pom.cdf = probit", "pom.fast.probit = 1"],
            id="fast-truth-value",
        ),
    ],
)
def test_pom_lines(model, pom, pom_lines):
    control = {} if pom is None else {"control_pom": pom}
    assert keys_after_frame(model, "pom", control)[4:] == pom_lines


def test_pom_cdf_refused(model):
    with pytest.raises(ValueError, match=r"^pom\.cdf must be 'logit' or 'probit'$"):
        write(model, "pom", {"control.pom": {"cdf": "Logit"}})
