"""The lincomb writer when a file cannot be written, and when reading the
caller's combinations changes the containers it walks."""

import errno
import os

import pytest

from helpers.lincomb_file import Entry, read_lincomb_file
from helpers.model_file import read_model_file
from helpers.subproc import outcome_in_child
from travex import sections

OLD = b"the previous content, kept whole\n" * 3
ONE = {"a": [{"v": {"weight": 1.0}}]}


def test_combinations_cleared_while_read(tmp_path):
    # A combination's len() finds the list of the dict's pairs and clears it:
    # the writer walks pairs it owns, so all three sections are written.
    got = outcome_in_child(
        f"""
        import gc
        from travex import sections

        class Clears:
            def __len__(self):
                for o in gc.get_objects():
                    if type(o) is list and len(o) == 3 and o[0] == ("a", self):
                        o.clear()
                return 0

            def __iter__(self):
                return iter(())

        e = []
        sections.omba_lincomb_section(
            {str(tmp_path / "model.ini")!r}, {str(tmp_path / "data")!r}, {{}},
            {{"a": Clears(), "b": e, "c": e}},
        )
        """
    )
    assert got == "ok"
    parsed = read_model_file(tmp_path / "model.ini").sections
    assert [name for name, _ in parsed] == ["lincomb.a", "lincomb.b", "lincomb.c"]


# The model file cannot be written: the data file is then not committed, so a
# file at its name keeps its old content (and another hard link to it too); a
# new data file keeps the records written.
@pytest.mark.parametrize(
    "model, err",
    [
        pytest.param("missing/model.ini", errno.ENOENT, id="missing-folder"),
        pytest.param("out", errno.EISDIR, id="folder-at-its-name"),
    ],
)
@pytest.mark.parametrize("state", ["existing", "new"])
def test_model_file_not_written(tmp_path, monkeypatch, model, err, state):
    target = tmp_path / "out" / "given.bin"
    target.parent.mkdir()
    if state == "existing":
        target.write_bytes(OLD)
        os.link(target, target.parent / "other.bin")
    monkeypatch.setattr(
        sections, "omba_tempfile", lambda tmpdir=None, suffix="": str(target)
    )
    with pytest.raises(OSError) as e:
        sections.omba_lincomb_section(str(tmp_path / model), str(tmp_path), {}, ONE)
    assert (e.value.errno, e.value.filename) == (err, str(tmp_path / model))
    if state == "existing":
        assert target.read_bytes() == OLD
        assert (target.parent / "other.bin").read_bytes() == OLD
        assert sorted(os.listdir(target.parent)) == ["given.bin", "other.bin"]
    else:
        assert read_lincomb_file(target) == [(0, [Entry("v", [1], [1.0])])]
        assert os.listdir(target.parent) == ["given.bin"]


# The data file's own write fails (a file-size limit): the new data file is
# removed, and the model file keeps the lines written before the failure,
# whose sections name that missing file. The failure comes with the last
# piece of the data file, or in the middle, after a record of over 4 MiB.
# The combinations as code for the child.
BIG = "{'idx': list(range(1, 400_001)), 'weight': [0.5] * 400_000}"
SMALL = "{'idx': list(range(1, 1001)), 'weight': [0.5] * 1000}"


@pytest.mark.parametrize(
    "combos, sections_written",
    [
        pytest.param(
            f"{{'a': [{{'v': {{'weight': 1.0}}}}], 'b': [{{'v': {SMALL}}}]}}",
            [("lincomb.a", "0", True), ("lincomb.b", "26", True)],
            id="at-the-end",
        ),
        pytest.param(
            f"{{'a': [{{'v': {BIG}}}], 'b': [{{'v': {SMALL}}}]}}",
            [("lincomb.a", "0", False)],
            id="in-the-middle",
        ),
    ],
)
def test_data_file_not_written(tmp_path, combos, sections_written):
    target = tmp_path / "data" / "new.bin"
    target.parent.mkdir()
    got = outcome_in_child(
        f"""
        from travex import sections
        sections.omba_tempfile = lambda tmpdir=None, suffix="": {str(target)!r}
        sections.omba_lincomb_section(
            {str(tmp_path / "model.ini")!r}, {str(target.parent)!r}, {{}}, {combos}
        )
        """,
        file_size_limit=4096,
    )
    assert got == f"OSError: [Errno 27] File too large: {str(target)!r}"
    assert os.listdir(target.parent) == []
    parsed = read_model_file(tmp_path / "model.ini").sections
    assert [
        (name, dict(keys)["file.offset"], dict(keys).get("filename"))
        for name, keys in parsed
    ] == [
        (name, offset, "$ombadatadir/new.bin" if whole else None)
        for name, offset, whole in sections_written
    ]
