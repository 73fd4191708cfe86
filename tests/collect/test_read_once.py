"""The numeric reader opens and reads a regular file once: bytes that are not
numeric text are decoded from what was read, so a results file replaced by
rename meanwhile is never checked as one version and decoded as another."""

import ctypes
import os
import struct
import subprocess
import sys
import time

import numpy as np
import pytest

from helpers.results_dir import write_bytes, write_float64s, write_text
from travex import collect

_TEXT_VALUES = [1.5, 2.5] * 32
# "1.5 2.5\n", 8 bytes: the text also reads as float64 values.
_TEXT = "1.5 2.5\n" * 32
# -1.0 is 00 .. F0 BF: not UTF-8, so only ever read as values.
_BINARY_VALUES = [-1.0, 3.25] * 32

# Swaps the path between the two versions by rename, says so once it has
# begun, and goes on until told to stop (its standard input closes) or for
# 20 s at most.
_SWAPPER = """
import os, select, sys, time
path, text, binary = sys.argv[1:]
until = time.monotonic() + 20
begun = False
while time.monotonic() < until:
    for version in (text, binary):
        os.link(version, path + ".new")
        os.replace(path + ".new", path)
    if not begun:
        print("swapping", flush=True)
        begun = True
    if select.select([sys.stdin], [], [], 0)[0]:
        break
"""


def test_a_file_replaced_by_rename_is_never_decoded_as_the_other_version(tmp_path):
    path = str(write_text(tmp_path / "mode-status.dat", _TEXT, end=""))
    text = str(write_text(tmp_path / "text", _TEXT, end=""))
    binary = str(write_float64s(tmp_path / "binary", _BINARY_VALUES))
    swapper = subprocess.Popen(
        [sys.executable, "-c", _SWAPPER, path, text, binary],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
    )
    wrong, seen = [], {"text": 0, "binary": 0}
    try:
        assert swapper.stdout.readline() == b"swapping\n"
        # 1 s of reads, longer on a machine too busy to meet both versions.
        start = time.monotonic()
        while time.monotonic() < start + 1 or (
            not all(seen.values()) and time.monotonic() < start + 10
        ):
            got = collect._read_numeric_text_or_binary(path).tolist()
            if got == _TEXT_VALUES:
                seen["text"] += 1
            elif got == _BINARY_VALUES:
                seen["binary"] += 1
            else:
                wrong.append(got[:2])
    finally:
        swapper.stdin.close()
        swapper.wait(30)
        swapper.stdout.close()
    assert not wrong, (len(wrong), wrong[:3], seen)
    assert seen["text"] and seen["binary"], seen


# ---- opens counted by the kernel (inotify) -------------------------------------------

_IN_CLOSE_NOWRITE = 0x10
_IN_OPEN = 0x20
_IN_NONBLOCK = os.O_NONBLOCK


def _opens_of(path, read):
    """How many times `read()` opens `path`, as inotify counts them. Closes
    are watched too: identical events in a row would be merged into one."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(_IN_NONBLOCK)
    if fd < 0:
        pytest.skip("no inotify here")
    try:
        if (
            libc.inotify_add_watch(fd, os.fsencode(path), _IN_OPEN | _IN_CLOSE_NOWRITE)
            < 0
        ):
            pytest.skip("inotify does not watch this file system")
        read()
        opens, buf = 0, b""
        while True:
            try:
                buf += os.read(fd, 1 << 16)
            except BlockingIOError:
                break
        while buf:
            _, mask, _, name_len = struct.unpack_from("iIII", buf)
            opens += bool(mask & _IN_OPEN)
            buf = buf[16 + name_len :]
        return opens
    finally:
        os.close(fd)


@pytest.mark.parametrize(
    "content, expected, writeable",
    [
        pytest.param(struct.pack("<2d", 1.5, -2.0), [1.5, -2.0], False, id="plain"),
        pytest.param(struct.pack("<id", 1, 4.0), [4.0], False, id="counted"),
        pytest.param(b"1.5 -2\n", [1.5, -2.0], True, id="text"),
    ],
)
def test_the_numeric_reader_opens_a_regular_file_once(
    tmp_path, content, expected, writeable
):
    path = str(write_bytes(tmp_path / "nfunc.dat", content))
    got = []
    opens = _opens_of(
        path, lambda: got.append(collect._read_numeric_text_or_binary(path))
    )
    assert opens == 1
    # Values decoded from the bytes read share them, read-only, as the
    # vector reader's do; numbers parsed from text are a new array.
    np.testing.assert_array_equal(got[0], expected)
    assert got[0].dtype == np.float64 and got[0].flags.writeable == writeable
