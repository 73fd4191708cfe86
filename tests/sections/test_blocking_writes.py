"""Opening, reading, writing and copying files that may block (FIFOs, ttys,
slow devices, devices that never end) hold no interpreter lock meanwhile and
let Ctrl-C through, and the bytes stay exact when signals interrupt them,
through the kernel's copy and through a buffer of our own; a relative target
is read from the working folder as it was when the write began, whatever
another thread does to it."""

import os
import threading

import pytest

from helpers.subproc import run_python
from travex import sections

# A child whose call hangs is ended by the alarm's default action after this
# many seconds, failing the test instead of stalling the run.
HUNG = 30


@pytest.fixture
def fifo(tmp_path):
    path = str(tmp_path / "pipe")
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


def _interrupted(fifo, presser, call, since, within):
    """What a child prints when `call` runs while the threads that `presser`
    starts press Ctrl-C: "KeyboardInterrupt" and whether it came within
    `within` seconds of the time the child holds as `since`."""
    return _in_child(
        fifo,
        "main = threading.main_thread().ident\n"
        "folder = os.path.dirname(fifo)\n"
        # A parent that ignores SIGINT (a test runner's worker) passes that on.
        "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
        + presser
        + "try:\n"
        f"    {call}\n"
        "except KeyboardInterrupt:\n"
        "    signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
        "    signal.setitimer(signal.ITIMER_REAL, 0)\n"
        f"    print('KeyboardInterrupt', time.monotonic() - {since} < {within})\n",
    )


# Ctrl-C pressed every 0.2 s from just before the call; `start` is when.
PRESSING = (
    "def press():\n"
    "    while True:\n"
    "        time.sleep(0.2)\n"
    "        signal.pthread_kill(main, signal.SIGINT)\n"
    "threading.Thread(target=press, daemon=True).start()\n"
    "start = time.monotonic()\n"
)

# A reader that takes 64 KiB and then stops reading for 8 s, and Ctrl-C
# pressed once, 0.5 s after, at `pressed`: as a user presses it. A second
# press would end the next write, which waits with nothing written, by EINTR.
STALLED_READER = (
    "taken = threading.Event()\n"
    "def read():\n"
    "    with open(fifo, 'rb', buffering=0) as f:\n"
    "        left = 1 << 16\n"
    "        while left:\n"
    "            left -= len(f.read(left))\n"
    "        taken.set()\n"
    "        time.sleep(8)\n"
    "def press():\n"
    "    global pressed\n"
    "    taken.wait()\n"
    "    time.sleep(0.5)\n"
    "    pressed = time.monotonic()\n"
    "    signal.pthread_kill(main, signal.SIGINT)\n"
    "threading.Thread(target=read, daemon=True).start()\n"
    "threading.Thread(target=press, daemon=True).start()\n"
)


# Nothing opens the other end: the open waits until Ctrl-C ends it, as open()
# does, with nothing left behind. Ctrl-C is pressed until the call ends: on a
# loaded machine one press can come before the call reaches its open, and then
# it is handled before the open begins to wait.
@pytest.mark.parametrize(
    "call",
    [
        pytest.param("sections._writeln(fifo, 'x\\n')", id="append"),
        pytest.param("sections.omba_write_graph({1: [2], 2: [1]}, fifo)", id="whole"),
        pytest.param("binary.omba_read_binary_file(fifo)", id="read"),
    ],
)
def test_ctrl_c_ends_an_open_that_waits(fifo, call):
    assert _interrupted(fifo, PRESSING, call, "start", 5) == [
        "KeyboardInterrupt",
        "True",
    ]
    assert os.listdir(os.path.dirname(fifo)) == ["pipe"]


