"""The linear-combination sections and their shared lincomb data file."""

import math
import struct
from decimal import Decimal

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from helpers.lincomb_file import Entry, read_lincomb_file, read_record
from helpers.messages import line_break, wrong_type
from helpers.model_file import assert_model_text, read_model_file
from helpers.section_env import SectionEnv
from travex import sections

pytestmark = pytest.mark.usefixtures("names")


def lincomb(env, combos, contr=None):
    return sections.omba_lincomb_section(env.file, env.data_dir, contr or {}, combos)


def lines_of(name, order, offset, verbose="0", filename=True):
    """One section as written: empty line, header, keys, closing empty line."""
    lines = [
        "",
        f"!{name}!",
        "type = lincomb",
        f"lincomb.order = {order}",
        f"verbose = {verbose}",
        f"file.offset = {offset}",
    ]
    return lines + (["filename = $ombadatadir/f1", ""] if filename else [])


def entry_bytes(name, idx, weight):
    raw = name.encode("utf-8")
    n = len(idx)
    return struct.pack(f"<i{len(raw)}sxi{n}i{n}d", len(raw), raw, n, *idx, *weight)


def data_bytes(env):
    return (env.data / "f1").read_bytes()


def test_none_writes_nothing(env):
    assert lincomb(env, None) is None
    assert not env.model.exists()
    assert env.data_files() is None


def test_empty_dict_leaves_one_empty_data_file(env):
    lincomb(env, {})
    assert not env.model.exists()
    assert env.data_files() == ["f1"]
    assert data_bytes(env) == b""


def test_golden_sections_and_record_bytes(env):
    combos = {
        "x": [{"a": {"idx": [1, 3], "weight": [0.5, -2.0]}}],
        "yy": ({"bb": {"idx": 7, "weight": 1.25}},),
    }
    lincomb(env, combos)
    # The second record starts after 4 + (4 + 1 + 1 + 4 + 2 * 12) bytes.
    assert_model_text(
        env.model, lines_of("lincomb.x", 1, 0) + lines_of("lincomb.yy", 2, 38)
    )
    assert data_bytes(env) == (
        struct.pack("<i", 1)
        + entry_bytes("a", [1, 3], [0.5, -2.0])
        + struct.pack("<i", 1)
        + entry_bytes("bb", [7], [1.25])
    )
    assert read_lincomb_file(env.data / "f1") == [
        (0, [Entry("a", [1, 3], [0.5, -2.0])]),
        (38, [Entry("bb", [7], [1.25])]),
    ]


def test_names_true_false_and_padding(env):
    # Eleven combinations: a false name takes its position, padded to two digits.
    names = ["a", 7, "", "b", None, 0, "c", (1, 2), "d", "e", True]
    lincomb(env, {name: [{"v": {"weight": [1.0]}}] for name in names})
    parsed = read_model_file(env.model).sections
    assert [name for name, _ in parsed] == [
        "lincomb." + n
        for n in ["a", "7", "03", "b", "05", "06", "c", "(1, 2)", "d", "e", "True"]
    ]
    assert [dict(keys)["lincomb.order"] for _, keys in parsed] == [
        str(k) for k in range(1, 12)
    ]
    # Every section points at its own record.
    records = read_lincomb_file(env.data / "f1")
    assert [dict(keys)["file.offset"] for _, keys in parsed] == [
        str(o) for o, _ in records
    ]
    assert [o for o, _ in records] == [26 * k for k in range(11)]


def test_duplicate_name_is_refused_before_its_section(env):
    with pytest.raises(ValueError) as e:
        lincomb(env, {"": [{"v": {"weight": 1.0}}], "1": [{"w": {"weight": 2.0}}]})
    assert (
        str(e.value)
        == "Duplicated name [lincomb.1] in 'lincomb'; need unique names or ''."
    )
    assert_model_text(env.model, lines_of("lincomb.1", 1, 0))
    assert data_bytes(env) == struct.pack("<i", 1) + entry_bytes("v", [1], [1.0])


