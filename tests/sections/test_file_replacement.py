"""Whole-file writers replace their target only once the new file is complete:
a failed write leaves the old file as it was and no temporary file behind. A
new target is written without waiting for the disk and removed if the write
fails."""

import ctypes
import os
import stat
import struct
import threading

import pytest

from helpers.subproc import outcome_in_child
from travex import sections

# Each writer as code run with `target` (the path written) and `source` (a
# binary graph file to copy) bound; every one writes well over 4 KiB.
WRITERS = [
    pytest.param("sections.omba_write_kavlet_file(np.ones((60, 60)), filename=target)",
                 id="kavlet-dense"),
    pytest.param("sections.omba_write_kavlet_file(sp.random(80, 80, density=0.5, format='csr',"
                 " random_state=1), filename=target)", id="kavlet-sparse"),
    pytest.param("sections.omba_write_graph({1: list(range(2, 3001)), 3000: []}, target)",
                 id="graph-dict"),
    pytest.param("sections._write_graph_binary({1: list(range(2, 3000))}, 3000, target)",
                 id="graph-records"),
    pytest.param("sections.omba_write_graph(source, target)", id="graph-copy"),
    pytest.param("sections.omba_write_cgeneric_data({'doubles': {'y': np.ones(1000)}},"
                 " target, 'm')", id="cgeneric"),
]
_PRELUDE = "import numpy as np, scipy.sparse as sp\nfrom travex import sections\n"
OLD = b"the previous content, kept whole\n" * 3


def _write(code, target, source):
    exec(_PRELUDE + code, {"target": str(target), "source": str(source)})


@pytest.fixture
def source(tmp_path_factory):
    """A binary graph file of 3000 nodes in a folder of its own."""
    path = tmp_path_factory.mktemp("source") / "g.bin"
    path.write_bytes(struct.pack("<2i", -1, 3000) + b"".join(
        struct.pack("<2i", k, 0) for k in range(1, 3001)))
    return path


def _flushes():
    """Flushes to the disk the sections module has made so far: a counter its
    shared library exports for this (no module attribute carries it)."""
    count = ctypes.CDLL(sections.__file__).travex_flush_count
    count.restype = ctypes.c_ulong
    return count()


@pytest.mark.parametrize("old", [OLD, None], ids=["existing", "new"])
@pytest.mark.parametrize("code", WRITERS)
def test_file_size_limit_keeps_what_was_there(tmp_path, source, code, old):
    target = tmp_path / "out.bin"
    if old is not None:
        target.write_bytes(old)
    got = outcome_in_child(
        f"import resource\n"
        f"resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))\n"
        f"{_PRELUDE}target, source = {str(target)!r}, {str(source)!r}\n{code}")
    assert got == f"OSError: [Errno 27] File too large: {str(target)!r}"
    # The old file whole, or no file where there was none.
    if old is None:
        assert os.listdir(tmp_path) == []
    else:
        assert target.read_bytes() == old
        assert os.listdir(tmp_path) == ["out.bin"]


@pytest.mark.parametrize("code", WRITERS)
def test_only_a_replacement_waits_for_the_disk(tmp_path, source, code):
    before = _flushes()
    _write(code, tmp_path / "new.bin", source)
    assert _flushes() == before
    (tmp_path / "old.bin").write_bytes(OLD)
    _write(code, tmp_path / "old.bin", source)
    assert _flushes() == before + 1
    # The new file is as complete as the replacement, and nothing else is left.
    new = (tmp_path / "new.bin").read_bytes()
    assert len(new) > 4096 and new == (tmp_path / "old.bin").read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["new.bin", "old.bin"]


@pytest.mark.parametrize("code", WRITERS)
def test_new_file_permission_bits(tmp_path, source, code):
    os.chmod(source, 0o604)
    umask = os.umask(0o027)
    try:
        _write(code, tmp_path / "new.bin", source)
    finally:
        os.umask(umask)
    # A copy takes the source's bits; others get 0666 less the umask.
    expected = 0o604 if "source" in code else 0o640
    assert stat.S_IMODE(os.stat(tmp_path / "new.bin").st_mode) == expected


@pytest.mark.parametrize("code", WRITERS)
def test_success_replaces_and_keeps_permission_bits(tmp_path, source, code):
    target = tmp_path / "out.bin"
    target.write_bytes(OLD)
    os.chmod(target, 0o604)
    os.chmod(source, 0o640)
    _write(code, target, source)
    assert len(target.read_bytes()) > 4096
    assert os.listdir(tmp_path) == ["out.bin"]
    # A copy takes the source's bits, as a copy does; others keep the target's.
    expected = 0o640 if "source" in code else 0o604
    assert stat.S_IMODE(os.stat(target).st_mode) == expected


@pytest.mark.parametrize("code", WRITERS)
def test_new_file_and_symbolic_link(tmp_path, source, code):
    _write(code, tmp_path / "new.bin", source)
    (tmp_path / "real.bin").write_bytes(OLD)
    (tmp_path / "link.bin").symlink_to("real.bin")
    _write(code, tmp_path / "link.bin", source)
    # The link stays a link; the file it points to holds the new content.
    assert os.readlink(tmp_path / "link.bin") == "real.bin"
    assert (tmp_path / "real.bin").read_bytes() == (tmp_path / "new.bin").read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["link.bin", "new.bin", "real.bin"]


def test_fifo_is_written_directly(tmp_path, source):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    sections.omba_write_graph({1: [2], 2: [1]}, str(fifo))
    reader.join(timeout=30)
    assert received == [struct.pack("<8i", -1, 2, 1, 1, 2, 2, 1, 1)]
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert os.listdir(tmp_path) == ["pipe"]


@pytest.mark.parametrize("code", WRITERS)
def test_missing_folder_names_the_target(tmp_path, source, code):
    target = tmp_path / "no" / "out.bin"
    with pytest.raises(FileNotFoundError) as info:
        _write(code, target, source)
    assert info.value.filename == str(target)
    assert os.listdir(tmp_path) == []
