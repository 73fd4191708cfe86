"""The raw result file readers, and the readers of result files whose
content states a count, against reference readers written from the file
layouts, on random and mutated files and read sequences."""

import contextlib
import io
import math
import shutil
import struct

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

from helpers import references as ref
from helpers import result_references as ref_results
from helpers.properties import (
    assert_same_outcome,
    block_vectors,
    edge_counts,
    edge_int32s,
    float64_bytes,
    float64s,
    mutated,
    outcome,
    same_result,
)
from helpers.results_dir import (
    effect_dir,
    fed_fifo,
    hyperparameter_dir,
    misc_dir,
    write_bytes,
    write_links,
)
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


def _placed(scratch, data, place):
    """The path of `data` as a file, or as a FIFO fed it (None: nothing)."""
    if place == "file" or data is None:
        return contextlib.nullcontext(_at(scratch, data))
    return fed_fifo(str(scratch / "p"), data)


def _fresh(scratch):
    """An empty folder in the scratch folder."""
    folder = scratch / "d"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    return folder


# ---- path readers ----------------------------------------------------------------

_TEXT_PIECES = [
    b"\r",
    b"\n",
    b"\r\n",
    b"\xff",
    b"\xe2\x82",
    "\u20ac".encode(),
    b"ab",
    b" ",
    b"\t",
    b"\x00",
    b"\x0c",
    "\u2028".encode(),
    b"\xef\xbb\xbf",
]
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
    header = draw(edge_int32s(len(values)))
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


@pytest.mark.parametrize("place", ["file", "fifo"])
@given(data=st.none() | binary_files)
def test_read_float64_auto(scratch, data, place):
    with _placed(scratch, data, place) as path:
        got = outcome(collect._read_float64_auto, path)
    _same_auto(got, outcome(ref.read_float64_auto, data))


_TOKENS = [
    "1",
    "-2.5",
    "+3",
    "1e3",
    "1E-300",
    "inf",
    "-Infinity",
    "nan",
    "-NaN",
    "1_000",
    "0x10",
    "1,2",
    "\u0663",
    ".5",
    "5.",
    "abc",
    "--1",
    "1e",
    "\u00e9",
    # Decimal digits float() takes, spelt in UTF-8 with three and four bytes
    # (lead bytes E0, E1, EF, F0), and blanks of three bytes.
    "\u0966",
    "\u1810",
    "\uff11",
    "\U0001d7ce",
]
_BLANKS = [" ", "\t", "\n", "\r\n", "\x0b", "\x0c", "\u00a0", "  ", "\u2003", "\u3000"]


@st.composite
def numeric_texts(draw):
    parts = []
    for _ in range(draw(st.integers(0, 8))):
        parts += [draw(st.sampled_from(_BLANKS)), draw(st.sampled_from(_TOKENS))]
    return "".join(parts + [draw(st.sampled_from(_BLANKS))]).encode()


@pytest.mark.parametrize("place", ["file", "fifo"])
@given(data=st.none() | numeric_texts().flatmap(mutated) | binary_files)
def test_read_numeric_text_or_binary(scratch, data, place):
    with _placed(scratch, data, place) as path:
        got = outcome(collect._read_numeric_text_or_binary, path)
    _same_auto(got, outcome(ref.read_numeric_text_or_binary, data))


# ---- stream readers ----------------------------------------------------------------

# Sizes around the reads that go straight to the file object (64 KiB) and
# beyond what any file holds.
_SIZES = st.one_of(
    st.integers(-2, 20), st.sampled_from([2**16, 2**16 + 1, 2**17 + 3, 2**31, 2**70])
)
_OPENERS = {
    "bytesio": io.BytesIO,
    "buffered": lambda path: open(path, "rb"),
    "unbuffered": lambda path: open(path, "rb", buffering=0),
}