@pytest.mark.parametrize(
    "spec, idx, weight",
    [
        pytest.param({"weight": 2.5}, [1], [2.5], id="single-weight-takes-index-1"),
        pytest.param(
            {"idx": [], "weight": [2.5]}, [1], [2.5], id="empty-idx-single-weight"
        ),
        pytest.param({"idx": 4, "weight": 3}, [4], [3.0], id="scalars"),
        pytest.param(
            {"idx": [2.9, 5.1], "weight": [1, 2]},
            [2, 5],
            [1.0, 2.0],
            id="float-indices-truncated",
        ),
        pytest.param(
            {"idx": np.array([[1, 2], [3, 4]]), "weight": np.arange(4.0)},
            [1, 2, 3, 4],
            [0.0, 1.0, 2.0, 3.0],
            id="matrix-flattened",
        ),
        pytest.param(
            {"idx": [[1], [2]], "weight": ((0.5,), (0.25,))},
            [1, 2],
            [0.5, 0.25],
            id="nested-lists",
        ),
        pytest.param(
            {"idx": [np.int64(3), True], "weight": [np.float32(0.5), 2**60]},
            [3, 1],
            [0.5, float(2**60)],
            id="numpy-items-and-bool",
        ),
        pytest.param({"idx": ["6"], "weight": ["1.5"]}, [6], [1.5], id="numeric-text"),
        pytest.param(
            {"idx": [2**31 - 1], "weight": [1e-300]},
            [2**31 - 1],
            [1e-300],
            id="largest-index",
        ),
        pytest.param(
            {"idx": (1, 2), "weight": [float("nan"), -0.0]},
            [1, 2],
            [float("nan"), -0.0],
            id="weights-as-given",
        ),
        # Weights are what numpy's float64 conversion makes of them: text or a
        # Decimal past the range is infinity (only a number whose float()
        # overflows is refused), None is NaN.
        pytest.param(
            {"idx": [1, 2, 3], "weight": ["1e400", Decimal("-1e400"), None]},
            [1, 2, 3],
            [math.inf, -math.inf, math.nan],
            id="numpy-conversion-of-items",
        ),
        pytest.param({"weight": "1e400"}, [1], [math.inf], id="text-past-range"),
        pytest.param({"weight": None}, [1], [math.nan], id="weight-None"),
    ],
)
def test_entry_values(env, spec, idx, weight):
    lincomb(env, {"c": [{"v": spec}]})
    expected = struct.pack("<i", 1) + entry_bytes("v", idx, weight)
    assert data_bytes(env) == expected


# numpy's float64 conversion takes the real part of its own complex values, with
# only its warning; a Python complex is refused (see the failures below).
@pytest.mark.parametrize(
    "weight",
    [
        pytest.param(np.array([0.5 + 2j]), id="array"),
        pytest.param(np.complex128(0.5 - 1j), id="scalar"),
        pytest.param([np.complex64(0.5 + 1j)], id="scalar-in-a-list"),
    ],
)
def test_numpy_complex_weights_give_their_real_part(env, weight):
    with pytest.warns(np.exceptions.ComplexWarning):
        lincomb(env, {"c": [{"v": {"weight": weight}}]})
    assert data_bytes(env) == struct.pack("<i", 1) + entry_bytes("v", [1], [0.5])


def test_name_length_counts_utf8_bytes(env):
    lincomb(env, {"c": [{"abcé": {"weight": 1.0}}, {"日本": {"weight": 2.0}}]})
    data = data_bytes(env)
    assert data[4:14] == struct.pack("<i", 5) + "abcé".encode() + b"\0"
    entries, end = read_record(data, 0)
    assert [e.name for e in entries] == ["abcé", "日本"]
    assert end == len(data)


def test_verbose_in_every_section(env):
    lincomb(
        env,
        {"a": [{"v": {"weight": 1}}], "b": [{"v": {"weight": 1}}]},
        contr={"verbose": "no", "other": 1},
    )
    assert_model_text(
        env.model, lines_of("lincomb.a", 1, 0, "1") + lines_of("lincomb.b", 2, 26, "1")
    )


def test_empty_combination_is_a_record_of_no_entries(env):
    lincomb(env, {"a": [], "b": [{"v": {"weight": 1.0}}]})
    assert read_lincomb_file(env.data / "f1") == [
        (0, []),
        (4, [Entry("v", [1], [1.0])]),
    ]


class _Sized:
    """Says it holds three entries but gives one."""

    def __len__(self):
        return 3

    def __iter__(self):
        return iter([{"v": {"weight": 1.0}}])


class _NoGet:
    pass


