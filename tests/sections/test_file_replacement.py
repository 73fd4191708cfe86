"""Whole-file writers replace their target only once the new file is complete,
and only where the caller could open it for writing: a failed or refused write
leaves the old file as it was and no temporary file behind. A new target (a
link to nothing too) is written without waiting for the disk and removed if
the write fails."""

import ctypes
import errno
import os
import signal
import stat
import struct
import threading

import pytest

from helpers.subproc import outcome_in_child, run_python
from travex import sections

# Each writer as code run with `target` (the path written) and `source` (a
# binary graph file to copy) bound; every one writes well over 4 KiB.
WRITERS = [
    pytest.param(
        "sections.omba_write_kavlet_file(np.ones((60, 60)), filename=target)",
        id="kavlet-dense",
    ),
    pytest.param(
        "sections.omba_write_kavlet_file(sp.random(80, 80, density=0.5, format='csr',"
        " random_state=1), filename=target)",
        id="kavlet-sparse",
    ),
    pytest.param(
        "sections.omba_write_graph({1: list(range(2, 3001)), 3000: []}, target)",
        id="graph-dict",
    ),
    pytest.param(
        "sections._write_graph_binary({1: list(range(2, 3000))}, 3000, target)",
        id="graph-records",
    ),
    pytest.param("sections.omba_write_graph(source, target)", id="graph-copy"),
    pytest.param(
        "sections.omba_write_cgeneric_data({'doubles': {'y': np.ones(1000)}},"
        " target, 'm')",
        id="cgeneric",
    ),
    # A data file under the name omba_tempfile gives; the model file and the
    # data folder are the source's folder.
    pytest.param(
        "sections.omba_tempfile = lambda tmpdir=None, suffix='': target\n"
        "sections.omba_mode_section(os.path.join(os.path.dirname(source), 'model.ini'),"
        " {'theta': [1.0] * 1000}, os.path.dirname(source))",
        id="data-file",
    ),
    # The lincomb data file under the name omba_tempfile gives, as above.
    pytest.param(
        "sections.omba_tempfile = lambda tmpdir=None, suffix='': target\n"
        "sections.omba_lincomb_section(os.path.join(os.path.dirname(source),"
        " 'model.ini'), os.path.dirname(source), {},"
        " {'a': [{'v': {'idx': list(range(1, 1001)), 'weight': [0.5] * 1000}}]})",
        id="lincomb",
    ),
    # The copy of a file into the data folder (the source's folder).
    pytest.param(
        "sections.omba_tempfile = lambda tmpdir=None, suffix='': target\n"
        "sections.omba_copy_file_for_section(source, os.path.dirname(source))",
        id="copy",
    ),
]
COPY = WRITERS[-1]
GRAPH = "sections.omba_write_graph({1: [2], 2: [1]}, target)"
GRAPH_BYTES = struct.pack("<8i", -1, 2, 1, 1, 2, 2, 1, 1)
_PRELUDE = "import os, numpy as np, scipy.sparse as sp\nfrom travex import sections\n"
OLD = b"the previous content, kept whole\n" * 3


def _write(code, target, source):
    saved = sections.omba_tempfile
    try:
        exec(_PRELUDE + code, {"target": str(target), "source": str(source)})
    finally:
        sections.omba_tempfile = saved


def _copies(code):
    """Whether the writer copies the source file (and so its permission bits)."""
    return "(source, " in code