# The reader stalls for longer than the bound: Ctrl-C, pressed while the
# writer waits with part of its buffer gone through, ends the call at once, as
# it ends open().write. The interrupted write(2) returns the count it wrote
# rather than failing, and writing the rest waited for the reader to go on.
@pytest.mark.parametrize(
    "call",
    [
        pytest.param(
            "sections.omba_write_kavlet_file(np.ones(300_000), filename=fifo)",
            id="kavlet",
        ),
        pytest.param(
            "sections.omba_tempfile = lambda tmpdir=None, suffix='': fifo\n"
            "    sections.omba_lincomb_section(os.path.join(folder, 'model.ini'),"
            " folder, {}, {'a': [{'v': {'idx': list(range(1, 200_001)),"
            " 'weight': [0.5] * 200_000}}]})",
            id="lincomb-data-file",
        ),
        pytest.param("sections._writeln(fifo, 'x' * 2_000_000)", id="append"),
    ],
)
def test_ctrl_c_ends_a_write_the_reader_stalls(fifo, call):
    got = _interrupted(fifo, STALLED_READER, call, "pressed", 3)
    assert got == ["KeyboardInterrupt", "True"]


# A thread that opens the FIFO, makes its pipe as large as it may be (1 MiB
# here), takes 4 MiB as fast as they come, runs `then` and keeps the FIFO
# open for 8 s, reading no more.
TAKING_4_MIB = (
    "import fcntl\n"
    "def read():\n"
    "    global pressed\n"
    "    fd = os.open(fifo, os.O_RDONLY)\n"
    "    with open('/proc/sys/fs/pipe-max-size') as f:\n"
    "        fcntl.fcntl(fd, fcntl.F_SETPIPE_SZ, int(f.read()))\n"
    "    left = 4 << 20\n"
    "    while left > 0:\n"
    "        left -= len(os.read(fd, left))\n"
    "{then}"
    "    time.sleep(8)\n"
    "threading.Thread(target=read, daemon=True).start()\n"
)

# Ctrl-C pressed by user code that the writer runs while it prepares its
# bytes, and left pending when that code returns: raise(3) is reached from C
# (map's iterator, inside LIST_EXTEND), and nothing between it and the return
# lets the interpreter run the handler (signal.raise_signal and os.kill would
# run it at once). `pressed` is set only when the handler has not run. A
# first write loads pybind11's numpy support, whose version check is Python
# code that would run the handler.
PRESSED_WHILE_PREPARING = (
    "import ctypes\n"
    "sections.omba_write_kavlet_file(np.ones(1), filename=os.devnull)\n"
    "c_raise = getattr(ctypes.CDLL(None), 'raise')\n"
    "class Pressing:\n"
    "    def __init__(self, value):\n"
    "        self.value = value\n"
    "    def press(self, *args, **kwargs):\n"
    "        global pressed\n"
    "        [*map(c_raise, [signal.SIGINT])]\n"
    "        pressed = start\n"
    "        return self.value\n"
    "    __index__ = __float__ = __call__ = press\n"
    "start = time.monotonic()\n"
)

# The lincomb data file goes out in pieces of 4 MiB or more: two entries of
# 350,000 pairs (4.2 MB each) make two, and the second's last weight presses.
TWO_PIECES = (
    "pairs = {'idx': list(range(1, 350_001)), 'weight': [0.5] * 350_000}\n"
    "    last = dict(pairs, weight=[*pairs['weight'][1:], Pressing(0.5)])\n"
    "    sections.omba_tempfile = lambda tmpdir=None, suffix='': fifo\n"
    "    sections.omba_lincomb_section(os.path.join(folder, 'model.ini'),"
    " folder, {}, {'a': [{'v': pairs}, {'v': last}]})"
)


# The FIFO held open for reading and writing by the child itself: a read
# of it never sees its end, and its open does not wait.
HELD_OPEN = "held = os.open(fifo, os.O_RDWR)\n"


