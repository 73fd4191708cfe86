"""The binary module's start-up and its float64 vector file reader."""

import pathlib
import struct
import typing

import numpy as np
import pytest

from helpers.subproc import proc_file, run_python
from travex import binary

read = binary.omba_read_binary_file


def test_imported_names_and_constants():
    assert binary.Path is pathlib.Path
    assert binary.np is np
    assert binary._F8_LE == "<f8"
    for name in ("List", "Optional", "Sequence", "Tuple"):
        assert getattr(binary, name) is getattr(typing, name)


@pytest.mark.parametrize(
    "hide,expected",
    [
        pytest.param(("scipy",), "ok", id="without-scipy"),
        pytest.param(
            ("numpy",), "ImportError: No module named 'numpy'", id="without-numpy"
        ),
    ],
)
def test_import_with_libraries_hidden(hide, expected):
    proc = run_python(
        """
        try:
            from travex import binary
            assert binary.omba_interpret_vector([1, 1, 2, 3]).tolist() == [[2.0, 3.0]]
            print("ok")
        except ImportError as e:
            print(f"{type(e).__name__}: {e}")
        """,
        hide=hide,
    )
    assert proc.stdout.strip() == expected


def _f8(*values):
    return struct.pack(f"<{len(values)}d", *values)


# Bit patterns that must come through unchanged, NaN payloads included.
_ODD_BITS = [
    0x7FF8000000000001,
    0xFFF0000000000000,
    0x8000000000000000,
    0x0000000000000001,
]

READ_CASES = [
    pytest.param(b"", [], id="empty"),
    pytest.param(_f8(2.5), [2.5], id="one-value"),
    pytest.param(_f8(3.0, -1.0, 0.125), [3.0, -1.0, 0.125], id="three-values-in-order"),
    pytest.param(bytes.fromhex("000000000000f03f"), [1.0], id="little-endian-one"),
    pytest.param(
        struct.pack("<4Q", *_ODD_BITS),
        np.array(_ODD_BITS, dtype=np.uint64).view(np.float64),
        id="nan-inf-signed-zero",
    ),
]


@pytest.mark.parametrize("content,expected", READ_CASES)
def test_read_values(tmp_path, content, expected):
    path = tmp_path / "v.dat"
    path.write_bytes(content)
    out = read(path)
    expected = np.asarray(expected, dtype=np.float64)
    assert out.dtype == np.float64 and out.dtype.isnative
    assert out.shape == (len(content) // 8,)
    # Compare bits, so NaN payloads and the sign of zero count.
    assert out.view(np.uint64).tolist() == expected.view(np.uint64).tolist()


@pytest.mark.parametrize(
    "value, expected",
    [
        pytest.param(
            b"x" * 13, np.frombuffer(b"A=" + b"x" * 13 + b"\0", "<f8"), id="two-values"
        ),
        pytest.param(b"x" * 12, ValueError, id="not-a-multiple-of-8"),
    ],
)
def test_file_reporting_no_size_is_read_to_its_end(value, expected):
    # /proc and /sys files (and some network file systems) report a size of
    # 0 while holding content.
    with proc_file(value) as path:
        if expected is ValueError:
            with pytest.raises(
                ValueError, match="^buffer size must be a multiple of element size$"
            ):
                read(path)
            return
        out = read(path)
    assert out.view(np.uint64).tolist() == expected.view(np.uint64).tolist()
    assert out.flags.owndata and out.flags.writeable


def test_missing_file_and_dangling_link_give_none(tmp_path):
    assert read(tmp_path / "absent.dat") is None
    link = tmp_path / "dangling.dat"
    link.symlink_to(tmp_path / "nowhere.dat")
    assert read(link) is None
    assert read(str(link)) is None


def test_result_is_new_owning_writeable_array(tmp_path):
    path = tmp_path / "v.dat"
    path.write_bytes(_f8(1.0, 2.0, 3.0))
    first = read(path)
    assert first.flags.writeable and first.flags.owndata and first.flags.c_contiguous
    first[:] = -7.0
    assert read(path).tolist() == [1.0, 2.0, 3.0]
    assert path.read_bytes() == _f8(1.0, 2.0, 3.0)
    empty = tmp_path / "e.dat"
    empty.write_bytes(b"")
    assert read(empty).flags.writeable


class _PathLike:
    def __init__(self, p):
        self.p = p

    def __fspath__(self):
        return str(self.p)


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(str, id="str"),
        pytest.param(pathlib.Path, id="Path"),
        pytest.param(_PathLike, id="PathLike"),
    ],
)
def test_path_forms_read_the_same(tmp_path, make):
    path = tmp_path / "v.dat"
    values = np.random.default_rng(3).standard_normal(1001)
    path.write_bytes(values.astype("<f8").tobytes())
    np.testing.assert_array_equal(read(make(path)), values)
    np.testing.assert_array_equal(read(path=make(path)), values)


def _error_of(fn):
    with pytest.raises(Exception) as info:
        fn()
    return info.value


def test_length_not_multiple_of_eight_is_numpys_error(tmp_path):
    expected = _error_of(lambda: np.frombuffer(b"\0" * 12, dtype="<f8"))
    path = tmp_path / "v.dat"
    path.write_bytes(b"\0" * 12)
    with pytest.raises(ValueError) as info:
        read(path)
    assert str(info.value) == str(expected)


def test_directory_raises_the_error_of_reading_it(tmp_path):
    expected = _error_of(tmp_path.read_bytes)
    with pytest.raises(IsADirectoryError) as info:
        read(tmp_path)
    assert info.value.errno == expected.errno
    assert info.value.filename == expected.filename
    assert str(info.value) == str(expected)


@pytest.mark.parametrize(
    "bad",
    [
        pytest.param(3, id="int"),
        pytest.param(None, id="None"),
        pytest.param(b"v.dat", id="bytes"),
    ],
)
def test_path_refused_by_pathlib(bad):
    expected = _error_of(lambda: pathlib.Path(bad))
    with pytest.raises(type(expected)) as info:
        read(bad)
    assert str(info.value) == str(expected)


FIFO_CASES = [
    pytest.param(_f8(1.0, 2.0), "[1.0, 2.0]", id="two-values"),
    pytest.param(_f8(1.0) + b"\0" * 4, "ValueError", id="twelve-bytes"),
    pytest.param(b"", "[]", id="empty"),
]


@pytest.mark.parametrize("content,expected", FIFO_CASES)
def test_fifo_is_read_whole_while_a_thread_writes_it(tmp_path, content, expected):
    # A pipe reports no size and blocks until its writer comes: the reader must
    # wait without holding the interpreter, or a writer thread can never run.
    # A child with an alarm turns a hang into a failure; the pipe lies in the
    # test's own folder, which outlives a child the alarm ends.
    fifo = str(tmp_path / "pipe")
    proc = run_python(
        f"""
        import os, signal, threading
        from travex import binary

        signal.alarm(5)
        fifo = {fifo!r}
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as w:
                w.write({content!r})

        threading.Thread(target=feed, daemon=True).start()
        try:
            print(binary.omba_read_binary_file(fifo).tolist())
        except ValueError:
            print("ValueError")
        """,
        check=False,
    )
    assert (proc.returncode, proc.stdout.strip()) == (0, expected)