@pytest.mark.parametrize(
    "lc, error, message, record",
    [
        pytest.param(
            [{"v": {}}],
            ValueError,
            "lincomb lincomb.bad has only zero entries; not allowed.",
            b"\1\0\0\0",
            id="no-idx-no-weight",
        ),
        pytest.param(
            [{"v": {"idx": [1, 2], "weight": []}}],
            ValueError,
            "lincomb lincomb.bad has only zero entries; not allowed.",
            b"\1\0\0\0",
            id="no-weight",
        ),
        pytest.param(
            [{"v": {"idx": [3, 5], "weight": 1.0}}],
            ValueError,
            "idx and weight length mismatch.",
            b"\1\0\0\0",
            id="default-index-only-if-empty",
        ),
        pytest.param(
            [{"v": {"weight": 1.0}}, {"v": 1, "w": 2}],
            ValueError,
            "Each lincomb entry must be a dict with single variable key.",
            b"\2\0\0\0" + entry_bytes("v", [1], [1.0]),
            id="two-keys",
        ),
        pytest.param(
            [[("v", {})]],
            ValueError,
            "Each lincomb entry must be a dict with single variable key.",
            b"\1\0\0\0",
            id="not-a-dict",
        ),
        pytest.param(
            [{}],
            ValueError,
            "Each lincomb entry must be a dict with single variable key.",
            b"\1\0\0\0",
            id="empty-dict",
        ),
        pytest.param(
            [{"v": _NoGet()}],
            AttributeError,
            "'_NoGet' object has no attribute 'get'",
            b"\1\0\0\0",
            id="spec-without-get",
        ),
        pytest.param(
            [{"v": {"idx": ["x"], "weight": [1.0]}}],
            ValueError,
            "lincomb lincomb.bad: index x: invalid literal for int() with base 10: 'x'",
            b"\1\0\0\0",
            id="idx-not-numbers",
        ),
        pytest.param(
            [{"v": {"idx": None, "weight": [1.0]}}],
            TypeError,
            "lincomb lincomb.bad: index None: int() argument must be a string, a"
            " bytes-like object or a real number, not 'NoneType'",
            b"\1\0\0\0",
            id="idx-None",
        ),
        # What numpy's float64 conversion refuses, with its error.
        pytest.param(
            [{"v": {"weight": ["x"]}}],
            ValueError,
            "could not convert string to float: 'x'",
            b"\1\0\0\0",
            id="weight-not-a-number",
        ),
        pytest.param(
            [{"v": {"idx": [1, 2], "weight": [1.0, 2j]}}],
            TypeError,
            "float() argument must be a string or a real number, not 'complex'",
            b"\1\0\0\0",
            id="weight-python-complex",
        ),
        pytest.param(
            [{5: {"weight": 1.0}}],
            TypeError,
            "Expected str, got int",
            b"\1\0\0\0",
            id="name-not-text",
        ),
        pytest.param(
            (e for e in []),
            TypeError,
            "object of type 'generator' has no len()",
            b"",
            id="generator",
        ),
        pytest.param(
            _Sized(),
            ValueError,
            "lincomb lincomb.bad: length 3 but 1 entries",
            b"",
            id="length-disagrees-with-entries",
        ),
        # Indices count from 1 and are stored as int32.
        pytest.param(
            [{"v": {"idx": [2, 0], "weight": [1, 1]}}],
            ValueError,
            "lincomb lincomb.bad: index 0 is below 1",
            b"\1\0\0\0",
            id="index-zero",
        ),
        pytest.param(
            [{"v": {"idx": -4, "weight": 1}}],
            ValueError,
            "lincomb lincomb.bad: index -4 is below 1",
            b"\1\0\0\0",
            id="index-negative",
        ),
        pytest.param(
            [{"v": {"idx": [float("nan")], "weight": 1}}],
            ValueError,
            "lincomb lincomb.bad: index nan: cannot convert float NaN to integer",
            b"\1\0\0\0",
            id="index-nan",
        ),
        # Converted as int() converts it, not by numpy's cast to an integer.
        pytest.param(
            [{"v": {"idx": np.array([np.nan]), "weight": 1}}],
            ValueError,
            "lincomb lincomb.bad: index nan: cannot convert float NaN to integer",
            b"\1\0\0\0",
            id="index-array-nan",
        ),
        pytest.param(
            [{"v": {"idx": [2**31], "weight": 1}}],
            ValueError,
            "lincomb lincomb.bad: index 2147483648 does not fit a 32-bit index",
            b"\1\0\0\0",
            id="index-past-int32",
        ),
        pytest.param(
            [{"v": {"idx": np.array([2**40]), "weight": 1}}],
            ValueError,
            "lincomb lincomb.bad: index 1099511627776 does not fit a 32-bit index",
            b"\1\0\0\0",
            id="index-array-past-int32",
        ),
        pytest.param(
            [{"v": {"idx": [2**70], "weight": 1}}],
            ValueError,
            "lincomb lincomb.bad: index 1180591620717411303424 does not fit a 32-bit"
            " index",
            b"\1\0\0\0",
            id="index-past-int64",
        ),
    ],
)
def test_failed_section_keeps_what_was_written_and_has_no_filename(
    env, lc, error, message, record
):
    good = [{"g": {"weight": 1.0}}]
    with pytest.raises(error) as e:
        lincomb(env, {"ok": good, "bad": lc})
    assert str(e.value) == message
    assert_model_text(
        env.model,
        lines_of("lincomb.ok", 1, 0) + lines_of("lincomb.bad", 2, 26, filename=False),
    )
    assert (
        data_bytes(env) == struct.pack("<i", 1) + entry_bytes("g", [1], [1.0]) + record
    )


