"""Opening and writing files that may block (FIFOs) hold no interpreter lock
meanwhile and let Ctrl-C through; a relative target is read from the working
folder as it was when the write began, whatever another thread does to it."""

import os
import shutil
import tempfile
import threading

import pytest

from helpers.subproc import run_python
from travex import sections

# A child whose call hangs is ended by the alarm's default action after this
# many seconds, failing the test instead of stalling the run.
HUNG = 30


@pytest.fixture
def folder():
    path = tempfile.mkdtemp()
    try:
        yield path
    finally:
        shutil.rmtree(path)


@pytest.fixture
def fifo(folder):
    path = os.path.join(folder, "pipe")
    os.mkfifo(path)
    return path


def _in_child(fifo, body):
    """stdout of `body` run in a child with `fifo` bound, `np`, `binary` and
    `sections` imported, and the alarm set."""
    return run_python(
        "import os, signal, threading, time\n"
        "import numpy as np\n"
        "from travex import binary, sections\n"
        f"signal.alarm({HUNG})\n"
        f"fifo = {fifo!r}\n" + body
    ).stdout.split()


# Nothing opens the other end: the open waits until Ctrl-C ends it, as open()
# does, with nothing left behind. Ctrl-C is pressed every 0.2 s until the call
# ends: on a loaded machine one press can come before the call reaches its open,
# and then it is handled before the open begins to wait.
@pytest.mark.parametrize(
    "call",
    [
        pytest.param("sections._writeln(fifo, 'x\\n')", id="append"),
        pytest.param("sections.omba_write_graph({1: [2], 2: [1]}, fifo)", id="whole"),
        pytest.param("binary.omba_read_binary_file(fifo)", id="read"),
    ],
)
def test_ctrl_c_ends_an_open_that_waits(fifo, call):
    got = _in_child(
        fifo,
        "main = threading.main_thread().ident\n"
        # A parent that ignores SIGINT (a test runner's worker) passes that on.
        "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
        "done = threading.Event()\n"
        "def press():\n"
        "    while not done.wait(0.2):\n"
        "        signal.pthread_kill(main, signal.SIGINT)\n"
        "threading.Thread(target=press, daemon=True).start()\n"
        "start = time.monotonic()\n"
        "try:\n"
        f"    {call}\n"
        "except KeyboardInterrupt:\n"
        "    done.set()\n"
        "    signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
        "    print('KeyboardInterrupt', time.monotonic() - start < 5)\n",
    )
    assert got == ["KeyboardInterrupt", "True"]
    assert os.listdir(os.path.dirname(fifo)) == ["pipe"]


# Far more than a pipe holds: the writer waits for a reader that is another
# thread of its own process, which needs the interpreter lock to go on.
@pytest.mark.parametrize(
    "call, size",
    [
        pytest.param(
            "sections.omba_write_kavlet_file(np.ones(100_000), filename=fifo)",
            36 + 800_000,
            id="whole",
        ),
        pytest.param("sections._writeln(fifo, 'x' * 300_000)", 300_000, id="append"),
    ],
)
def test_fifo_read_by_a_thread_of_the_writer(fifo, call, size):
    got = _in_child(
        fifo,
        "sizes = []\n"
        "def read():\n"
        "    with open(fifo, 'rb') as f:\n"
        "        sizes.append(len(f.read()))\n"
        "reader = threading.Thread(target=read)\n"
        "reader.start()\n"
        f"{call}\n"
        "reader.join()\n"
        "print(*sizes)\n",
    )
    assert got == [str(size)]


# Another thread moves the working folder back and forth between two folders
# that both hold d/out.bin: each write completes in one of them.
@pytest.mark.parametrize(
    "write",
    [
        pytest.param(
            lambda source: sections.omba_write_graph({1: [2], 2: [1]}, "d/out.bin"),
            id="graph",
        ),
        pytest.param(
            lambda source: sections.omba_copy_file_for_section(source, "d"),
            id="copy",
        ),
    ],
)
def test_relative_target_read_from_one_working_folder(folder, monkeypatch, write):
    source = os.path.join(folder, "source")
    with open(source, "wb") as f:
        f.write(b"copied\n")
    ends = [os.path.join(folder, name) for name in ("a", "b")]
    for end in ends:
        os.makedirs(os.path.join(end, "d"))
        with open(os.path.join(end, "d", "out.bin"), "wb") as f:
            f.write(b"old\n")
    monkeypatch.setattr(
        sections, "omba_tempfile", lambda tmpdir=None, suffix="": "d/out.bin"
    )
    monkeypatch.chdir(ends[0])
    stop = threading.Event()

    def move():
        while not stop.is_set():
            os.chdir(ends[1])
            os.chdir(ends[0])

    mover = threading.Thread(target=move)
    mover.start()
    failures = []
    try:
        for _ in range(100):
            try:
                write(source)
            except OSError as e:
                failures.append(repr(e))
    finally:
        stop.set()
        mover.join()
    assert failures == []
    for end in ends:
        assert os.listdir(os.path.join(end, "d")) == ["out.bin"]
