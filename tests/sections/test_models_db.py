"""Link validation and model properties through the models database."""

import re

import pytest

from helpers.messages import wrong_type
from travex import sections


class RaisingDB:
    def validate_link_function(self, family, link):
        raise ValueError("database down")

    def validate_link_simple_function(self, family, link_simple):
        raise RuntimeError("database down")


class AnsweringDB:
    """Records the calls and answers with a fixed value."""

    def __init__(self, answer):
        self.answer, self.calls = answer, []

    def validate_link_function(self, family, link):
        self.calls.append((family, link))
        return self.answer

    validate_link_simple_function = validate_link_function


@pytest.fixture
def db(monkeypatch):
    def install(obj):
        monkeypatch.setattr(sections, "_MODELS_DB", obj)
        return obj

    return install


@pytest.mark.parametrize(
    "val,expected",
    [
        pytest.param(None, None, id="none"),
        pytest.param({}, None, id="empty-dict"),
        pytest.param({"model": None}, None, id="model-none"),
        pytest.param("  logit ", "logit", id="text-trimmed"),
        pytest.param({"model": " probit "}, "probit", id="model-trimmed"),
        pytest.param({"model": 3}, "3", id="model-number"),
        pytest.param("LogIt", "LogIt", id="case-kept"),
        pytest.param(2.5, "2.5", id="number"),
    ],
)
def test_extract_link_model_value(val, expected):
    assert sections._extract_link_model_value(val) == expected


@pytest.mark.parametrize(
    "family,model,expected",
    [
        pytest.param(" Poisson ", None, "log", id="poisson-trimmed"),
        pytest.param("poisson", "DEFAULT", "log", id="default-word"),
        pytest.param("gaussian", None, "identity", id="gaussian"),
        pytest.param("binomial", {}, "logit", id="binomial-empty-dict"),
        pytest.param("gamma", "", "log", id="gamma-empty-text"),
        pytest.param("exponential", None, "log", id="exponential"),
        pytest.param("weibull", " default ", "log", id="default-trimmed"),
        pytest.param("zeroinflated", None, "default", id="unknown-family"),
        pytest.param("x\udcff", None, "default", id="undecodable-family"),
        pytest.param("poisson", {"model": "sqrt"}, "sqrt", id="own-link"),
        pytest.param("poisson", {"model": "SQRT"}, "sqrt", id="own-link-lowered"),
    ],
)
def test_validate_link_falls_back_when_database_raises(db, family, model, expected):
    db(RaisingDB())
    assert sections.omba_model_validate_link_function(family, model) == expected


@pytest.mark.parametrize(
    "model,expected",
    [
        pytest.param(None, "default", id="none"),
        pytest.param("", "default", id="empty-text"),
        pytest.param({}, "default", id="empty-dict"),
        pytest.param(" DeFault ", "default", id="default-any-case"),
        pytest.param("PROBIT", "probit", id="other-lowered"),
    ],
)
def test_validate_link_empty_family_does_not_ask(db, model, expected):
    fake = db(AnsweringDB("never"))
    assert sections.omba_model_validate_link_function("  ", model) == expected
    assert fake.calls == []


@pytest.mark.parametrize(
    "answer,expected",
    [
        pytest.param(" logit ", "logit", id="text-trimmed"),
        pytest.param(5, "log", id="number"),
        pytest.param(None, "log", id="none"),
        pytest.param(b" x ", "log", id="bytes"),
    ],
)
def test_validate_link_uses_trimmed_text_answer(db, answer, expected):
    fake = db(AnsweringDB(answer))
    assert sections.omba_model_validate_link_function(" poisson ", None) == expected
    assert fake.calls == [("poisson", "default")]


def test_validate_link_with_real_database():
    assert (
        sections.omba_model_validate_link_function("binomial", {"model": "Probit"})
        == "probit"
    )
    # The stand-in refuses an unknown link; the fallback gives the name asked.
    assert sections.omba_model_validate_link_function("poisson", "logit") == "logit"


