"""Copies of user files and folders into the data directory."""

import os
import re
import shutil

import pytest

from helpers.messages import line_break, wrong_type
from helpers.section_lines import data_file
from helpers.subproc import run_python
from travex import sections


def tree(root):
    """{relative path: bytes} of every file below root, and every folder as None."""
    out = {}
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        for d in dirs:
            out[os.path.normpath(os.path.join(rel, d))] = None
        for f in files:
            with open(os.path.join(folder, f), "rb") as fh:
                out[os.path.normpath(os.path.join(rel, f))] = fh.read()
    return out


def make(root, files):
    for rel, content in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


# ---- single files ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "filename", [pytest.param(None, id="None"), pytest.param("", id="empty")]
)
def test_no_file_gives_none_and_creates_nothing(data_dir, filename):
    assert sections.omba_copy_file_for_section(filename, data_dir, ".so") is None
    assert not os.path.exists(data_dir)


def test_file_copied_with_content_and_times(tmp_path, data_dir):
    src = tmp_path / "lib.so.3"
    src.write_bytes(b"library")
    os.utime(src, (1_000_000_000, 1_000_000_000))
    result = sections.omba_copy_file_for_section(str(src), data_dir, suffix=".dylib")
    copy = data_file(result, data_dir, ".dylib")
    with open(copy, "rb") as f:
        assert f.read() == b"library"
    assert os.stat(copy).st_mtime == 1_000_000_000


def test_file_copied_with_its_extended_attributes(tmp_path, data_dir):
    src = tmp_path / "lib.so"
    src.write_bytes(b"library")
    try:
        os.setxattr(src, "user.note", b"kept")
    except OSError:
        pytest.skip("no user extended attributes on this file system")
    copy = data_file(sections.omba_copy_file_for_section(str(src), data_dir), data_dir)
    assert os.getxattr(copy, "user.note") == b"kept"


def test_named_pipe_refused_as_a_copy_refuses_it(tmp_path, data_dir):
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)
    with pytest.raises(shutil.SpecialFileError) as e:
        sections.omba_copy_file_for_section(str(pipe), data_dir)
    assert str(e.value) == f"`{pipe}` is a named pipe"
    assert os.listdir(data_dir) == []


def test_only_a_leading_data_dir_is_replaced(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "f").write_bytes(b"x")
    monkeypatch.setattr(
        sections,
        "omba_tempfile",
        lambda tmpdir=None, suffix="": os.path.join(tmpdir, "a" + suffix),
    )
    assert sections.omba_copy_file_for_section("f", "a", ".a") == "$ombadatadir/a.a"


def test_suffix_with_line_break_refused_before_anything_is_made(tmp_path, data_dir):
    (tmp_path / "f").write_bytes(b"x")
    with pytest.raises(ValueError) as e:
        sections.omba_copy_file_for_section(str(tmp_path / "f"), data_dir, ".so\n")
    assert str(e.value) == line_break("suffix", ".so\n")
    assert not os.path.exists(data_dir)


def test_missing_file_fails_with_its_name(tmp_path, data_dir):
    with pytest.raises(FileNotFoundError) as e:
        sections.omba_copy_file_for_section(str(tmp_path / "nope"), data_dir)
    assert e.value.filename == str(tmp_path / "nope")


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(
            lambda: sections.omba_copy_file_for_section(1, "d"),
            wrong_type("filename", "str", "int"),
            id="file-filename",
        ),
        pytest.param(
            lambda: sections.omba_copy_dir_for_section("x", None),
            wrong_type("data_dir", "str", "NoneType"),
            id="dir-data_dir",
        ),
        pytest.param(
            lambda: sections.omba_copy_dir_for_section_spde(b"x", "d"),
            wrong_type("prefix", "str", "bytes"),
            id="spde-prefix",
        ),
    ],
)
def test_argument_types(call, message):
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        call()


# ---- folders --------------------------------------------------------------------------------


