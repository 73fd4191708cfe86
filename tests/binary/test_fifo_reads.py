"""Whole-file reads of FIFOs and regular files: a FIFO fed by another process
is read at the pipe's pace while a Python thread spins beside the reader, and
every whole-file reader works, with exact results, in threads whose stack is
as small as threading.stack_size allows."""

import os
import subprocess

import numpy as np
import pytest

from helpers.subproc import run_python

# A child whose call hangs is ended by the alarm's default action after this
# many seconds, failing the test instead of stalling the run.
HUNG = 30

FIFO_BYTES = 8 << 20


# dd feeds the FIFO from a regular file in 1 MiB writes, needing no
# interpreter lock; the child's other thread spins in Python code and takes
# the lock for 50 ms each time the reader gives it up. A reader that takes the
# lock back after every pipe-sized read waits that long some 128 times.
def test_fifo_read_beside_a_busy_thread_keeps_the_pipes_pace(tmp_path):
    source = tmp_path / "source"
    source.write_bytes(np.random.default_rng(11).bytes(FIFO_BYTES))
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    dd = subprocess.Popen(["dd", f"if={source}", f"of={fifo}", "bs=1M", "status=none"])
    try:
        out = run_python(
            "import signal, sys, threading, time\n"
            "from travex import binary\n"
            f"signal.alarm({HUNG})\n"
            "sys.setswitchinterval(0.05)\n"
            "stop = threading.Event()\n"
            "def spin():\n"
            "    while not stop.is_set():\n"
            "        pass\n"
            "threading.Thread(target=spin, daemon=True).start()\n"
            "start = time.monotonic()\n"
            f"got = binary.omba_read_binary_file({str(fifo)!r})\n"
            "took = time.monotonic() - start\n"
            "stop.set()\n"
            f"print(got.tobytes() == open({str(source)!r}, 'rb').read(), took)\n"
        ).stdout.split()
    finally:
        dd.kill()
        dd.wait()
    exact, took = out
    assert exact == "True"
    assert float(took) < 2


# Each reader is called in a thread made with the stack size given (0: the
# default) on an 80-byte file, a 1 MiB file and, unless it reads through a raw
# file object, a FIFO that a thread of default stack feeds the 1 MiB to. The
# content is seeded random bytes, neither UTF-8 text nor a counted vector file,
# and the result is compared with what numpy and Python's text reading make of
# the same bytes. A raw file's read(n) of a pipe returns what the pipe holds at
# the time, so `_read_bytes` of a raw FIFO may be short by design: not tried.
#
# Memory just below a thread's stack is often mapped (a library's data, a heap
# block), and a frame that runs past the stack's end then writes there without
# a fault. Before each small stack is made, every gap under 2 MiB between the
# process's mappings is filled with inaccessible pages and 1 MiB of them is
# reserved right under a hole of the stack's size: the stack goes into that
# hole, and anything beyond its end faults.
_SMALL_STACK_CHILD = """
import contextlib, ctypes, io, mmap, signal, threading
import numpy as np
from travex import binary, collect

signal.alarm({hung})
folder, stack = {folder!r}, {stack}

libc = ctypes.CDLL(None)
libc.mmap.restype = ctypes.c_void_p
int_ = ctypes.c_int
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, int_, int_, int_, ctypes.c_long]
libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]

def reserve(at, size, flags=0):
    flags |= mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS
    return libc.mmap(at, size, 0, flags, -1, 0)  # PROT_NONE

def guard_the_next_stack():
    with open("/proc/self/maps") as f:
        spans = [line.split() for line in f]
    for below, above in zip(spans, spans[1:]):
        end = int(below[0].split("-")[1], 16)
        start = int(above[0].split("-")[0], 16)
        # The heap grows up and the main stack down into their gaps.
        grows = any(n in ("[heap]", "[stack]") for n in below[5:] + above[5:])
        if 0 < start - end < 2 << 20 and not grows:
            reserve(end, start - end, 0x100000)  # MAP_FIXED_NOREPLACE
    hole = stack + mmap.PAGESIZE  # glibc adds a guard page to the stack
    base = reserve(None, (1 << 20) + hole)
    libc.munmap(base + (1 << 20), hole)

def call(path, data):
    with contextlib.ExitStack() as files:
        def opened(**kwargs):
            return files.enter_context(open(path, "rb", **kwargs))
        return {call}

def expected(data):
    text = io.TextIOWrapper(io.BytesIO(data), encoding="utf-8", errors="replace")
    return {{
        "bytes": data,
        "values": np.frombuffer(data, "<f8"),
        "lines": [line.rstrip("\\n") for line in text],
    }}[{want!r}]

def same(got, want):
    if isinstance(want, np.ndarray):
        return (
            isinstance(got, np.ndarray)
            and got.dtype == np.float64
            and got.tobytes() == want.tobytes()
        )
    return type(got) is type(want) and got == want

def in_thread(fn):
    out = []
    def run():
        try:
            out.append(fn())
        except Exception as e:
            out.append(e)
    thread = threading.Thread(target=run)
    if stack:
        guard_the_next_stack()
    # The size is taken when the thread starts.
    threading.stack_size(stack)
    try:
        thread.start()
    finally:
        threading.stack_size(0)
    thread.join()
    return out[0]

def feed(path, data):
    with open(path, "wb") as f:
        f.write(data)

for name in {sources!r}:
    path = f"{{folder}}/{{name}}"
    with open(f"{{folder}}/{{'large' if name == 'fifo' else name}}", "rb") as f:
        data = f.read()
    if name == "fifo":
        threading.Thread(target=feed, args=(path, data), daemon=True).start()
    got = in_thread(lambda: call(path, data))
    print(name, "exact" if same(got, expected(data)) else repr(got)[:200], flush=True)
"""

