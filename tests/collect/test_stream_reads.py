"""The path readers on streams and on reads that fail: a FIFO or a tty gives
its bytes once, so a read that fails (a caller's time limit raising in a
signal handler, a tty that hangs up) ends the call with None, at once and
without reading again; a regular file may be read again, through the module's
`_read_float64_auto`."""

import contextlib
import json
import os
import socket
import struct

import numpy as np
import pytest

from helpers.results_dir import fed_fifo, write_bytes, write_text
from helpers.subproc import run_python
from travex import collect

# Each child runs both readers under each exception. A writer opens the
# stream and sends its first bytes at once; a timer then raises the exception
# in a SIGALRM handler while the reader waits for more. Every writer goes on
# for at least 2 s after the raise, so a reader that waited for it, or read
# the stream again, ends late or returns later bytes as values. With no
# writer, the raise cuts the open short, and a second open would wait for
# good (until the child's own limit ends it).
_CHILD = """
import faulthandler, json, os, pty, signal, struct, threading, time
from travex import collect

faulthandler.dump_traceback_later(60, exit=True)
folder, writer_kind = {folder!r}, {writer!r}
RAISE_AFTER = 0.2
slave_of = {{}}


def send(fd, stop):
    if writer_kind == "text-trickle":
        until = time.monotonic() + RAISE_AFTER + 3
        while time.monotonic() < until and not stop.is_set():
            os.write(fd, b"1.5 2.5\\n")
            time.sleep(0.01)
    elif writer_kind == "values-with-pause":
        os.write(fd, struct.pack("<2d", 1.0, 2.0))
        if not stop.wait(RAISE_AFTER + 2):
            os.write(fd, struct.pack("<2d", 3.0, 4.0))
    elif writer_kind == "line-then-silence":
        os.write(fd, b"1.5 2.5\\n")
        stop.wait(10)
    elif writer_kind == "tty-hangs-up":
        # Once the reader has opened the tty, it takes the line and waits in
        # its next read; closing the master side then hangs the tty up, and
        # that read fails with EIO.
        while not opened_elsewhere(slave_of[fd]):
            time.sleep(0.001)
        os.write(fd, b"1.5 2.5\\n")
        time.sleep(RAISE_AFTER)


def opened_elsewhere(fd):
    # Whether a descriptor of this process other than `fd` is open on its tty.
    tty = os.ttyname(fd)
    for other in os.listdir("/proc/self/fd"):
        try:
            if int(other) != fd and os.readlink(f"/proc/self/fd/{{other}}") == tty:
                return True
        except OSError:
            pass  # closed meanwhile
    return False


def feed_fifo(path, stop):
    if writer_kind == "no-writer":
        return
    try:
        fd = os.open(path, os.O_WRONLY)
    except OSError:
        return
    try:
        send(fd, stop)
    except BrokenPipeError:
        pass  # the reader is gone
    finally:
        os.close(fd)


def feed_tty(master, stop, hung_up):
    try:
        send(master, stop)
    finally:
        hung_up.append(time.monotonic())
        os.close(master)


def case(reader, exc, n):
    stop = threading.Event()
    # When the read was cut short: the raise, or the tty's hang-up.
    cut = []
    if exc is None:
        master, slave = pty.openpty()
        slave_of[master] = slave
        path = os.ttyname(slave)
        writer = threading.Thread(target=feed_tty, args=(master, stop, cut))
    else:
        path = f"{{folder}}/p{{n}}"
        os.mkfifo(path)
        writer = threading.Thread(target=feed_fifo, args=(path, stop))

    def handler(signum, frame):
        cut.append(time.monotonic())
        raise exc("time is up")

    signal.signal(signal.SIGALRM, handler)
    writer.start()
    if exc is not None:
        signal.setitimer(signal.ITIMER_REAL, RAISE_AFTER)
    try:
        got = getattr(collect, reader)(path)
        outcome = "None" if got is None else repr(got.tolist())
    except BaseException as e:
        outcome = type(e).__name__
    ended = time.monotonic()
    signal.setitimer(signal.ITIMER_REAL, 0)
    stop.set()
    if exc is None:
        writer.join()
        os.close(slave)
    else:
        # A read end held until the writer ends: one still waiting to open
        # (the raise came first) goes on, and nothing it writes blocks it.
        held = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        writer.join()
        os.close(held)
    name = "hang-up" if exc is None else exc.__name__
    late = ended - cut[0] if cut else None
    return dict(reader=reader, exc=name, outcome=outcome, late=late)


# A tty that hangs up needs no timer.
excs = [RuntimeError, TimeoutError, ValueError]
if writer_kind == "tty-hangs-up":
    excs = [None]
n = 0
for reader in ("_read_numeric_text_or_binary", "_read_float64_auto"):
    for exc in excs:
        n += 1
        print(json.dumps(case(reader, exc, n)), flush=True)
"""