@given(
    size=st.sampled_from([0, 3, 11, 2**16 + 5, 2**17 + 17]),
    seed=st.integers(0, 2**32 - 1),
    opener=st.sampled_from(sorted(_OPENERS)),
    reads=st.lists(
        st.tuples(st.sampled_from(["bytes", "int32s", "float64s"]), _SIZES),
        min_size=1,
        max_size=5,
    ),
)
def test_stream_readers(scratch, size, seed, opener, reads):
    data = np.random.default_rng(seed).bytes(size)
    path = _at(scratch, data)
    f = _OPENERS[opener](data if opener == "bytesio" else path)
    pos = 0
    with f:
        for kind, n in reads:
            width, dtype = {
                "bytes": (1, None),
                "int32s": (4, "<i4"),
                "float64s": (8, "<f8"),
            }[kind]
            got = outcome(getattr(collect, f"_read_{kind}"), f, n)
            if dtype is not None and n <= 0:  # nothing is read
                assert (
                    got[0] == "ok"
                    and got[1].dtype == np.dtype(dtype)
                    and got[1].size == 0
                )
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


# ---- files whose content states a count ------------------------------------------
#
# Counts at the edges where readers broke (see `edge_counts`), in files of a
# few records that are cut short or given a number more at random.

_POSITIONS = st.sampled_from([0.0, 1.0, 2.0, 3.0, -0.0, 0.5, 4.0, -1.0, math.nan])


def _file_of(draw, values):
    """Bytes of `values`: perhaps one fewer or one more, plain or counted."""
    values = list(values)
    change = draw(st.sampled_from(["none"] * 4 + ["cut", "extra"]))
    if change == "cut" and values:
        values.pop()
    elif change == "extra":
        values.append(draw(float64s))
    data = float64_bytes(values)
    if values and draw(st.booleans()):
        data = struct.pack("<i", len(values)) + data
    return data


@st.composite
def indexed_files(draw, width):
    """A cpo, pit or failure file (width 2) or a po file (width 3)."""
    k = draw(st.integers(0, 4))
    values = [draw(edge_counts(k))]
    for _ in range(k):
        values += [draw(_POSITIONS)] + draw(
            st.lists(float64s, min_size=width - 1, max_size=width - 1)
        )
    return _file_of(draw, values)


@st.composite
def gcpo_files(draw):
    n = draw(st.integers(0, 3))
    values = [draw(edge_counts(n))] + draw(
        st.lists(float64s, min_size=4 * n, max_size=4 * n)
    )
    for _ in range(draw(st.integers(0, 3))):
        m = draw(st.integers(0, 2))
        values += [draw(edge_counts(m))] + [draw(_POSITIONS) for _ in range(m)]
        values += draw(st.lists(float64s, min_size=m, max_size=m))
    return _file_of(draw, values)


@st.composite
def dimension_files(draw, square):
    """n, then n * n (`square`) or n values."""
    k = draw(st.integers(0, 3))
    count = k * k if square else k
    return _file_of(
        draw,
        [draw(edge_counts(k))]
        + draw(st.lists(float64s, min_size=count, max_size=count)),
    )


@st.composite
def counted_int32_files(draw, *parts):
    """int32 counts, one for each (items, item size in bytes) of `parts`,
    then the items' bytes, perhaps cut or with a trailing byte."""
    counts = [draw(edge_int32s(items)) for items, _ in parts]
    body = draw(
        st.binary(
            min_size=sum(i * w for i, w in parts), max_size=sum(i * w for i, w in parts)
        )
    )
    data = struct.pack(f"<{len(counts)}i", *counts) + body
    if draw(st.integers(0, 3)) == 0:
        data = data[: draw(st.integers(0, len(data)))]
    return data + draw(st.binary(max_size=1))


def _opt_trace_files():
    return st.tuples(st.integers(0, 2), st.integers(0, 3)).flatmap(
        lambda d: counted_int32_files((d[0], 0), (d[1], 12 + 8 * d[0]))
    )


def _link_files():
    return st.integers(0, 3).flatmap(lambda k: counted_int32_files((k, 8)))