def test_folder_copied_whole_and_calls_never_collide(tmp_path, data_dir):
    files = {"a.txt": b"a", ".hidden": b"h", "sub/deep/b.bin": b"b", "sub/c": b"c"}
    make(tmp_path / "src", files)
    first = sections.omba_copy_dir_for_section(str(tmp_path / "src"), data_dir)
    second = sections.omba_copy_dir_for_section(str(tmp_path / "src"), data_dir)
    assert first != second
    for result in (first, second):
        assert tree(data_file(result, data_dir)) == tree(tmp_path / "src")


def test_empty_folder_gives_new_empty_folder(tmp_path, data_dir):
    os.mkdir(tmp_path / "empty")
    result = sections.omba_copy_dir_for_section(str(tmp_path / "empty"), data_dir)
    assert os.listdir(data_file(result, data_dir)) == []


def test_data_dir_inside_the_source_is_not_copied_into_itself(tmp_path):
    src = tmp_path / "work"
    make(src, {"mesh.1": b"1", "sub/x": b"x"})
    data_dir = str(src / "data")
    os.makedirs(os.path.join(data_dir, "older"))
    result = sections.omba_copy_dir_for_section(str(src), data_dir)
    assert tree(data_file(result, data_dir)) == {
        "mesh.1": b"1",
        "sub": None,
        "sub/x": b"x",
    }


def test_missing_folder_fails_after_making_the_new_one(tmp_path, data_dir):
    with pytest.raises(FileNotFoundError):
        sections.omba_copy_dir_for_section(str(tmp_path / "nope"), data_dir)
    assert len(os.listdir(data_dir)) == 1


# ---- SPDE prefixes ---------------------------------------------------------------------------


def test_spde_prefix_copies_matching_entries_and_removes_nothing(tmp_path, data_dir):
    files = {"mesh.1": b"1", "mesh.2": b"2", "meshes/m": b"m", "other": b"o"}
    make(tmp_path / "in", files)
    before = tree(tmp_path / "in")
    result = sections.omba_copy_dir_for_section_spde(
        str(tmp_path / "in" / "mesh"), data_dir
    )
    assert tree(data_file(result, data_dir, after="/mesh.")) == {
        "mesh.1": b"1",
        "mesh.2": b"2",
        "meshes": None,
        "meshes/m": b"m",
    }
    assert tree(tmp_path / "in") == before


def test_spde_prefix_without_folder_uses_working_folder(
    tmp_path, data_dir, monkeypatch
):
    make(tmp_path, {"s.a": b"a", "t.b": b"b"})
    monkeypatch.chdir(tmp_path)
    result = sections.omba_copy_dir_for_section_spde("s", data_dir)
    assert tree(data_file(result, data_dir, after="/s.")) == {"s.a": b"a"}


def test_spde_prefix_matching_nothing_gives_empty_folder(tmp_path, data_dir):
    result = sections.omba_copy_dir_for_section_spde(str(tmp_path / "zzz"), data_dir)
    assert os.listdir(data_file(result, data_dir, after="/zzz.")) == []


@pytest.mark.parametrize(
    "end", [pytest.param("/", id="slash"), pytest.param("//", id="two")]
)
def test_spde_prefix_ending_in_separator_refused(tmp_path, data_dir, end):
    prefix = str(tmp_path) + end
    message = (
        f"omba_copy_dir_for_section_spde: prefix {prefix!r} ends in a path "
        "separator; it must end in the files' name prefix."
    )
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        sections.omba_copy_dir_for_section_spde(prefix, data_dir)
    assert not os.path.exists(data_dir)


def test_spde_prefix_never_copies_the_data_dir_into_itself(tmp_path):
    # The base name "omba" also selects the data directory.
    data_dir = str(tmp_path / "omba_data")
    make(tmp_path, {"omba.1": b"1", "omba_data/old": b"o"})
    result = sections.omba_copy_dir_for_section_spde(str(tmp_path / "omba"), data_dir)
    assert tree(data_file(result, data_dir, after="/omba.")) == {"omba.1": b"1"}