# The signal is pending before the open of a FIFO that nothing opens, before
# the second piece of the lincomb data file goes to a FIFO whose reader took
# the first and stopped, or before the open and read of a FIFO held open
# that nothing writes to (the path, through the module's Path, presses): the
# write or the read waited for ever, with no signal left to end it.
@pytest.mark.parametrize(
    "reader, call, left",
    [
        pytest.param(
            "",
            "sections.omba_write_kavlet_file("
            "np.array([Pressing(0.5)], dtype=object), filename=fifo)",
            ["pipe"],
            id="kavlet-value",
        ),
        pytest.param(
            "",
            "sections.omba_write_graph({1: [Pressing(2)], 2: [1]}, fifo)",
            ["pipe"],
            id="graph-neighbour",
        ),
        pytest.param(
            "",
            "sections.omba_tempfile = Pressing(fifo)\n"
            "    sections.omba_lincomb_section(os.path.join(folder, 'model.ini'),"
            " folder, {}, {'a': [{'v': {'idx': [1], 'weight': [0.5]}}]})",
            ["pipe"],
            id="lincomb-data-file",
        ),
        pytest.param(
            TAKING_4_MIB.format(then=""),
            TWO_PIECES,
            ["model.ini", "pipe"],
            id="lincomb-second-piece",
        ),
        pytest.param(
            HELD_OPEN,
            "Pressing.__fspath__ = Pressing.press\n"
            "    Pressing.exists = lambda self: True\n"
            "    binary.Path = Pressing\n"
            "    binary.omba_read_binary_file(fifo)",
            ["pipe"],
            id="read-of-a-fifo-with-a-silent-writer",
        ),
    ],
)
def test_ctrl_c_pressed_while_preparing_ends_the_call(fifo, reader, call, left):
    presser = reader + PRESSED_WHILE_PREPARING
    assert _interrupted(fifo, presser, call, "pressed", 5) == [
        "KeyboardInterrupt",
        "True",
    ]
    assert sorted(os.listdir(os.path.dirname(fifo))) == left


# A copy from an endless source that is slow to make (random bytes) into a
# FIFO whose reader takes 4 MiB and then stops; Ctrl-C is pressed once as it
# stops (`pressed`). The pipe is then being refilled: the press lands while
# sendfile copies, not while it waits, and cuts the call short with a count;
# the next call waited on the stopped reader with no signal left to end it.
DRAINED_THEN_STOPPED = TAKING_4_MIB.format(
    then="    pressed = time.monotonic()\n"
    "    signal.pthread_kill(main, signal.SIGINT)\n"
)


def test_ctrl_c_ends_a_copy_the_reader_stops(fifo):
    call = (
        "sections.omba_tempfile = lambda tmpdir=None, suffix='': fifo\n"
        "    sections.omba_copy_file_for_section('/dev/urandom', folder)"
    )
    got = _interrupted(fifo, DRAINED_THEN_STOPPED, call, "pressed", 3)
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
def test_relative_target_read_from_one_working_folder(tmp_path, monkeypatch, write):
    folder = str(tmp_path)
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


# Ctrl-C pressed once, about 50 ms after the call begins, at `pressed`; a
# child whose call goes on is ended 2 s after the call began, so that a read
# that holds Ctrl-C fails the test before it fills the memory.
PRESSED_ONCE = (
    "def press():\n"
    "    global pressed\n"
    "    time.sleep(0.05)\n"
    "    pressed = time.monotonic()\n"
    "    signal.pthread_kill(main, signal.SIGINT)\n"
    "threading.Thread(target=press, daemon=True).start()\n"
    "signal.setitimer(signal.ITIMER_REAL, 2)\n"
)


# A tty whose reader takes 4 KiB a millisecond, named by the module's
# omba_tempfile: a copy writes it in place. Its readiness promises some room,
# never the rest of what a call asks for.
INTO_A_SLOW_TTY = (
    "import pty, tty\n"
    "control, side = pty.openpty()\n"
    "tty.setraw(side)\n"
    "def take():\n"
    "    while True:\n"
    "        os.read(control, 4096)\n"
    "        time.sleep(0.001)\n"
    "threading.Thread(target=take, daemon=True).start()\n"
    "sections.omba_tempfile = lambda tmpdir=None, suffix='': os.ttyname(side)\n"
)