_ALL = ("small", "large", "fifo")
_FILES = ("small", "large")

SMALL_STACK_READS = [
    pytest.param("binary.omba_read_binary_file(path)", "values", _ALL, id="binary"),
    pytest.param("collect._read_lines(path)", "lines", _ALL, id="lines"),
    pytest.param("collect._read_float64_auto(path)", "values", _ALL, id="auto"),
    pytest.param(
        "collect._read_numeric_text_or_binary(path)", "values", _ALL, id="numeric"
    ),
    pytest.param(
        "collect._read_bytes(opened(buffering=0), len(data))",
        "bytes",
        _FILES,
        id="bytes-raw",
    ),
    pytest.param(
        "collect._read_bytes(opened(), len(data))", "bytes", _ALL, id="bytes-buffered"
    ),
    pytest.param(
        "collect._read_float64s(opened(buffering=0), len(data) // 8)",
        "values",
        _FILES,
        id="float64s-raw",
    ),
    pytest.param(
        "collect._read_float64s(opened(), len(data) // 8)",
        "values",
        _ALL,
        id="float64s-buffered",
    ),
]


@pytest.mark.parametrize("stack", [0, 32768, 65536])
@pytest.mark.parametrize("call, want, sources", SMALL_STACK_READS)
def test_whole_file_readers_on_a_small_thread_stack(
    tmp_path, call, want, sources, stack
):
    rng = np.random.default_rng(3)
    for name, size in [("small", 80), ("large", 1 << 20)]:
        # 0xff is never UTF-8: the numeric reader falls back to the values.
        (tmp_path / name).write_bytes(b"\xff" + rng.bytes(size - 1))
    os.mkfifo(tmp_path / "fifo")
    code = _SMALL_STACK_CHILD.format(
        hung=HUNG,
        folder=str(tmp_path),
        stack=stack,
        call=call,
        want=want,
        sources=sources,
    )
    proc = run_python(code, check=False)
    # A crash shows as a negative return code, after the sources it read.
    assert (proc.returncode, proc.stdout.split()) == (
        0,
        [word for name in sources for word in (name, "exact")],
    ), proc.stderr
