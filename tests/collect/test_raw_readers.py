"""Raw result file readers: text lines, exact byte runs, int32/float64 arrays,
plain and counted vector files, numeric text."""

import io
import math
import os
import struct
import textwrap

import numpy as np
import pytest

from helpers.results_dir import write_bytes, write_counted, write_float64s, write_text
from helpers.subproc import proc_file, run_python
from travex import collect


def _f64(*values):
    return struct.pack(f"<{len(values)}d", *values)


def _assert_view_of_bytes(arr, dtype):
    """Values are shared with the bytes read and cannot be written."""
    assert arr.dtype == np.dtype(dtype) and arr.ndim == 1
    assert isinstance(arr.base, bytes) and arr.flags.writeable is False
    with pytest.raises(ValueError) as info:
        arr[0] = 0
    assert str(info.value) == "assignment destination is read-only"


def _assert_new_empty(arr, dtype):
    assert arr.dtype == np.dtype(dtype) and arr.shape == (0,)
    assert arr.flags.writeable is True and arr.base is None


# ---- _read_lines ---------------------------------------------------------------


@pytest.mark.parametrize(
    "data, lines",
    [
        pytest.param(b"a\r\nb\rc", ["a", "b", "c"], id="crlf-cr-unended"),
        pytest.param(b"one\n\n", ["one", ""], id="empty-last-line"),
        pytest.param(b"a\r\r\nb\n\r", ["a", "", "b", ""], id="cr-before-crlf"),
        pytest.param(b"", [], id="empty-file"),
        pytest.param(b"\xff\n", ["\ufffd"], id="bad-byte-replaced"),
        pytest.param(b"\xe2\x82\rx", ["\ufffd", "x"], id="cut-sequence-before-cr"),
        pytest.param(b"\xef\xbb\xbfTAG\n", ["\ufeffTAG"], id="bom-kept"),
        pytest.param(
            b" a\t\x0cb\xe2\x80\xa8c \n", [" a\t\x0cb\u2028c "], id="only-cr-lf-split"
        ),
        pytest.param("\u00e9t\u00e9\n".encode(), ["\u00e9t\u00e9"], id="utf8"),
    ],
)
def test_read_lines(tmp_path, data, lines):
    path = write_bytes(tmp_path / "f.txt", data)
    assert collect._read_lines(str(path)) == lines


def test_read_lines_agrees_with_text_mode_reading(tmp_path):
    rng = np.random.default_rng(7)
    pieces = [
        b"\r",
        b"\n",
        b"\r\n",
        b"\xff",
        b"\xe2\x82",
        "\u20ac".encode(),
        b"ab",
        b" ",
    ]
    data = b"".join(pieces[i] for i in rng.integers(0, len(pieces), 4000))
    path = write_bytes(tmp_path / "mixed", data)
    with open(path, encoding="utf-8", errors="replace") as f:
        expected = [line.rstrip("\n") for line in f]
    assert collect._read_lines(str(path)) == expected


def test_read_lines_of_a_file_reporting_no_size():
    # /proc and /sys files report a size of 0 while holding content.
    with proc_file(b"one\r\ntwo\rthree") as path:
        assert collect._read_lines(path) == ["A=one", "two", "three\x00"]


# ---- _read_bytes, _read_int32s, _read_float64s ---------------------------------


def _eof(call):
    with pytest.raises(EOFError) as e:
        call()
    assert str(e.value) == "Unexpected EOF"


def test_read_bytes_exact_runs(tmp_path):
    path = write_bytes(tmp_path / "b", b"abcdefg")
    with open(path, "rb") as f:
        assert collect._read_bytes(f, 4) == b"abcd"
        _eof(lambda: collect._read_bytes(f, 4))
        assert f.tell() == 7  # the short read consumed what was there
        assert collect._read_bytes(f, 0) == b""
        f.seek(0)
        _eof(lambda: collect._read_bytes(f, -1))


def test_read_bytes_from_a_text_file(tmp_path):
    path = write_text(tmp_path / "t", "abcd")
    with open(path) as f, pytest.raises(TypeError) as e:
        collect._read_bytes(f, 4)
    assert str(e.value) == "Expected bytes, got str"


class _Recorder(io.BytesIO):
    """A byte stream that remembers the sizes asked of it."""

    def __init__(self, data):
        super().__init__(data)
        self.asked = []

    def read(self, n=-1):
        self.asked.append(n)
        return super().read(n)


