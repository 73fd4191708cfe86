"""Link validation and model properties through the models database."""

import re

import pytest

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
        (None, None),
        ({}, None),
        ({"model": None}, None),
        ("  logit ", "logit"),
        ({"model": " probit "}, "probit"),
        ({"model": 3}, "3"),
        ("LogIt", "LogIt"),
        (2.5, "2.5"),
    ],
)
def test_extract_link_model_value(val, expected):
    assert sections._extract_link_model_value(val) == expected


@pytest.mark.parametrize(
    "family,model,expected",
    [
        (" Poisson ", None, "log"),
        ("poisson", "DEFAULT", "log"),
        ("gaussian", None, "identity"),
        ("binomial", {}, "logit"),
        ("gamma", "", "log"),
        ("exponential", None, "log"),
        ("weibull", " default ", "log"),
        ("zeroinflated", None, "default"),
        ("x\udcff", None, "default"),
        ("poisson", {"model": "sqrt"}, "sqrt"),
        ("poisson", {"model": "SQRT"}, "sqrt"),
    ],
)
def test_validate_link_falls_back_when_database_raises(db, family, model, expected):
    db(RaisingDB())
    assert sections.omba_model_validate_link_function(family, model) == expected


@pytest.mark.parametrize(
    "model,expected",
    [
        (None, "default"),
        ("", "default"),
        ({}, "default"),
        (" DeFault ", "default"),
        ("PROBIT", "probit"),
    ],
)
def test_validate_link_empty_family_does_not_ask(db, model, expected):
    fake = db(AnsweringDB("never"))
    assert sections.omba_model_validate_link_function("  ", model) == expected
    assert fake.calls == []


@pytest.mark.parametrize(
    "answer,expected",
    [(" logit ", "logit"), (5, "log"), (None, "log"), (b" x ", "log")],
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
        ("poisson", None, "x", None, False),
        ("poisson", "   ", "x", None, False),
        ("  ", " Log ", "x", "log", False),
        (" poisson ", " Log ", None, None, True),
        ("poisson", " Log ", " odd ", " odd ", True),
        ("poisson", " Log ", 7, "log", True),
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
            raise KeyboardInterrupt

    db(Interrupting())
    with pytest.raises(KeyboardInterrupt):
        sections.omba_model_validate_link_function("poisson", None)


@pytest.mark.parametrize(
    "call,message",
    [
        (
            lambda: sections.omba_model_validate_link_function(None, None),
            "Argument 'family' has incorrect type (expected str, got NoneType)",
        ),
        (
            lambda: sections.omba_model_validate_link_simple_function("p", 1),
            "Argument 'link_simple' has incorrect type (expected str, got int)",
        ),
        (
            lambda: sections.omba_model_properties(None),
            "Argument 'model' has incorrect type (expected str, got NoneType)",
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
    [("rw2d", True), ("matern2dx2p1", True), ("iid", False), ("RW2D", False)],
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