@pytest.mark.parametrize(
    "name, message",
    [
        pytest.param(
            "a\nb", line_break("section name", "lincomb.a\nb"), id="line-feed"
        ),
        pytest.param(
            "a\r", line_break("section name", "lincomb.a\r"), id="carriage-return"
        ),
        pytest.param(
            "a!b", "section name must not contain '!': 'lincomb.a!b'", id="mark"
        ),
        pytest.param(_NoGet, None, id="class-text"),
    ],
)
def test_names_that_would_break_the_header_are_refused(env, name, message):
    combos = {"ok": [{"v": {"weight": 1.0}}], name: [{"v": {"weight": 1.0}}]}
    if message is None:
        # A text with neither is written as it is.
        lincomb(env, combos)
        assert read_model_file(env.model).sections[1][0] == f"lincomb.{_NoGet}"
        return
    with pytest.raises(ValueError) as e:
        lincomb(env, combos)
    assert str(e.value) == message
    assert_model_text(env.model, lines_of("lincomb.ok", 1, 0))


def test_replaced_writeln_gets_each_line(env, monkeypatch):
    combos = {
        "a": [{"v": {"weight": 1}}],
        "": [{"w": {"idx": [2, 3], "weight": [1, 2]}}],
    }
    lincomb(env, combos)
    own = env.text()
    calls = []
    monkeypatch.setattr(
        sections, "_writeln", lambda path, text: calls.append((path, text))
    )
    lincomb(env, combos)
    assert [path for path, _ in calls] == [env.file] * 14
    assert "".join(text for _, text in calls) == own.replace("/f1", "/f2")
    assert calls[:2] == [(env.file, "\n!lincomb.a!\n"), (env.file, "type = lincomb\n")]


def test_arguments(env):
    for name, args, expected, value in [
        ("file", (None, "d", {}, {}), "str", None),
        ("data_dir", ("m", b"d", {}, {}), "str", b"d"),
        ("contr", ("m", "d", None, {}), "dict", None),
        ("lincomb", ("m", "d", {}, [("a", [])]), "dict", [("a", [])]),
    ]:
        with pytest.raises(TypeError) as e:
            sections.omba_lincomb_section(*args)
        assert str(e.value) == wrong_type(name, expected, type(value).__name__)
    sections.omba_lincomb_section(
        lincomb={"a": []}, contr={}, data_dir=env.data_dir, file=env.file
    )
    assert_model_text(env.model, lines_of("lincomb.a", 1, 0))


# ---- the reader against the writer, over generated combinations -----------------

PROPERTY = settings(
    max_examples=60,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture],
)

_names = st.text(st.characters(blacklist_categories=("Cs",)), max_size=6)
_pairs = st.integers(1, 5).flatmap(
    lambda n: st.tuples(
        st.lists(st.integers(1, 2**31 - 1), min_size=n, max_size=n),
        st.lists(st.floats(allow_nan=False, width=64), min_size=n, max_size=n),
    )
)
_combination = st.lists(st.tuples(_names, _pairs), max_size=4)
_combinations = st.dictionaries(
    st.text(
        st.characters(blacklist_characters="\r\n!", blacklist_categories=("Cs",)),
        min_size=1,
        max_size=5,
    ),
    _combination,
    max_size=5,
)


@PROPERTY
@given(combos=_combinations)
def test_records_read_back_at_their_offsets(tmp_path_factory, combos):
    env = SectionEnv(tmp_path_factory.mktemp("lc"))
    lincomb(
        env,
        {
            nm: [{v: {"idx": i, "weight": w}} for v, (i, w) in lc]
            for nm, lc in combos.items()
        },
    )
    (name,) = env.data_files()
    records = read_lincomb_file(env.data / name)
    assert [entries for _, entries in records] == [
        [Entry(v, i, w) for v, (i, w) in lc] for lc in combos.values()
    ]
    if combos:
        parsed = read_model_file(env.model).sections
        assert [int(dict(keys)["file.offset"]) for _, keys in parsed] == [
            o for o, _ in records
        ]


def test_data_name_with_a_line_break_is_refused_before_anything_is_written(
    env, monkeypatch
):
    name = str(env.tmp / "x\ny")
    monkeypatch.setattr(sections, "omba_tempfile", lambda tmpdir=None, suffix="": name)
    with pytest.raises(ValueError) as e:
        lincomb(env, {"a": [{"v": {"weight": 1.0}}]})
    assert str(e.value) == line_break("value", name)
    assert sorted(p.name for p in env.tmp.iterdir()) == []