@pytest.mark.parametrize("count", [10**6, 2**31 - 1, 2**40, 2**70])
def test_counts_beyond_the_data_never_allocate_them(tmp_path, count):
    data = bytes(range(256)) * 1000
    stream = _Recorder(data)
    _eof(lambda: collect._read_bytes(stream, count))
    assert max(stream.asked) <= 2 * len(data)
    path = write_bytes(tmp_path / "short", data)
    with open(path, "rb") as f:
        _eof(lambda: collect._read_float64s(f, count))
        assert f.tell() == len(data)


@pytest.mark.parametrize("opener", ["file", "stream"])
def test_large_reads_that_fit_are_exact(tmp_path, opener):
    data = bytes(range(256)) * 4096
    path = write_bytes(tmp_path / "big", data)
    f = open(path, "rb") if opener == "file" else io.BytesIO(data)
    with f:
        f.read(3)
        assert collect._read_bytes(f, len(data) - 3) == data[3:]


@pytest.mark.parametrize("name", ["read", "readinto"])
def test_an_in_memory_file_with_its_own_read_methods_is_asked_through_read(name):
    # A read set on the instance is asked, as any file's read is; a readinto
    # set on it is not handed the result's storage.
    data = bytes(range(256)) * 1024
    f = io.BytesIO(data)
    calls = []
    own = getattr(f, name)

    def spy(*args):
        calls.append(name)
        return own(*args)

    setattr(f, name, spy)
    assert collect._read_bytes(f, len(data)) == data
    assert bool(calls) == (name == "read")


@pytest.mark.parametrize("claimed", [10**6, 2**17 + 1])
def test_replaced_readinto_cannot_claim_more_than_it_was_given(tmp_path, claimed):
    # A count past the buffer would grow the result over bytes never read.
    path = write_bytes(tmp_path / "big", bytes(2**17))
    with open(path, "rb", buffering=0) as f:
        f.readinto = lambda view: claimed
        with pytest.raises(OSError) as e:
            collect._read_bytes(f, 2**17)
    assert str(e.value) == (
        f"raw readinto() returned invalid length {claimed} "
        f"(should have been between 0 and {2**17})"
    )


WIDTHS = [
    pytest.param(collect._read_int32s, 4, "<i4", id="int32"),
    pytest.param(collect._read_float64s, 8, "<f8", id="float64"),
]


@pytest.mark.parametrize("reader, width, dtype", WIDTHS)
@pytest.mark.parametrize("count", [0, -3])
def test_no_count_reads_nothing(reader, width, dtype, count):
    f = io.BytesIO(b"\x01" * 16)
    _assert_new_empty(reader(f, count), dtype)
    assert f.tell() == 0


@pytest.mark.parametrize("reader, width, dtype", WIDTHS)
def test_values_are_read_only_views(reader, width, dtype):
    data = np.array([1, -1, 7], dtype=dtype).tobytes() + b"\x00"
    f = io.BytesIO(data)
    arr = reader(f, 2.9)  # an int parameter: converted as int() does
    assert arr.tolist() == [1, -1]
    _assert_view_of_bytes(arr, dtype)
    assert f.tell() == 2 * width
    _eof(lambda: reader(f, 2))


def test_int32s_little_endian():
    f = io.BytesIO(bytes([1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF]))
    assert collect._read_int32s(f, 2).tolist() == [1, -1]


def test_stream_readers_go_through_read_bytes(monkeypatch):
    asked = []

    def fake(f, nbytes):
        asked.append(nbytes)
        return b"\x00" * nbytes

    monkeypatch.setattr(collect, "_read_bytes", fake)
    assert collect._read_float64s(None, 3).tolist() == [0.0, 0.0, 0.0]
    assert collect._read_int32s(None, 2).tolist() == [0, 0]
    assert asked == [24, 8]


# ---- _read_float64_auto ----------------------------------------------------------


def _by_content(table):
    """Cases (id, file content, expected values or None, "view" or "new")."""
    return pytest.mark.parametrize(
        "data, expected, form", [pytest.param(d, e, f, id=i) for i, d, e, f in table]
    )


def _check_values(arr, expected, form):
    if expected is None:
        assert arr is None
        return
    np.testing.assert_array_equal(arr, expected)
    signs = [math.copysign(1, v) for v in arr if not math.isnan(v)]
    assert signs == [math.copysign(1, v) for v in expected if not math.isnan(v)]
    if form == "view":
        _assert_view_of_bytes(arr, "<f8")
    else:
        assert arr.dtype == np.float64 and arr.ndim == 1
        assert arr.flags.writeable is True and arr.base is None


