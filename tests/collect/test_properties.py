"""The raw result file readers against reference readers written from the
file layouts, on random and mutated files and read sequences."""

import io
import struct

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

from helpers import references as ref
from helpers.properties import (
    assert_same_outcome, float64_bytes, float64s, mutated, outcome)
from travex import collect


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    return tmp_path_factory.mktemp("collect-properties")


def _at(scratch, data):
    """The path of a file holding `data`; None: a path where nothing is."""
    path = scratch / "f"
    path.unlink(missing_ok=True)
    if data is not None:
        path.write_bytes(data)
    return str(path)


# ---- path readers ----------------------------------------------------------------

_TEXT_PIECES = [b"\r", b"\n", b"\r\n", b"\xff", b"\xe2\x82", "\u20ac".encode(), b"ab", b" ",
                b"\t", b"\x00", b"\x0c", "\u2028".encode(), b"\xef\xbb\xbf"]
text_files = st.one_of(
    st.lists(st.sampled_from(_TEXT_PIECES), max_size=30).map(b"".join),
    st.binary(max_size=40),
)


@given(data=st.none() | text_files)
def test_read_lines(scratch, data):
    got = outcome(collect._read_lines, _at(scratch, data))
    assert got == outcome(ref.read_lines, data)


@st.composite
def counted_files(draw):
    """A counted vector file whose header is right, off by a little, or wild."""
    values = draw(st.lists(float64s, min_size=1, max_size=6))
    header = draw(st.sampled_from([0, 1, -1, 2**31 - 1, -(2**31)]).map(
        lambda d: len(values) + d if abs(d) <= 1 else d))
    return struct.pack("<i", header) + float64_bytes(values)


binary_files = st.one_of(
    st.binary(max_size=48),
    st.lists(float64s, max_size=8).map(float64_bytes),
    counted_files(),
).flatmap(mutated)


def _same_auto(got, want):
    assert_same_outcome(got, want)
    if want[0] == "ok" and want[1] is not None and want[1].size:
        # Binary values are read-only views of the bytes read; text is parsed
        # into a new array.
        assert got[1].flags.writeable == want[1].flags.writeable


@given(data=st.none() | binary_files)
def test_read_float64_auto(scratch, data):
    _same_auto(outcome(collect._read_float64_auto, _at(scratch, data)),
               outcome(ref.read_float64_auto, data))


_TOKENS = ["1", "-2.5", "+3", "1e3", "1E-300", "inf", "-Infinity", "nan", "-NaN", "1_000",
           "0x10", "1,2", "\u0663", ".5", "5.", "abc", "--1", "1e", "\u00e9"]
_BLANKS = [" ", "\t", "\n", "\r\n", "\x0b", "\x0c", "\u00a0", "  "]


@st.composite
def numeric_texts(draw):
    parts = []
    for _ in range(draw(st.integers(0, 8))):
        parts += [draw(st.sampled_from(_BLANKS)), draw(st.sampled_from(_TOKENS))]
    return "".join(parts + [draw(st.sampled_from(_BLANKS))]).encode()


@given(data=st.none() | numeric_texts().flatmap(mutated) | binary_files)
def test_read_numeric_text_or_binary(scratch, data):
    _same_auto(outcome(collect._read_numeric_text_or_binary, _at(scratch, data)),
               outcome(ref.read_numeric_text_or_binary, data))


# ---- stream readers ----------------------------------------------------------------

# Sizes around the reads that go straight to the file object (64 KiB) and
# beyond what any file holds.
_SIZES = st.one_of(st.integers(-2, 20), st.sampled_from([2**16, 2**16 + 1, 2**17 + 3,
                                                         2**31, 2**70]))
_OPENERS = {
    "bytesio": io.BytesIO,
    "buffered": lambda path: open(path, "rb"),
    "unbuffered": lambda path: open(path, "rb", buffering=0),
}


@given(
    size=st.sampled_from([0, 3, 11, 2**16 + 5, 2**17 + 17]),
    seed=st.integers(0, 2**32 - 1),
    opener=st.sampled_from(sorted(_OPENERS)),
    reads=st.lists(st.tuples(st.sampled_from(["bytes", "int32s", "float64s"]), _SIZES),
                   min_size=1, max_size=5),
)
def test_stream_readers(scratch, size, seed, opener, reads):
    data = np.random.default_rng(seed).bytes(size)
    path = _at(scratch, data)
    f = _OPENERS[opener](data if opener == "bytesio" else path)
    pos = 0
    with f:
        for kind, n in reads:
            width, dtype = {"bytes": (1, None), "int32s": (4, "<i4"), "float64s": (8, "<f8")}[kind]
            got = outcome(getattr(collect, f"_read_{kind}"), f, n)
            if dtype is not None and n <= 0:  # nothing is read
                assert got[0] == "ok" and got[1].dtype == np.dtype(dtype) and got[1].size == 0
                assert f.tell() == pos
                continue
            if n < -1 and opener == "buffered":
                # A buffered file refuses such a count itself; its error passes.
                assert got == (ValueError, "read length must be non-negative or -1")
                assert f.tell() == pos
                continue
            want = data[pos:] if n < 0 else data[pos : pos + width * n]
            pos += len(want)
            if n < 0 or len(want) < width * n:
                assert got == (EOFError, "Unexpected EOF")
            elif dtype is None:
                assert got == ("ok", want)
            else:
                assert got[0] == "ok"
                np.testing.assert_array_equal(got[1], np.frombuffer(want, dtype))
                assert got[1].dtype == np.dtype(dtype)
            assert f.tell() == pos