# A device whose poll() always says ready and whose reads are slow (about
# 8 KiB a second), where the machine has one and lets us read it.
HWRNG = "/dev/hwrng"
SLOW_DEVICE = pytest.mark.skipif(
    not os.access(HWRNG, os.R_OK), reason=f"{HWRNG} is missing or unreadable"
)

# The FIFO fed without end.
FED_WITHOUT_END = (
    HELD_OPEN + "def feed():\n"
    "    while True:\n"
    "        os.write(held, bytes(1 << 16))\n"
    "threading.Thread(target=feed, daemon=True).start()\n"
)

# A tty as the source of a copy, `source`: the kernel cannot send from it,
# so the copy goes through a buffer of its own. Its writer, the control side,
# is the child.
FROM_A_TTY = (
    "import pty, tty\n"
    "control, side = pty.openpty()\n"
    "tty.setraw(side)\n"
    "source = os.ttyname(side)\n"
)


# Reads and copies whose source never ends, whose writer stops, whose
# target or source readiness promises less than a call asks for: Ctrl-C
# ends each within a second of the press, and a copy leaves no file behind.
@pytest.mark.parametrize(
    "setup, call",
    [
        pytest.param(
            FED_WITHOUT_END,
            "binary.omba_read_binary_file(fifo)",
            id="fifo-fed-without-end",
        ),
        pytest.param(
            FROM_A_TTY + "def feed():\n"
            "    while True:\n"
            "        os.write(control, bytes(4096))\n"
            "threading.Thread(target=feed, daemon=True).start()\n",
            "sections.omba_copy_file_for_section(source, folder)",
            id="tty-fed-without-end-copied",
        ),
        pytest.param(
            FROM_A_TTY + "os.write(control, bytes(4096))\n",
            "sections.omba_copy_file_for_section(source, folder)",
            id="tty-whose-writer-stalls-copied",
        ),
        pytest.param(
            INTO_A_SLOW_TTY,
            "sections.omba_copy_file_for_section('/dev/zero', folder)",
            id="dev-zero-copied-into-a-slow-tty",
        ),
        pytest.param(
            "",
            f"binary.omba_read_binary_file({HWRNG!r})",
            id="slow-device",
            marks=SLOW_DEVICE,
        ),
        pytest.param(
            "",
            f"sections.omba_copy_file_for_section({HWRNG!r}, folder)",
            id="slow-device-copied",
            marks=SLOW_DEVICE,
        ),
        pytest.param(
            HELD_OPEN + "os.write(held, bytes(1 << 16))\n",
            "binary.omba_read_binary_file(fifo)",
            id="fifo-whose-writer-stalls",
        ),
        pytest.param("", "binary.omba_read_binary_file('/dev/zero')", id="dev-zero"),
        pytest.param(
            "",
            "sections.omba_copy_file_for_section('/dev/zero', folder)",
            id="dev-zero-copied",
        ),
        # Slow to make: the press cuts a call short, and the calls the step
        # makes after it are bounded too.
        pytest.param(
            "",
            "sections.omba_copy_file_for_section('/dev/urandom', folder)",
            id="dev-urandom-copied",
        ),
    ],
)
def test_ctrl_c_ends_a_read_or_copy_that_goes_on(fifo, setup, call):
    got = _interrupted(fifo, setup + PRESSED_ONCE, call, "pressed", 1)
    assert got == ["KeyboardInterrupt", "True"]
    assert os.listdir(os.path.dirname(fifo)) == ["pipe"]