AUTO_CASES = [
    ("zero-bytes", b"", [], "new"),
    ("one-value", _f64(2.5), [2.5], "view"),
    *[(f"{n}-bytes", b"\x01" * n, None, None) for n in (1, 4, 7, 9, 11)],
    ("counted-one", struct.pack("<i", 1) + _f64(-3.25), [-3.25], "view"),
    ("counted-header-wrong", struct.pack("<i", 2) + _f64(-3.25), None, None),
    ("counted-header-negative", struct.pack("<i", -1) + _f64(-3.25), None, None),
    ("counted-header-zero", struct.pack("<i", 0) + _f64(-3.25), None, None),
    ("counted-header-huge", struct.pack("<i", 2**31 - 1) + _f64(-3.25), None, None),
    (
        "counted-two",
        struct.pack("<i", 2) + _f64(1.0, math.inf),
        [1.0, math.inf],
        "view",
    ),
    (
        "sixteen-bytes-header-one",
        struct.pack("<ii", 1, 0) + _f64(4.0),
        np.frombuffer(struct.pack("<ii", 1, 0) + _f64(4.0), "<f8").tolist(),
        "view",
    ),
    ("8k-plus-4-not-counted", struct.pack("<i", 5) + _f64(1.0, 2.0, 3.0), None, None),
    ("plain-three", _f64(1.0, -0.0, 1e300), [1.0, -0.0, 1e300], "view"),
]


@_by_content(AUTO_CASES)
def test_read_float64_auto(tmp_path, data, expected, form):
    path = write_bytes(tmp_path / "v.dat", data)
    _check_values(collect._read_float64_auto(str(path)), expected, form)


def test_counted_read_failure_falls_back_to_the_plain_form(tmp_path, monkeypatch):
    counted = write_counted(tmp_path / "c.dat", [1.0, 2.0])
    plain = write_float64s(tmp_path / "p.dat", [1.0, 2.0])

    def failing(f, count):
        raise OSError("disk gone")

    monkeypatch.setattr(collect, "_read_float64s", failing)
    assert collect._read_float64_auto(str(counted)) is None  # 20 bytes: no plain form
    assert collect._read_float64_auto(str(plain)).tolist() == [1.0, 2.0]