@given(
    files=st.none()
    | st.fixed_dictionaries(
        {}, optional={f"{name}.dat": indexed_files(2) for name in ref_results.CPO_KEYS}
    )
)
def test_cpo_files(scratch, files):
    folder = _fresh(scratch)
    if files is not None:
        for name, data in files.items():
            write_bytes(folder / "cpo" / name, data)
        (folder / "cpo").mkdir(exist_ok=True)
    assert_same_outcome(
        outcome(collect._collect_cpo, str(folder)),
        outcome(ref_results.collect_cpo, files),
        same_result,
    )


@given(data=indexed_files(3))
def test_po_and_waic_files(scratch, data):
    folder = _fresh(scratch)
    write_bytes(folder / "po" / "po.dat", data)
    for read, reference in (
        (collect._collect_po, ref_results.collect_po),
        (collect._collect_waic_from_po, ref_results.collect_waic),
    ):
        assert_same_outcome(
            outcome(read, str(folder)), outcome(reference, data), same_result
        )


@given(data=gcpo_files())
def test_gcpo_files(scratch, data):
    folder = _fresh(scratch)
    write_bytes(folder / "gcpo" / "gcpo.dat", data)
    assert_same_outcome(
        outcome(collect._collect_gcpo, str(folder)),
        outcome(ref_results.collect_gcpo, data),
        same_result,
    )


@given(
    cov=st.none() | dimension_files(True),
    vectors=st.none() | dimension_files(True),
    values=st.none() | dimension_files(False),
    trace=st.none() | _opt_trace_files(),
    link=st.none() | _link_files(),
)
def test_misc_counted_files(scratch, cov, vectors, values, trace, link):
    folder = _fresh(scratch)
    files = {
        "covmat-hyper-internal.dat": cov,
        "covmat-eigenvectors.dat": vectors,
        "covmat-eigenvalues.dat": values,
        "opt-trace.dat": trace,
    }
    misc_dir(folder, raw={name: d for name, d in files.items() if d is not None})
    write_links(folder, ["identity"], link)
    want_cov = ref_results.after_dimension(cov, True)
    # Variances of 0, NaN or infinite spread NaN through the products, and
    # huge ones overflow them.
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        got = collect._collect_misc(str(folder))
        want_cor = None if want_cov is None else ref_results.correlation(want_cov)
    same_result(got["cov.intern"], want_cov)
    same_result(got["cor.intern"], want_cor)
    same_result(
        got["cov.intern.eigenvectors"], ref_results.after_dimension(vectors, True)
    )
    same_result(
        got["cov.intern.eigenvalues"], ref_results.after_dimension(values, False)
    )
    same_result(got["opt.trace"], ref_results.read_opt_trace(trace))
    want_link = ref_results.read_link(link)
    assert ("family" in got) is (want_link is not None)
    same_result(got.get("family"), want_link)


@st.composite
def size_files(draw):
    """The five values n, N, Ntotal, ngroup, nrep (or one fewer or more)."""
    return _file_of(draw, draw(st.lists(edge_counts(2), min_size=5, max_size=5)))


@given(data=st.none() | size_files())
def test_size_files(scratch, data):
    folder = _fresh(scratch)
    if data is not None:
        write_bytes(folder / "size.dat", data)
    same_result(collect._collect_size(str(folder)), ref_results.collect_size(data))


_LEVELS = st.sampled_from([0.025, 0.5, 0.975, 0.1234567, 0.12345671, -1.0, math.nan])
_ZEROS = st.sampled_from([0.0, -0.0, 5e-324, 1e-13, 1e-11, 0.5])


@st.composite
def level_files(draw):
    """A hyperparameter's quantiles or cdf file: a value near 0 (the engine's
    layout) or not, a count, then the (level, value) pairs."""
    k = draw(st.integers(0, 3))
    values = [draw(_ZEROS), draw(edge_counts(k))]
    for _ in range(k):
        values += [draw(_LEVELS), draw(float64s)]
    return _file_of(draw, values)