# SIGINT every 2 ms to a handler that does not raise: the interrupted calls
# are made again, and the bytes that go through are exact, none lost and
# none twice. `handled` counts the signals that landed. The peer pauses
# every 16 pieces, so that many land while the call waits for it.
NOT_RAISING = (
    "handled = 0\n"
    "def count(*args):\n"
    "    global handled\n"
    "    handled += 1\n"
    "signal.signal(signal.SIGINT, count)\n"
    "main = threading.main_thread().ident\n"
    "done = threading.Event()\n"
    "def press():\n"
    "    while not done.wait(0.002):\n"
    "        signal.pthread_kill(main, signal.SIGINT)\n"
    "threading.Thread(target=press, daemon=True).start()\n"
    "data = np.random.default_rng(5).integers(0, 256, 8 * 4093 * 128, np.uint8)\n"
    "data = data.tobytes()\n"
    "PIECE = 4093\n"
    "def pause(k):\n"
    "    if k % 16 == 0:\n"
    "        time.sleep(0.001)\n"
)


# A thread that feeds the FIFO in 4093-byte pieces.
FEEDER = (
    "def feed():\n"
    "    with open(fifo, 'wb', buffering=0) as f:\n"
    "        for k, at in enumerate(range(0, len(data), PIECE)):\n"
    "            f.write(data[at : at + PIECE])\n"
    "            pause(k)\n"
    "threading.Thread(target=feed, daemon=True).start()\n"
)


# A FIFO fed in 4093-byte pieces is read whole and copied whole, and a copy
# goes whole into a FIFO that is read in 4093-byte pieces.
@pytest.mark.parametrize(
    "body",
    [
        pytest.param(
            FEEDER + "got = binary.omba_read_binary_file(fifo).tobytes()\n",
            id="read",
        ),
        pytest.param(
            "source = os.path.join(os.path.dirname(fifo), 'source')\n"
            "with open(source, 'wb') as f:\n"
            "    f.write(data)\n"
            "pieces = []\n"
            "def take():\n"
            "    fd = os.open(fifo, os.O_RDONLY)\n"
            "    while piece := os.read(fd, PIECE):\n"
            "        pieces.append(piece)\n"
            "        pause(len(pieces))\n"
            "    os.close(fd)\n"
            "taker = threading.Thread(target=take)\n"
            "taker.start()\n"
            "sections.omba_tempfile = lambda tmpdir=None, suffix='': fifo\n"
            "sections.omba_copy_file_for_section(source, os.path.dirname(fifo))\n"
            "taker.join()\n"
            "got = b''.join(pieces)\n",
            id="copy",
        ),
        # Lines of letters from a tty that reads whole lines, with nothing
        # translated or echoed, whose end is an end-of-file character at the
        # start of a line: copied through the buffer of our own.
        pytest.param(
            "import pty, termios\n"
            "control, side = pty.openpty()\n"
            "attrs = termios.tcgetattr(side)\n"
            "attrs[0] = attrs[1] = 0\n"
            "attrs[3] = termios.ICANON\n"
            "termios.tcsetattr(side, termios.TCSANOW, attrs)\n"
            "letters = np.random.default_rng(6).integers(97, 123, (8192, 99))\n"
            "data = np.hstack([letters, np.full((8192, 1), 10)])\n"
            "data = data.astype(np.uint8).tobytes()\n"
            "def feed():\n"
            "    for k, at in enumerate(range(0, len(data), PIECE)):\n"
            "        piece = memoryview(data)[at : at + PIECE]\n"
            "        while piece:\n"
            "            piece = piece[os.write(control, piece) :]\n"
            "        pause(k)\n"
            "    os.write(control, attrs[6][termios.VEOF])\n"
            "threading.Thread(target=feed, daemon=True).start()\n"
            "folder = os.path.dirname(fifo)\n"
            "copied = sections.omba_copy_file_for_section(os.ttyname(side), folder)\n"
            "with open(copied.replace('$ombadatadir', folder), 'rb') as f:\n"
            "    got = f.read()\n",
            id="copy-from-a-tty",
        ),
    ],
)
def test_bytes_exact_under_a_handler_that_does_not_raise(fifo, body):
    got = _in_child(
        fifo, NOT_RAISING + body + "done.set()\nprint(got == data, handled > 10)\n"
    )
    assert got == ["True", "True"]
