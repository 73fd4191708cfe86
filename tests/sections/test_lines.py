"""Model-file lines: appending, headers, boolean and key lines, number spelling."""

import math
import re

import numpy as np
import pytest

from helpers.messages import line_break, wrong_type
from travex import sections


def _reference_spelling(val):
    # The number rules written out plainly, to compare the native spelling with.
    if isinstance(val, bool):
        return "1" if val else "0"
    if isinstance(val, int) or (isinstance(val, float) and val.is_integer()):
        return str(int(val))
    if isinstance(val, float):
        if math.isnan(val):
            return "NaN"
        if math.isinf(val):
            return "Inf" if val > 0 else "-Inf"
        if abs(val) >= 5e-6:
            s = format(val, ".5f").rstrip("0")
            s = s[:-1] if s.endswith(".") else s
            if abs(val) >= 0.1 or float(s) == val:
                return s
        return format(val, ".6g")
    return val if isinstance(val, str) else str(val)


SPELLINGS = [
    (True, "1"),
    (False, "0"),
    (3, "3"),
    (-7, "-7"),
    (2.0, "2"),
    (-0.0, "0"),
    (1e20, "1" + "0" * 20),
    (1e16, "1" + "0" * 16),
    (2**70, str(2**70)),
    (0.1, "0.1"),
    (0.123456789, "0.12346"),
    (1 / 3, "0.33333"),
    (-2.5, "-2.5"),
    (123.456789, "123.45679"),
    (0.00005, "0.00005"),
    (0.05, "0.05"),
    # Below 0.1 a five-decimal text that loses the value gives six digits.
    (1.5e-05, "1.5e-05"),
    (5e-06, "5e-06"),
    (0.012345678, "0.0123457"),
    (-0.0625, "-0.0625"),
    (4e-06, "4e-06"),
    (1e-07, "1e-07"),
    (-1e-06, "-1e-06"),
    (1e-300, "1e-300"),
    (float("nan"), "NaN"),
    (float("inf"), "Inf"),
    (float("-inf"), "-Inf"),
    (np.float64(2.5), "2.5"),
    (np.float64(7.0), "7"),
    (np.float32(0.5), "0.5"),
    (np.int64(4), "4"),
    (np.bool_(True), "True"),
    ("abc", "abc"),
    (None, "None"),
    ([1, 2], "[1, 2]"),
]


@pytest.mark.parametrize(
    "val,text", [pytest.param(v, t, id=repr(v)) for v, t in SPELLINGS]
)
def test_format_number_spelling(val, text):
    assert sections._format_number(val) == text


def test_format_number_matches_plain_rules_on_random_doubles():
    rng = np.random.default_rng(20261214)
    mantissa = rng.uniform(-10, 10, 100_000)
    exponent = rng.integers(-320, 300, 100_000).astype(float)
    values = (mantissa * 10.0**exponent).tolist()
    # Short decimals sit right on the five-decimal boundary.
    values += [
        round(v, int(d))
        for v, d in zip(rng.uniform(-1, 1, 20_000), rng.integers(1, 9, 20_000))
    ]
    mismatches = [
        v for v in values if sections._format_number(v) != _reference_spelling(v)
    ]
    assert mismatches == []


def test_format_number_int_past_the_digit_limit_fails_as_str_does():
    big = 10**5000
    with pytest.raises(ValueError) as plain:
        str(big)
    with pytest.raises(ValueError) as ours:
        sections._format_number(big)
    assert str(ours.value) == str(plain.value)
    assert sections._format_number(-(10**4299)) == str(-(10**4299))


def test_format_number_keeps_string_object():
    s = "x = 1"
    assert sections._format_number(s) is s


@pytest.mark.parametrize(
    "i,width,text",
    [
        pytest.param(7, None, "7", id="no-width"),
        pytest.param(7, 3, "007", id="padded"),
        pytest.param(-5, 3, "-05", id="negative-padded"),
        pytest.param(12345, 3, "12345", id="wider-than-width"),
        pytest.param(5, 0, "5", id="width-zero"),
        pytest.param([1, 2], 2, ["01", "02"], id="list"),
        pytest.param((3.9,), None, ["3"], id="tuple-of-float"),
        pytest.param("12", 4, "0012", id="str"),
        pytest.param([], 3, [], id="empty-list"),
        pytest.param(np.array([1, 10]), 3, ["001", "010"], id="numpy-array"),
        pytest.param(True, None, "1", id="bool"),
        pytest.param(4, 2.9, "04", id="float-width"),
    ],
)
def test_num(i, width, text):
    assert sections.omba_num(i, width) == text


@pytest.mark.parametrize(
    "i,width,error,message",
    [
        pytest.param(
            1,
            -2,
            ValueError,
            "Invalid format specifier '0-2d' for object of type 'int'",
            id="negative-width",
        ),
        pytest.param(
            ["1", "x"],
            None,
            ValueError,
            "invalid literal for int() with base 10: 'x'",
            id="not-a-number",
        ),
        pytest.param(
            1, "3", TypeError, wrong_type("width", "int", "str"), id="width-str"
        ),
    ],
)
def test_num_errors(i, width, error, message):
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        sections.omba_num(i, width)


