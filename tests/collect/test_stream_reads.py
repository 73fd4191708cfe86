"""The path readers read a path once: a FIFO or a tty gives its bytes once,
and a regular file replaced by rename may be another file the second time. A
read that fails (a tty that hangs up) ends the call with None, at once and
without reading again. An exception a signal handler raises while a reader
waits (a caller's time limit) is the caller's: it comes out of the readers
and the collectors at once, whatever catch lies between."""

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
excs = [RuntimeError, TimeoutError, KeyboardInterrupt]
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
def test_a_stream_read_cut_short_ends_the_call_at_once(tmp_path, writer):
    out = run_python(_CHILD.format(folder=str(tmp_path), writer=writer)).stdout
    cases = [json.loads(line) for line in out.splitlines()]
    assert len(cases) == (2 if writer == "tty-hangs-up" else 6)
    wrong = [
        c
        for c in cases
        # The handler's exception comes out; a tty's hang-up, the read's own
        # error, is None: never the empty array of an empty file, never
        # values. Ended within 1 s of the raise or the hang-up, so the writer
        # (at least 2 s more) was not waited for, nor the stream read again.
        if c["outcome"] != ("None" if c["exc"] == "hang-up" else c["exc"])
        or c["late"] is None
        or c["late"] > 1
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
    "source, expected",
    [
        pytest.param("binary-file", "consulted", id="regular-binary-by-path"),
        pytest.param("socket", "consulted", id="refused-open-by-path"),
        pytest.param("failing-file", None, id="failed-read-none-not-read-again"),
        pytest.param("text-file", "values", id="regular-text"),
        pytest.param("binary-fifo", "values", id="fifo-binary-from-the-bytes-read"),
    ],
)
def test_a_replaced_vector_reader_is_asked_only_about_a_path_it_can_read(
    tmp_path, replaced_auto, source, expected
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
    if expected == "consulted":
        assert replaced_auto == [path] and got == "marker"
        return
    assert replaced_auto == []
    if expected is None:
        assert got is None
    else:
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


# ---- a caller's exception through the readers and a collector ------------------------

# Each child runs the three readers under each exception, on one kind of
# source. A watcher thread signals the main thread as soon as the reader holds
# the source open, so the handler runs mid-read: a FIFO that trickles for 3 s,
# or a 64 MiB regular text file (mostly blanks: parsed at once). The collector
# reads the source as its "mode-status.dat". An attempt in which the handler
# ran only once the reader had closed the source (after the call returned, as
# Python runs handlers) proves nothing and is made again. The vector reader
# reads a regular file that reports a size through Python's own file object,
# which runs handlers only after the call: it has no case on that source.
_RAISE_CHILD = """
import faulthandler, json, os, signal, threading, time
from travex import collect

faulthandler.dump_traceback_later(60, exit=True)
folder, source = {folder!r}, {source!r}
MAIN = threading.main_thread().ident
TEXT = os.path.join(folder, "big.txt")
if source == "text-file":
    with open(TEXT, "wb") as f:
        # 64 MiB and 8 bytes: read as float64 values too, were it read again.
        f.write(b"1.5" + b" " * ((64 << 20) + 1) + b"2.5\\n")


class CallersError(OSError):
    pass


EXCS = dict(TimeoutError=TimeoutError, RuntimeError=RuntimeError,
            CallersError=CallersError)
READERS = ["_read_numeric_text_or_binary", "_read_float64_auto", "_collect_misc"]
if source == "text-file":
    READERS.remove("_read_float64_auto")


def reading(path):
    # Whether a read-only descriptor of this process is open on `path`.
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{{fd}}") != path:
                continue
            with open(f"/proc/self/fdinfo/{{fd}}") as info:
                flags = int(info.read().split("flags:")[1].split()[0], 8)
            if flags & 3 == os.O_RDONLY:
                return True
        except (OSError, IndexError):
            pass  # closed meanwhile
    return False


def watch(path, stop):
    while not stop.is_set():
        if reading(path):
            signal.pthread_kill(MAIN, signal.SIGALRM)
            return


def trickle(path, stop):
    try:
        fd = os.open(path, os.O_WRONLY)
    except OSError:
        return
    try:
        until = time.monotonic() + 3
        while time.monotonic() < until and not stop.is_set():
            os.write(fd, b"1.5 2.5\\n")
            time.sleep(0.01)
    except BrokenPipeError:
        pass  # the reader is gone
    finally:
        os.close(fd)


def attempt(reader, exc, n):
    stop = threading.Event()
    ran = []  # when the handler ran, and whether the source was still open
    arg = path = os.path.join(folder, f"s{{n}}")
    if reader == "_collect_misc":
        os.makedirs(os.path.join(arg, "misc"))
        path = os.path.join(arg, "misc", "mode-status.dat")
    threads = [threading.Thread(target=watch, args=(path, stop))]
    if source == "fifo":
        os.mkfifo(path)
        threads.append(threading.Thread(target=trickle, args=(path, stop)))
    else:
        os.link(TEXT, path)

    def handler(signum, frame):
        ran.append((time.monotonic(), reading(path)))
        raise EXCS[exc]("time is up")

    signal.signal(signal.SIGALRM, handler)
    for t in threads:
        t.start()
    got = nothing = object()
    error = None
    try:
        got = getattr(collect, reader)(arg)
        stop.set()
        threads[0].join()  # a signal sent late is handled here
    except BaseException as e:
        error = e
    caught = time.monotonic()
    stop.set()
    if source == "fifo":
        held = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    for t in threads:
        t.join()
    if source == "fifo":
        os.close(held)
    if not (ran and ran[0][1]):
        return None  # the handler ran too late to tell: try again
    if got is nothing:
        return dict(outcome=type(error).__name__, late=caught - ran[0][0])
    return dict(outcome="None" if got is None else type(got).__name__)


n = 0
for reader in READERS:
    for exc in EXCS:
        for _ in range(10):
            n += 1
            got = attempt(reader, exc, n)
            if got is not None:
                break
        print(json.dumps(dict(reader=reader, exc=exc, **(got or dict(outcome="late")))),
              flush=True)
"""


@pytest.mark.parametrize("source", ["fifo", "text-file"])
def test_a_handlers_exception_comes_out_of_readers_and_collectors(tmp_path, source):
    out = run_python(_RAISE_CHILD.format(folder=str(tmp_path), source=source)).stdout
    cases = [json.loads(line) for line in out.splitlines()]
    assert len(cases) == (9 if source == "fifo" else 6)
    # The caller's exception, never a value, None or a result without the
    # file; within a fraction of a second, so the FIFO's writer (3 s) was not
    # waited for, nor the file read again.
    wrong = [c for c in cases if c["outcome"] != c["exc"] or c["late"] > 0.5]
    assert not wrong, wrong