def _tree(root):
    """{relative path: bytes, or ("link", its target)} of everything below root."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                out[rel] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    out[rel] = f.read()
    return out


def _prepare(target, state):
    """Puts at `target` what `state` names: nothing ("new"), a file, or a
    symbolic link to nothing, which a write makes as a new file at the end of
    the link (a chain of them, each relative target read from its link's own
    folder)."""
    if state == "existing":
        target.write_bytes(OLD)
    elif state == "link-to-nothing":
        target.symlink_to("real.bin")
    elif state == "chain-to-nothing":
        (target.parent / "inner").mkdir()
        (target.parent / "inner" / "next").symlink_to("real.bin")
        target.symlink_to("inner/next")


def _writer(name):
    return next(w for w in WRITERS if w.id == name)


def _cases(names, states):
    return [
        pytest.param(_writer(n).values[0], state, id=f"{n}-{state}")
        for n in names
        for state in states
    ]


# Each case runs in a child of its own (about a second each under load): links
# to nothing are tried on one writer of each kind, the rest on every writer.
SIZE_LIMIT_CASES = (
    _cases([w.id for w in WRITERS], ["existing", "new"])
    + _cases(
        ["kavlet-dense", "graph-dict", "data-file", "lincomb", "copy"],
        ["link-to-nothing"],
    )
    + _cases(["kavlet-dense"], ["chain-to-nothing"])
)


@pytest.fixture
def source(tmp_path_factory):
    """A binary graph file of 3000 nodes in a folder of its own."""
    path = tmp_path_factory.mktemp("source") / "g.bin"
    path.write_bytes(
        struct.pack("<2i", -1, 3000)
        + b"".join(struct.pack("<2i", k, 0) for k in range(1, 3001))
    )
    return path


def _flushes():
    """Flushes to the disk the sections module has made so far: a counter its
    shared library exports for this (no module attribute carries it)."""
    count = ctypes.CDLL(sections.__file__).travex_flush_count
    count.restype = ctypes.c_ulong
    return count()


@pytest.mark.parametrize("code, state", SIZE_LIMIT_CASES)
def test_file_size_limit_keeps_what_was_there(tmp_path, source, code, state):
    target = tmp_path / "out.bin"
    _prepare(target, state)
    before = _tree(tmp_path)
    got = outcome_in_child(
        f"{_PRELUDE}target, source = {str(target)!r}, {str(source)!r}\n{code}",
        file_size_limit=4096,
    )
    # A copy names both files, as shutil's copy does.
    names = (
        f"{str(source)!r} -> {str(target)!r}"
        if code == COPY.values[0]
        else repr(str(target))
    )
    assert got == f"OSError: [Errno 27] File too large: {names}"
    # The old file whole, or no file where there was none; links stay.
    assert _tree(tmp_path) == before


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
    expected = 0o604 if _copies(code) else 0o640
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
    expected = 0o640 if _copies(code) else 0o604
    assert stat.S_IMODE(os.stat(target).st_mode) == expected


@pytest.mark.parametrize("code", WRITERS)
def test_other_hard_links_keep_the_old_content(tmp_path, source, code):
    target = tmp_path / "out.bin"
    target.write_bytes(OLD)
    os.link(target, tmp_path / "other.bin")
    _write(code, target, source)
    assert len(target.read_bytes()) > 4096
    assert (tmp_path / "other.bin").read_bytes() == OLD
    assert sorted(os.listdir(tmp_path)) == ["other.bin", "out.bin"]


# The lincomb writer fails part way through its data file: a refused entry,
# one after a record large enough to have been written out already (over 4
# MiB), or a file-size limit. A file at the data file's name keeps its old
# content, and so does another hard link to it; no temporary file is left.
LINCOMB_FAILURES = [
    pytest.param(
        None,
        "{'a': 'not a list'}",
        "ValueError: Each lincomb entry must be a dict with single variable key.",
        id="bad-entry",
    ),
    pytest.param(
        None,
        "{'a': [{'v': {'idx': list(range(1, 400_001)), 'weight': [0.5] * 400_000}}],"
        " 'b': 'x'}",
        "ValueError: Each lincomb entry must be a dict with single variable key.",
        id="bad-entry-after-a-written-record",
    ),
    pytest.param(
        4096,
        "{'a': [{'v': {'idx': list(range(1, 1001)), 'weight': [0.5] * 1000}}]}",
        "OSError: [Errno 27] File too large: {target!r}",
        id="file-size-limit",
    ),
]


@pytest.mark.parametrize("limit, combos, outcome", LINCOMB_FAILURES)
def test_failed_lincomb_keeps_the_file_at_its_data_name(
    tmp_path, limit, combos, outcome
):
    target = tmp_path / "out" / "given.bin"
    target.parent.mkdir()
    target.write_bytes(OLD)
    os.link(target, target.parent / "other.bin")
    got = outcome_in_child(
        f"{_PRELUDE}"
        f"sections.omba_tempfile = lambda tmpdir=None, suffix='': {str(target)!r}\n"
        f"sections.omba_lincomb_section({str(tmp_path / 'model.ini')!r},"
        f" {str(tmp_path)!r}, {{}}, {combos})",
        file_size_limit=limit,
    )
    assert got == outcome.format(target=str(target))
    assert target.read_bytes() == OLD
    assert (target.parent / "other.bin").read_bytes() == OLD
    assert sorted(os.listdir(target.parent)) == ["given.bin", "other.bin"]


@pytest.mark.parametrize("code", WRITERS)
def test_new_file_and_symbolic_link(tmp_path, source, code):
    _write(code, tmp_path / "new.bin", source)
    (tmp_path / "real.bin").write_bytes(OLD)
    (tmp_path / "link.bin").symlink_to("real.bin")
    _write(code, tmp_path / "link.bin", source)
    _prepare(tmp_path / "chain.bin", "chain-to-nothing")
    _write(code, tmp_path / "chain.bin", source)
    # The links stay links; the files they end at hold the new content.
    new = (tmp_path / "new.bin").read_bytes()
    assert len(new) > 4096
    assert _tree(tmp_path) == {
        "new.bin": new,
        "real.bin": new,
        "link.bin": ("link", "real.bin"),
        "chain.bin": ("link", "inner/next"),
        "inner/next": ("link", "real.bin"),
        "inner/real.bin": new,
    }


def test_fifo_is_written_directly(tmp_path, source):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    sections.omba_write_graph({1: [2], 2: [1]}, str(fifo))
    reader.join(timeout=30)
    assert received == [GRAPH_BYTES]
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert os.listdir(tmp_path) == ["pipe"]


# Where open() cannot open the target, a writer fails as it does, naming the
# path as given, and makes nothing: a folder at the name is never written into.
# A name ending in a slash is refused as open() refuses it (IsADirectoryError),
# whatever is at the name before the slash. `there` is what is at out.bin: a
# file, a folder, or a symbolic link ("->" and its target); real.bin is a file.
@pytest.mark.parametrize(
    "name, there, err",
    [
        pytest.param("no/out.bin", None, errno.ENOENT, id="missing-folder"),
        pytest.param(
            "out.bin", "->no/real.bin", errno.ENOENT, id="link-into-missing-folder"
        ),
        pytest.param("out.bin", "->out.bin", errno.ELOOP, id="link-loop"),
        pytest.param("out.bin", "folder", errno.EISDIR, id="folder"),
        pytest.param("out.bin/", "file", errno.EISDIR, id="file-slash"),
        pytest.param("out.bin/", None, errno.EISDIR, id="missing-slash"),
        pytest.param("out.bin/", "->real.bin", errno.EISDIR, id="link-to-file-slash"),
        pytest.param(
            "out.bin/", "->nothing.bin", errno.EISDIR, id="link-to-nothing-slash"
        ),
        pytest.param("out.bin/", "folder", errno.EISDIR, id="folder-slash"),
        pytest.param("out.bin/x", "file", errno.ENOTDIR, id="file-as-folder"),
    ],
)
@pytest.mark.parametrize("code", WRITERS)
def test_unopenable_target_fails_as_open_does(tmp_path, source, code, name, there, err):
    (tmp_path / "real.bin").write_bytes(OLD)
    at = tmp_path / "out.bin"
    if there == "file":
        at.write_bytes(OLD)
    elif there == "folder":
        (at / "inner").mkdir(parents=True)
    elif there:
        at.symlink_to(there[2:])
    target = os.path.join(tmp_path, name)
    before = _tree(tmp_path)
    with pytest.raises(OSError) as info:
        _write(code, target, source)
    with pytest.raises(OSError) as opened:
        open(target, "wb")
    assert (type(info.value), info.value.errno, info.value.filename) == (
        type(opened.value),
        err,
        target,
    )
    assert _tree(tmp_path) == before


# A writer killed part way (here by the signal a file-size limit sends) leaves
# its temporary file as it was while being written: its owner's alone, though
# the file it replaces may be read by anyone once it is complete.
@pytest.mark.parametrize(
    "code", [_writer(n) for n in ("kavlet-dense", "graph-dict", "copy")]
)
def test_temporary_file_is_private_until_the_commit(tmp_path, source, code):
    target = tmp_path / "out.bin"
    target.write_bytes(OLD)
    os.chmod(target, 0o600)
    os.chmod(source, 0o644)
    proc = run_python(
        "import os, resource, signal\n"
        "os.umask(0o022)\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_DFL)\n"
        "resource.setrlimit(resource.RLIMIT_CORE, (0, 0))\n"
        f"{_PRELUDE}target, source = {str(target)!r}, {str(source)!r}\n{code}",
        check=False,
        file_size_limit=4096,
    )
    assert proc.returncode == -signal.SIGXFSZ
    temp, *rest = sorted(os.listdir(tmp_path))
    assert (temp.startswith(".travex-"), rest) == (True, ["out.bin"])
    assert stat.S_IMODE(os.stat(tmp_path / temp).st_mode) == 0o600
    assert target.read_bytes() == OLD


# ---- another user's files --------------------------------------------------------

OTHER = 65534  # the user and group a child drops to
needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="changing user needs root")


@pytest.fixture
def shared(tmp_path):
    """A folder every user may enter, holding "in" (mode 0777: the source and
    the data-file writer's model file) and "out" (the target's folder, mode
    0777, no sticky bit: anyone may make and rename files in it). The folders
    above it are pytest's, which only their owner may pass through: a child
    enters it before it changes user (`_as_other_user`)."""
    os.chmod(tmp_path, 0o755)
    for sub in ("in", "out"):
        (tmp_path / sub).mkdir()
        os.chmod(tmp_path / sub, 0o777)
    source = tmp_path / SOURCE
    source.write_bytes(
        struct.pack("<2i", -1, 3000)
        + b"".join(struct.pack("<2i", k, 0) for k in range(1, 3001))
    )
    os.chmod(source, 0o644)
    return tmp_path


# The target and the source in the shared folder, as a child inside it names them.
TARGET = os.path.join("out", "out.bin")
SOURCE = os.path.join("in", "g.bin")


def _as_other_user(code, folder):
    """The outcome of `code` in a child that imports the package, enters
    `folder`, then runs as user and group OTHER, with `target` and `source`
    bound to TARGET and SOURCE."""
    return outcome_in_child(
        f"{_PRELUDE}os.chdir({str(folder)!r})\n"
        f"os.setgroups([])\nos.setgid({OTHER})\nos.setuid({OTHER})\n"
        f"target, source = {TARGET!r}, {SOURCE!r}\n{code}"
    )


def _owned_file(path, owner, mode):
    path.write_bytes(OLD)
    os.chown(path, owner, owner)
    os.chmod(path, mode)
    st = os.stat(path)
    return st.st_ino, st.st_uid, st.st_gid, st.st_mode


# The folder lets the child make a file and rename it over the target; the
# target is one it may not open for writing.
@needs_root
@pytest.mark.parametrize(
    "code, owner",
    [
        pytest.param(_writer(n).values[0], 0, id=f"{n}-root's")
        for n in ["graph-dict", "kavlet-dense", "data-file", "lincomb", "copy"]
    ]
    + [pytest.param(GRAPH, OTHER, id="graph-own")],
)
def test_file_the_caller_may_not_write_is_refused(shared, code, owner):
    target = shared / TARGET
    before = _owned_file(target, owner, 0o444)
    got = _as_other_user(code, shared)
    assert got == f"PermissionError: [Errno 13] Permission denied: {TARGET!r}"
    st = os.stat(target)
    assert (st.st_ino, st.st_uid, st.st_gid, st.st_mode) == before
    assert target.read_bytes() == OLD
    assert os.listdir(target.parent) == ["out.bin"]


# A file the caller may write is replaced where the folder lets the caller
# make a file and rename it over this one, and written in place where it does
# not (its old content then unprotected): a folder that takes no new file, or
# a sticky folder, where only the owner of a file (or of the folder) may rename
# over it. A copy takes the source's content, and its bits where it makes the
# file.
@needs_root
@pytest.mark.parametrize(
    "folder_mode, owner, mode, replaced",
    [
        pytest.param(0o777, 0, 0o666, True, id="root's-file-anyone-may-write"),
        pytest.param(0o755, OTHER, 0o644, False, id="own-file-in-root's-folder"),
        pytest.param(0o1777, 0, 0o666, False, id="root's-file-in-sticky-folder"),
        pytest.param(0o1777, OTHER, 0o640, True, id="own-file-in-sticky-folder"),
    ],
)
@pytest.mark.parametrize("code", [pytest.param(GRAPH, id="graph"), COPY])
def test_file_the_caller_may_write(shared, code, folder_mode, owner, mode, replaced):
    target = shared / TARGET
    source = shared / SOURCE
    ino, *_ = _owned_file(target, owner, mode)
    os.chmod(target.parent, folder_mode)
    assert _as_other_user(code, shared) == "ok"
    if code == GRAPH:
        content, final_mode = GRAPH_BYTES, mode
    else:
        content, final_mode = source.read_bytes(), 0o644 if replaced else mode
    st = os.stat(target)
    assert (target.read_bytes(), st.st_ino != ino, stat.S_IMODE(st.st_mode)) == (
        content,
        replaced,
        final_mode,
    )
    assert os.listdir(target.parent) == ["out.bin"]


@needs_root
def test_root_replaces_a_read_only_file_as_open_would(tmp_path):
    target = tmp_path / "out.bin"
    target.write_bytes(OLD)
    os.chmod(target, 0o444)
    sections.omba_write_graph({1: [2], 2: [1]}, str(target))
    assert target.read_bytes() == GRAPH_BYTES
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o444