@pytest.mark.parametrize(
    "x,digits",
    [
        pytest.param(0, 1, id="0"),
        pytest.param(9, 1, id="9"),
        pytest.param(10, 2, id="10"),
        pytest.param(99, 2, id="99"),
        pytest.param(100, 3, id="100"),
        pytest.param(999, 3, id="999"),
        pytest.param(1000, 4, id="1000"),
        pytest.param(-5, 1, id="negative"),
        pytest.param(2.7, 1, id="float"),
        pytest.param(10**14, 15, id="10**14"),
    ],
)
def test_numlen(x, digits):
    assert sections.omba_numlen(x) == digits


@pytest.mark.parametrize(
    "name,text",
    [
        pytest.param(None, "!", id="none"),
        pytest.param("", "!", id="empty"),
        pytest.param(" x ", "! x !", id="blanks-kept"),
        pytest.param("a = b!", "!a = b!!", id="text-kept"),
    ],
)
def test_secsep(name, text):
    assert sections.omba_secsep(name) == text


def test_writeln_appends_without_line_end(model):
    model.write_text("# head\n", encoding="utf-8")
    sections._writeln(str(model), "a = 1")
    sections._writeln(str(model), "a = 1")
    sections._writeln(str(model), "é\n")
    assert model.read_bytes() == "# head\na = 1a = 1é\n".encode("utf-8")


def test_writeln_empty_text_creates_empty_file_or_keeps_content(model):
    sections._writeln(str(model), "")
    assert model.read_bytes() == b""
    model.write_bytes(b"kept")
    sections._writeln(str(model), "")
    assert model.read_bytes() == b"kept"


def test_writeln_lone_surrogate_fails_after_file_exists(model):
    with pytest.raises(UnicodeEncodeError) as info:
        sections._writeln(str(model), "x\ud800")
    assert str(info.value) == (
        "'utf-8' codec can't encode character '\\ud800' in position 1: surrogates not allowed"
    )
    assert model.read_bytes() == b""


def test_writeln_missing_directory(tmp_path):
    path = tmp_path / "no" / "model.ini"
    with pytest.raises(FileNotFoundError) as info:
        sections._writeln(str(path), "x")
    assert info.value.filename == str(path)
    assert str(info.value) == f"[Errno 2] No such file or directory: {str(path)!r}"


@pytest.mark.parametrize(
    "val,text",
    [
        pytest.param(True, "compute = 1\n", id="true"),
        pytest.param(False, "compute = 0\n", id="false"),
    ],
)
def test_boolean_field_appends_line(model, val, text):
    model.write_text("x = 2\n")
    sections.omba_write_boolean_field("compute", val, str(model))
    assert model.read_text() == "x = 2\n" + text


def test_boolean_field_none_writes_nothing(model):
    sections.omba_write_boolean_field("compute", None, str(model))
    assert not model.exists()


@pytest.mark.parametrize(
    "tag,val,file,message",
    [
        pytest.param("compute", 1, "f", wrong_type("val", "bool", "int"), id="val-int"),
        pytest.param(
            "compute",
            np.bool_(True),
            "f",
            wrong_type("val", "bool", "numpy.bool"),
            id="val-numpy-bool",
        ),
        pytest.param(
            None,
            True,
            1,
            wrong_type("tag", "str", "NoneType"),
            id="tag-none-before-file",
        ),
        pytest.param(
            "compute", 0, 1, wrong_type("val", "bool", "int"), id="val-before-file"
        ),
        pytest.param(
            "compute", True, None, wrong_type("file", "str", "NoneType"), id="file-none"
        ),
    ],
)
def test_boolean_field_type_errors_write_nothing(env, tag, val, file, message):
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        sections.omba_write_boolean_field(tag, val, file)
    assert list(env.tmp.iterdir()) == []


@pytest.mark.parametrize(
    "call,message",
    [
        pytest.param(
            lambda p: sections.omba_write_boolean_field("a\nb = 1", True, p),
            line_break("key", "a\nb = 1"),
            id="key-lf",
        ),
        pytest.param(
            lambda p: sections.omba_write_boolean_field("a\r", False, p),
            line_break("key", "a\r"),
            id="key-cr",
        ),
        pytest.param(
            lambda p: sections.omba_secsep("x!\n!y"),
            line_break("section name", "x!\n!y"),
            id="section",
        ),
    ],
)
def test_line_breaks_in_keys_and_section_names_refused(model, call, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        call(str(model))
    assert not model.exists()


def test_boolean_field_goes_through_module_writeln(monkeypatch):
    calls = []
    monkeypatch.setattr(sections, "_writeln", lambda f, t: calls.append((f, t)))
    sections.omba_write_boolean_field("si", True, "m.ini")
    assert calls == [("m.ini", "si = 1\n")]