@st.composite
def mode_files(draw):
    return _file_of(
        draw, [draw(_ZEROS), draw(edge_counts(1)), draw(float64s), draw(float64s)]
    )


@given(
    summary=st.none() | st.lists(float64s, max_size=4).map(float64_bytes),
    quantiles=st.none() | level_files(),
    mode=st.none() | mode_files(),
    cdf=st.none() | level_files(),
)
def test_hyperparameter_files(scratch, summary, quantiles, mode, cdf):
    folder = _fresh(scratch)
    files = {
        "summary.dat": summary,
        "quantiles.dat": quantiles,
        "mode.dat": mode,
        "cdf.dat": cdf,
    }
    hyperparameter_dir(
        folder,
        "hyperparameter 1",
        tag="h",
        raw={name: d for name, d in files.items() if d is not None},
    )
    table = collect._collect_hyperpar(str(folder))["internal.summary.hyperpar"]
    want = ref_results.hyperparameter_row(summary, quantiles, mode, cdf)
    assert sorted(table.columns) == sorted(want)
    same_result({k: float(table[k].iloc[0]) for k in want}, want)


_N_LINES = st.one_of(
    edge_counts(3).map(repr),
    st.sampled_from(
        ["3", " 2.9 ", "x", "", "1e15", "-2", str(ref_results.MAX_FILL // 3)]
    ),
)


@given(line=st.none() | _N_LINES)
def test_rows_of_a_block_without_summary(scratch, line):
    folder = _fresh(scratch)
    effect_dir(folder, "lincomb.all", n=line)
    got = collect._collect_lincomb(str(folder), False)["summary.lincomb"]
    assert got.shape == (ref_results.nan_rows(line), 3)


@given(vec=block_vectors(), n_rows=st.integers(-1, 4))
def test_block_readers(scratch, vec, n_rows):
    data = float64_bytes(vec)
    path = _at(scratch, data)
    for read, mode in (
        (collect._read_quantcdf_block, False),
        (collect._read_mode_block, True),
    ):
        assert_same_outcome(
            outcome(read, path, n_rows),
            outcome(ref_results.read_level_block, data, n_rows, mode),
            same_result,
        )


@st.composite
def counted_pair_vectors(draw):
    """Records of collect's vector lists: a count, then pairs (as many,
    one more or one fewer), as a float64 array, a strided or reversed view
    of one, or float32 values."""
    vec = []
    for _ in range(draw(st.integers(0, 4))):
        k = draw(st.integers(0, 3))
        vec.append(draw(edge_counts(k)))
        vec += draw(st.lists(float64s, min_size=2 * k, max_size=2 * k))
    if vec and draw(st.booleans()):
        vec = vec[: draw(st.integers(0, len(vec)))]
    form = draw(st.sampled_from(["plain", "strided", "reversed", "float32"]))
    with np.errstate(over="ignore"):  # large counts become infinite float32
        arr = np.array(vec, dtype=np.float32 if form == "float32" else np.float64)
    if form == "strided":
        arr = np.repeat(arr, 2)[::2]
    elif form == "reversed":
        arr = np.ascontiguousarray(arr[::-1])[::-1]
    return arr


@given(vec=counted_pair_vectors())
def test_interpret_vector_list(vec):
    assert_same_outcome(
        outcome(collect._interpret_vector_list, vec),
        outcome(ref_results.interpret_counted_pairs, vec),
        same_result,
    )


@given(
    text=st.binary(max_size=6).flatmap(
        lambda t: st.tuples(edge_int32s(len(t)), st.just(t), st.binary(max_size=3))
    )
)
def test_read_r_string(text):
    count, body, tail = text
    data = struct.pack("<i", count) + body + tail
    for cut in (len(data), 2):
        f = io.BytesIO(data[:cut])
        got = outcome(collect._read_r_string, f)
        want = outcome(ref_results.read_r_string, data[:cut])
        if want[0] == "ok":
            assert got == ("ok", want[1][0]) and f.tell() == want[1][1]
        else:
            assert got == want