def test_spde_prefix_inside_the_data_dir_skips_the_new_folder(tmp_path):
    # "omba" selects the folder that the call itself makes there.
    data_dir = str(tmp_path / "d")
    make(data_dir, {"omba.x": b"x"})
    result = sections.omba_copy_dir_for_section_spde(
        os.path.join(data_dir, "omba"), data_dir
    )
    assert tree(data_file(result, data_dir, after="/omba.")) == {"omba.x": b"x"}


def test_spde_base_name_with_line_break_refused_before_anything_is_made(
    tmp_path, data_dir
):
    with pytest.raises(ValueError) as e:
        sections.omba_copy_dir_for_section_spde(str(tmp_path / "me\nsh"), data_dir)
    assert str(e.value) == line_break("prefix", "me\nsh")
    assert not os.path.exists(data_dir)


# ---- failed copies ----------------------------------------------------------------------------


# Under a file-size limit the copy of the large file fails part way: what the
# call made goes, what was there before (and the sources) stays.
@pytest.mark.parametrize(
    "call",
    [
        pytest.param(
            "omba_copy_file_for_section(os.path.join(src, 'mesh.big'), data_dir, '.so')",
            id="file",
        ),
        pytest.param("omba_copy_dir_for_section(src, data_dir)", id="folder"),
        pytest.param(
            "omba_copy_dir_for_section_spde(os.path.join(src, 'mesh'), data_dir)",
            id="spde",
        ),
    ],
)
def test_failed_copy_leaves_nothing_behind(tmp_path, call):
    src, data_dir = tmp_path / "src", tmp_path / "data"
    make(src, {"mesh.small": b"s", "mesh.big": b"b" * 65536, "mesh.sub/x": b"x"})
    make(data_dir, {"older/file": b"o"})
    before = tree(tmp_path)
    proc = run_python(
        f"""
        import errno, os
        from travex import sections
        src, data_dir = {str(src)!r}, {str(data_dir)!r}
        try:
            sections.{call}
        except OSError as e:
            print(errno.errorcode[e.errno])
        """,
        file_size_limit=4096,
    )
    assert proc.stdout.split() == ["EFBIG"]
    assert tree(tmp_path) == before


# A target the kernel cannot send to: the copy goes a piece at a time through
# a buffer of its own, so a device that takes nothing fails the first write at
# once, both files named, whatever the source holds; memory stays bounded.
# The child's own peak is VmHWM, which starts afresh at exec (ru_maxrss keeps
# the peak of the process that started it). A cap on its address space makes
# a copy that holds the endless source fail at once instead of taking the
# machine's memory; not under ASan, which reserves huge address space.
def test_copy_into_a_full_device_fails_at_once_naming_both(tmp_path):
    proc = run_python(f"""
        import os, resource, signal, time
        from travex import sections

        def status_kib(key):
            with open('/proc/self/status') as f:
                return next(int(s.split()[1]) for s in f if s.startswith(key + ':'))

        signal.alarm(20)
        if 'libasan' not in os.environ.get('LD_PRELOAD', ''):
            cap = (status_kib('VmSize') + 65536) * 1024
            hard = resource.getrlimit(resource.RLIMIT_AS)[1]
            if hard != resource.RLIM_INFINITY:
                cap = min(cap, hard)
            resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
        sections.omba_tempfile = lambda tmpdir=None, suffix='': '/dev/full'
        before = status_kib('VmHWM')
        start = time.monotonic()
        try:
            sections.omba_copy_file_for_section('/dev/zero', {str(tmp_path)!r})
        except OSError as e:
            print(e)
        print(time.monotonic() - start < 1)
        print(status_kib('VmHWM') - before < 16384)
    """)
    assert proc.stdout.splitlines() == [
        "[Errno 28] No space left on device: '/dev/zero' -> '/dev/full'",
        "True",
        "True",
    ]
    assert os.listdir(tmp_path) == []