@pytest.mark.skipif(
    os.environ.get("TRAVEX_LARGE_FILE_TESTS") != "1",
    reason="reads 2 GiB twice; set TRAVEX_LARGE_FILE_TESTS=1",
)
def test_files_beyond_one_read_call_are_read_whole(tmp_path):
    # One read(2) stops short of 2 GiB; the readers must go on to the end.
    size = 2**31 + 16
    path = tmp_path / "big.dat"
    with open(path, "wb") as f:
        f.seek(size - 8)
        f.write(_f64(7.5))
    arr = collect._read_float64_auto(str(path))
    assert arr.size == size // 8 and arr[-1] == 7.5
    del arr
    with open(path, "rb", buffering=0) as f:
        arr = collect._read_float64s(f, size // 8)
    assert arr.size == size // 8 and arr[-1] == 7.5


# ---- _read_numeric_text_or_binary ------------------------------------------------

NUMERIC_CASES = [
    ("text", b" 1 2.5\n -inf nan \n", [1.0, 2.5, -math.inf, math.nan], "new"),
    (
        "float-forms",
        b"1_000\t+2\r\n1e3 Infinity -NaN",
        [1000.0, 2.0, 1000.0, math.inf, math.nan],
        "new",
    ),
    ("unicode-digits", "\u0663 \u00a0 4".encode(), [3.0, 4.0], "new"),
    ("refused-token", b"1,2", None, None),  # three bytes: no binary form either
    (
        "refused-token-binary-size",
        b"1.0 abc\n",
        np.frombuffer(b"1.0 abc\n", "<f8").tolist(),
        "view",
    ),
    ("empty", b"", [], "new"),
    ("one-line-feed", b"\n", [], "new"),
    ("eight-blanks", b" " * 8, [], "new"),
    ("binary-not-utf8", _f64(1.5, -2.0), [1.5, -2.0], "view"),
    ("counted-binary", struct.pack("<i", 1) + _f64(1.5), [1.5], "view"),
]


@_by_content(NUMERIC_CASES)
def test_read_numeric_text_or_binary(tmp_path, data, expected, form):
    path = write_bytes(tmp_path / "n", data)
    _check_values(collect._read_numeric_text_or_binary(str(path)), expected, form)


@pytest.mark.parametrize(
    "reader", ["_read_lines", "_read_float64_auto", "_read_numeric_text_or_binary"]
)
def test_path_readers_missing_and_unopenable(tmp_path, reader):
    read = getattr(collect, reader)
    assert read(str(tmp_path / "nothing")) is None
    with pytest.raises(IsADirectoryError) as e:
        read(str(tmp_path))
    assert str(e.value) == f"[Errno 21] Is a directory: {str(tmp_path)!r}"


# ---- the views a file's readinto is given -----------------------------------------

# Ways user code can keep memory that a readinto is given, as Python
# expressions of `view`.
KEEPS = {
    "slice": "view[:]",
    "memoryview": "memoryview(view)",
    "cast": 'view.cast("B")',
    "exporter": "view.obj",
    "pickle-buffer": "pickle.PickleBuffer(view)",
    "frombuffer": "np.frombuffer(view, dtype=np.uint8)",
}

# Reads of one large file whose readinto keeps each view it is given:
# `result` is what the reader returned, `as_bytes` its content.
READS = {
    "_read_bytes": """
        f = open(path, "rb", buffering=0)
        f.readinto = keeping(f.readinto)
        result = collect._read_bytes(f, len(data))
        as_bytes = bytes
    """,
    "_read_float64s": """
        f = open(path, "rb", buffering=0)
        f.readinto = keeping(f.readinto)
        result = collect._read_float64s(f, len(data) // 8)
        as_bytes = np.ndarray.tobytes
    """,
    # io.open wrapped, as a tracer wraps it: the vector file reader is given
    # a file whose readinto is the wrapper's.
    "_read_float64_auto": """
        def traced_open(*args, **kwargs):
            f = real_open(*args, **kwargs)
            f.readinto = keeping(f.readinto)
            return f

        real_open = io.open
        io.open = traced_open
        result = collect._read_float64_auto(path)
        io.open = real_open
        as_bytes = np.ndarray.tobytes
    """,
}

_KEEPING_CHILD = """
import gc, io, pickle
import numpy as np
from travex import collect

path = {path!r}
data = open(path, "rb").read()
kept = []

def keeping(readinto):
    def keep(view):
        kept.append({keep})
        return readinto(view)
    return keep

{read}
assert kept and as_bytes(result) == data
writers = [memoryview(k).cast("B") for k in kept]
for w in writers:
    w[:] = b"\\xff" * w.nbytes
print(as_bytes(result) == data)
del result
gc.collect()
junk = [bytearray(len(data)) for _ in range(8)]
for w in writers:
    w[:] = b"\\x5a" * w.nbytes
print(all(j == bytes(len(data)) for j in junk))
"""


@pytest.mark.parametrize("read", READS)
@pytest.mark.parametrize("keep", KEEPS)
def test_kept_views_cannot_change_the_result_or_outlive_it(tmp_path, read, keep):
    # Plain float64 values whose first int32 is no count of the rest.
    path = write_bytes(tmp_path / "big.dat", bytes(range(256)) * 4096)
    code = _KEEPING_CHILD.format(
        path=str(path), keep=KEEPS[keep], read=textwrap.dedent(READS[read])
    )
    # Printed: the result unchanged; then, with the result gone, writing
    # through what was kept has changed nothing else.
    assert run_python(code).stdout.split() == ["True", "True"]


def _file_over_raw(path, kind):
    if kind == "BufferedReader":
        return io.BufferedReader(io.FileIO(path, "rb"))
    return io.BufferedRandom(io.FileIO(path, "r+b"))


# A buffered file's readinto gives its raw stream a view of the memory it is
# given that owns nothing: one over a raw readinto of its own is read by its
# read(), never into our memory; over FileIO's own, into the bytes returned.
# The vector file reader too, given such a file by a replaced io.open.
@pytest.mark.parametrize("kind", ["BufferedReader", "BufferedRandom"])
@pytest.mark.parametrize("raw_readinto, read_calls", [("own", 1), ("type's", 0)])
@pytest.mark.parametrize("reader", ["_read_bytes", "_read_float64_auto"])
def test_buffered_files_give_our_memory_only_to_the_plain_raw_file(
    tmp_path, monkeypatch, kind, raw_readinto, read_calls, reader
):
    data = bytes(range(256)) * 4096
    path = write_bytes(tmp_path / "big", data)
    kept, reads = [], []
    with _file_over_raw(path, kind) as f:
        if raw_readinto == "own":
            raw = f.raw
            raw.readinto = lambda view: (
                kept.append(view[:]) or io.FileIO.readinto(raw, view)
            )
        f.read = lambda n=-1: reads.append(n) or type(f).read(f, n)
        if reader == "_read_bytes":
            assert collect._read_bytes(f, len(data)) == data
        else:
            monkeypatch.setattr(io, "open", lambda *args, **kwargs: f)
            got = collect._read_float64_auto(str(path))
            assert got.tobytes() == data
    # The vector file reader's 4-byte read of a count word aside.
    assert sum(n != 4 for n in reads) == read_calls