@pytest.mark.parametrize(
    "writer",
    [
        "text-trickle",
        "values-with-pause",
        "line-then-silence",
        "no-writer",
        "tty-hangs-up",
    ],
)
def test_a_failed_read_of_a_stream_ends_the_call_at_once_with_none(tmp_path, writer):
    out = run_python(_CHILD.format(folder=str(tmp_path), writer=writer)).stdout
    cases = [json.loads(line) for line in out.splitlines()]
    assert len(cases) == (2 if writer == "tty-hangs-up" else 6)
    wrong = [
        c
        for c in cases
        # None: never the empty array of an empty file, never values, and the
        # error dropped as any ordinary error of a read; ended within 1 s of
        # the raise, so the writer (at least 2 s more) was not waited for.
        if c["outcome"] != "None" or c["late"] is None or c["late"] > 1
    ]
    assert not wrong, wrong


# ---- the vector reader of a path consulted again, or not ----------------------------


@pytest.fixture
def replaced_auto(monkeypatch):
    """The module's `_read_float64_auto` replaced by one that records the
    paths it is given and answers with a marker."""
    calls = []

    def auto(path):
        calls.append(path)
        return "marker"

    monkeypatch.setattr(collect, "_read_float64_auto", auto)
    return calls


_VALUES = struct.pack("<2d", 1.5, -2.0)


@contextlib.contextmanager
def _proc_mem(tmp_path):
    # A regular file that reports a size of 0 and whose read fails (EIO):
    # nothing is mapped at address 0.
    if not os.path.exists("/proc/self/mem"):
        pytest.skip("no /proc file system")
    yield "/proc/self/mem"


@contextlib.contextmanager
def _socket(tmp_path):
    # A path of size 0 that no open takes (ENXIO), whoever the caller is.
    with socket.socket(socket.AF_UNIX) as listener:
        path = str(tmp_path / "s")
        if len(path) > 100:
            pytest.skip("the temporary folder's path is too long for a socket")
        listener.bind(path)
        yield path


@pytest.mark.parametrize(
    "source, consulted",
    [
        pytest.param("binary-file", True, id="regular-binary-read-again"),
        pytest.param("failing-file", True, id="regular-failed-read-again"),
        pytest.param("socket", True, id="refused-open-to-the-vector-reader"),
        pytest.param("text-file", False, id="regular-text-read-once"),
        pytest.param("binary-fifo", False, id="fifo-binary-from-the-bytes-read"),
    ],
)
def test_only_a_regular_file_goes_to_the_vector_reader_again(
    tmp_path, replaced_auto, source, consulted
):
    sources = {
        "binary-fifo": lambda: fed_fifo(str(tmp_path / "p"), _VALUES),
        "socket": lambda: _socket(tmp_path),
        "binary-file": lambda: contextlib.nullcontext(
            str(write_bytes(tmp_path / "b", _VALUES))
        ),
        "failing-file": lambda: _proc_mem(tmp_path),
        "text-file": lambda: contextlib.nullcontext(
            str(write_text(tmp_path / "t", ["1.5 -2"]))
        ),
    }
    with sources[source]() as path:
        got = collect._read_numeric_text_or_binary(path)
    if consulted:
        assert replaced_auto == [path] and got == "marker"
    else:
        assert replaced_auto == []
        np.testing.assert_array_equal(got, [1.5, -2.0])


@pytest.mark.parametrize(
    "source, expected",
    [
        pytest.param(_socket, [], id="refused-open-empty-array"),
        pytest.param(_proc_mem, None, id="failed-read-none"),
    ],
)
def test_a_size_0_path_that_cannot_be_opened_is_empty_one_that_fails_to_read_none(
    tmp_path, source, expected
):
    with source(tmp_path) as path:
        got = collect._read_float64_auto(path)
    if expected is None:
        assert got is None
    else:
        assert got.dtype == np.float64 and got.shape == (0,)