@pytest.mark.parametrize(
    "family,link,answer,expected,asked",
    [
        pytest.param("poisson", None, "x", None, False, id="link-none"),
        pytest.param("poisson", "   ", "x", None, False, id="link-blank"),
        pytest.param("  ", " Log ", "x", "log", False, id="family-blank"),
        pytest.param(" poisson ", " Log ", None, None, True, id="database-none"),
        pytest.param("poisson", " Log ", " odd ", " odd ", True, id="database-text"),
        pytest.param("poisson", " Log ", 7, "log", True, id="database-number"),
    ],
)
def test_validate_link_simple(db, family, link, answer, expected, asked):
    fake = db(AnsweringDB(answer))
    assert sections.omba_model_validate_link_simple_function(family, link) == expected
    assert fake.calls == ([("poisson", "Log")] if asked else [])


def test_validate_link_simple_database_raises(db):
    db(RaisingDB())
    assert (
        sections.omba_model_validate_link_simple_function("poisson", " LOG ") == "log"
    )


def test_interrupts_are_not_swallowed(db):
    class Interrupting:
        def validate_link_function(self, family, link):
            raise KeyboardInterrupt("stop")

    db(Interrupting())
    with pytest.raises(KeyboardInterrupt) as info:
        sections.omba_model_validate_link_function("poisson", None)
    assert str(info.value) == "stop"


@pytest.mark.parametrize(
    "call,message",
    [
        pytest.param(
            lambda: sections.omba_model_validate_link_function(None, None),
            wrong_type("family", "str", "NoneType"),
            id="family-none",
        ),
        pytest.param(
            lambda: sections.omba_model_validate_link_simple_function("p", 1),
            wrong_type("link_simple", "str", "int"),
            id="link-simple-int",
        ),
        pytest.param(
            lambda: sections.omba_model_properties(None),
            wrong_type("model", "str", "NoneType"),
            id="model-none",
        ),
    ],
)
def test_type_errors(call, message):
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        call()


def test_replaced_extractor_answer_without_length(monkeypatch):
    # Its len() fails: that error is raised, not left pending behind a result.
    monkeypatch.setattr(sections, "_extract_link_model_value", lambda model: 5)
    with pytest.raises(TypeError, match=r"^object of type 'int' has no len\(\)$"):
        sections.omba_model_validate_link_function("poisson", "x")


@pytest.fixture
def answers(monkeypatch):
    """Makes every new database object answer `answer` and records the queries."""
    import travex.models

    state = {"answer": None, "calls": []}

    def get_model_properties(self, model, kind, stop_on_error=True):
        state["calls"].append((model, kind, stop_on_error))
        return state["answer"]

    monkeypatch.setattr(
        travex.models.OMBAModels, "get_model_properties", get_model_properties
    )
    return state


@pytest.mark.parametrize(
    "model,expected",
    [
        pytest.param("rw2d", True, id="rw2d"),
        pytest.param("matern2dx2p1", True, id="matern2dx2p1"),
        pytest.param("iid", False, id="iid"),
        pytest.param("RW2D", False, id="case-matters"),
    ],
)
def test_model_properties_unknown_model(answers, model, expected):
    assert sections.omba_model_properties(model) == {"nrow.ncol": expected}
    assert answers["calls"] == [(model, "latent", True)]


def test_model_properties_renames_key_and_copies(answers):
    hyper = {}
    answers["answer"] = {"constr": True, "nrow_ncol": False, "hyper": hyper}
    out = sections.omba_model_properties("besag", "group", 0)
    assert out == {"constr": True, "hyper": {}, "nrow.ncol": False}
    assert list(out) == ["constr", "hyper", "nrow.ncol"]
    assert out["hyper"] is hyper
    out["extra"] = 1
    assert "extra" not in answers["answer"]
    assert answers["calls"] == [("besag", "group", False)]


def test_model_properties_existing_dotted_key_keeps_place(answers):
    answers["answer"] = [("nrow.ncol", 1), ("constr", None), ("nrow_ncol", 2)]
    assert list(sections.omba_model_properties("m").items()) == [
        ("nrow.ncol", 2),
        ("constr", None),
    ]


def test_model_properties_new_database_each_call(monkeypatch):
    import travex.models

    made = []
    monkeypatch.setattr(
        travex.models.OMBAModels, "__init__", lambda self: made.append(self)
    )
    monkeypatch.setattr(sections, "_MODELS_DB", None)
    sections.omba_model_properties("iid")
    sections.omba_model_properties("iid")
    assert len(made) == 2 and made[0] is not made[1]
