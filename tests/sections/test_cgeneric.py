"""cgeneric data files: byte layout, conversions, refusals, whole-file replacement."""

import os
import re
import struct

import numpy as np
import pytest
import scipy.sparse as sp

from helpers.decoders import assert_cgeneric_equal, cgeneric_blocks, read_cgeneric
from helpers.messages import wrong_type
from helpers.subproc import run_python
from travex import sections

MESSAGE = "cgeneric.smatrices require scipy.sparse COO inputs."
EMPTY = b"\0" * 20


@pytest.fixture
def target(tmp_path):
    return str(tmp_path / "data.bin")


def write(data, path):
    sections.omba_write_cgeneric_data(data, path, MESSAGE)
    with open(path, "rb") as f:
        return f.read()


# ---- bytes ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "data, expected",
    [
        pytest.param({}, EMPTY, id="empty"),
        pytest.param(
            {"other": {"x": 1}, "ints": {}}, EMPTY, id="unknown-key-and-empty-block"
        ),
        pytest.param(
            {"ints": {"a": [1, 2]}},
            struct.pack("<iib3i", 1, 1, ord("a"), 2, 1, 2) + b"\0" * 16,
            id="worked-ints",
        ),
        # Lengths count UTF-8 bytes: a reader allocates and reads that many.
        pytest.param(
            {"characters": {"\u00e9": "\u00fc"}},
            struct.pack("<2i", 0, 0)
            + struct.pack("<2i", 1, 2)
            + "é".encode()
            + struct.pack("<i", 2)
            + "ü".encode()
            + struct.pack("<2i", 0, 0),
            id="non-ascii-lengths-in-bytes",
        ),
        pytest.param(
            {"characters": {"": ""}},
            struct.pack("<5i", 0, 0, 1, 0, 0) + struct.pack("<2i", 0, 0),
            id="empty-name-and-text",
        ),
        pytest.param(
            {"smatrices": {"S": sp.coo_matrix(([5.0], ([0], [2])), shape=(2, 3))}},
            struct.pack("<4i", 0, 0, 0, 0)
            + struct.pack("<2i", 1, 1)
            + b"S"
            + struct.pack("<5i", 2, 3, 1, 1, 3)
            + struct.pack("<d", 5.0),
            id="worked-smatrix",
        ),
    ],
)
def test_bytes(target, data, expected):
    assert write(data, target) == expected


def test_blocks_in_fixed_order_items_in_insertion_order(target):
    data = {
        "smatrices": {"s": sp.csr_matrix(np.array([[0, 2.5], [0, 0]]))},
        "characters": {"b": "two", "a": "one"},
        "doubles": {"z": [0.5, -1e300], "a": []},
        "ints": {"a": np.array([7], dtype=np.int8)},
        "matrices": {"m": [[1, 2], [3, 4]], "v": [1, 2, 3]},
    }
    write(data, target)
    assert_cgeneric_equal(
        read_cgeneric(target),
        cgeneric_blocks(
            ints=[("a", [7])],
            doubles=[("z", [0.5, -1e300]), ("a", [])],
            characters=[("b", "two"), ("a", "one")],
            matrices=[("m", [[1.0, 2.0], [3.0, 4.0]]), ("v", [[1.0], [2.0], [3.0]])],
            smatrices=[("s", (2, 2, [1], [2], [2.5]))],
        ),
    )


@pytest.mark.parametrize(
    "block, value, expected",
    [
        # The count is the number of values that follow, whatever the shape.
        pytest.param("ints", [[1, 2], [3, 4]], [1, 2, 3, 4], id="ints-2d-flattened"),
        pytest.param(
            "doubles",
            np.arange(6.0).reshape(2, 3),
            [0, 1, 2, 3, 4, 5],
            id="doubles-2d-flattened",
        ),
        pytest.param(
            "doubles", np.arange(8.0)[::2], [0, 2, 4, 6], id="doubles-strided"
        ),
        pytest.param(
            "ints",
            np.array([-(2**31), 2**31 - 1], dtype=np.int64),
            [-(2**31), 2**31 - 1],
            id="int64-at-the-limits",
        ),
        pytest.param("ints", [1.0, -2.0], [1, -2], id="whole-floats"),
        pytest.param("ints", np.array([True, False]), [1, 0], id="bools"),
        pytest.param(
            "ints", np.array([2**31 - 1], dtype=np.uint64), [2**31 - 1], id="uint64"
        ),
        pytest.param("ints", ["3", "4"], [3, 4], id="digit-texts"),
        pytest.param("characters", True, "True", id="chars-True"),
        pytest.param("characters", None, "None", id="chars-None"),
        pytest.param("characters", 3.5, "3.5", id="chars-float"),
        pytest.param(
            "matrices",
            sp.csr_matrix(np.eye(2)),
            [[1.0, 0.0], [0.0, 1.0]],
            id="sparse-made-dense",
        ),
    ],
)
def test_converted_values(target, block, value, expected):
    write({block: {"x": value}}, target)
    assert_cgeneric_equal(
        read_cgeneric(target), cgeneric_blocks(**{block: [("x", expected)]})
    )


def test_smatrix_keeps_entry_order_explicit_zeros_and_repeats(target):
    m = sp.coo_matrix(([0.0, 1.0, 2.0], ([1, 0, 1], [0, 1, 0])), shape=(2, 2))
    write({"smatrices": {"m": m}}, target)
    assert_cgeneric_equal(
        read_cgeneric(target),
        cgeneric_blocks(
            smatrices=[("m", (2, 2, [2, 1, 2], [1, 2, 1], [0.0, 1.0, 2.0]))]
        ),
    )


def test_non_ascii_names_read_back_field_by_field(target):
    names = ["é", "名前", "😀x", ""]
    data = {
        "ints": {n: [k] for k, n in enumerate(names)},
        "doubles": {n: [k + 0.5] for k, n in enumerate(names)},
        "characters": {n: n * 2 for n in names},
        "matrices": {n: [[k]] for k, n in enumerate(names)},
        "smatrices": {
            n: sp.coo_matrix(([1.0], ([0], [0])), shape=(1, 1)) for n in names
        },
    }
    write(data, target)
    assert_cgeneric_equal(
        read_cgeneric(target),
        cgeneric_blocks(
            ints=[(n, [k]) for k, n in enumerate(names)],
            doubles=[(n, [k + 0.5]) for k, n in enumerate(names)],
            characters=[(n, n * 2) for n in names],
            matrices=[(n, [[k]]) for k, n in enumerate(names)],
            smatrices=[(n, (1, 1, [1], [1], [1.0])) for n in names],
        ),
    )


# ---- refusals --------------------------------------------------------------------------------


def ints_message(why):
    return f"omba_write_cgeneric_data: ints entry 'x' holds {why}."


@pytest.mark.parametrize(
    "data, error, message",
    [
        pytest.param(
            {"ints": {"x": [1.5]}},
            ValueError,
            ints_message("a value that is not a whole number"),
            id="ints-fraction",
        ),
        pytest.param(
            {"ints": {"x": [float("nan")]}},
            ValueError,
            ints_message("a value that is not a whole number"),
            id="ints-nan",
        ),
        pytest.param(
            {"ints": {"x": [2**31]}},
            ValueError,
            ints_message("a value outside the int32 range"),
            id="ints-too-big",
        ),
        # numpy would wrap these silently.
        pytest.param(
            {"ints": {"x": np.array([-(2**31) - 1])}},
            ValueError,
            ints_message("a value outside the int32 range"),
            id="int64-too-small",
        ),
        pytest.param(
            {"ints": {"x": np.array([2**64 - 1], dtype=np.uint64)}},
            ValueError,
            ints_message("a value outside the int32 range"),
            id="uint64-max",
        ),
        pytest.param(
            {"ints": {"x": [1e10]}},
            ValueError,
            ints_message("a value outside the int32 range"),
            id="ints-big-float",
        ),
        pytest.param(
            {"ints": {"x": 5}}, TypeError, "len() of unsized object", id="ints-number"
        ),
        pytest.param(
            {"doubles": {"x": 5.0}},
            TypeError,
            "len() of unsized object",
            id="doubles-number",
        ),
        pytest.param(
            {"matrices": {"x": None}}, ValueError, "matrix is None", id="matrix-None"
        ),
        pytest.param(
            {"matrices": {"x": np.zeros((1, 1, 1))}},
            ValueError,
            "Expected matrix-like (2D).",
            id="matrix-3d",
        ),
        pytest.param(
            {"smatrices": {"x": np.eye(2)}}, ValueError, MESSAGE, id="smatrix-dense"
        ),
        pytest.param(
            {"ints": {1: [1]}}, TypeError, "Expected str, got int", id="name-int"
        ),
        pytest.param(
            {"ints": None},
            TypeError,
            "object of type 'NoneType' has no len()",
            id="block-None",
        ),
        pytest.param(
            {"ints": [1]},
            AttributeError,
            "'list' object has no attribute 'items'",
            id="block-list",
        ),
        pytest.param(
            [], AttributeError, "'list' object has no attribute 'get'", id="data-list"
        ),
    ],
)
def test_refused_before_the_file_is_touched(tmp_path, target, data, error, message):
    with open(target, "wb") as f:
        f.write(b"old")
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        sections.omba_write_cgeneric_data(data, target, MESSAGE)
    with open(target, "rb") as f:
        assert f.read() == b"old"
    assert os.listdir(tmp_path) == ["data.bin"]


@pytest.mark.parametrize(
    "value",
    [
        pytest.param(["x"], id="text"),
        pytest.param([object()], id="object"),
        pytest.param([b"x"], id="bytes"),
    ],
)
def test_unreadable_ints_fail_as_the_int32_conversion_does(tmp_path, target, value):
    with pytest.raises((TypeError, ValueError)) as expected:
        np.asarray(value, dtype=np.int32)
    with pytest.raises(expected.type) as info:
        sections.omba_write_cgeneric_data({"ints": {"x": value}}, target, MESSAGE)
    assert str(info.value) == str(expected.value)
    assert os.listdir(tmp_path) == []


def test_refused_value_creates_no_file(tmp_path, target):
    with pytest.raises(ValueError):
        sections.omba_write_cgeneric_data({"ints": {"x": [0.5]}}, target, MESSAGE)
    assert os.listdir(tmp_path) == []


def test_smatrices_without_scipy(target, monkeypatch):
    monkeypatch.setattr(sections, "_HAVE_SCIPY", False)
    assert write({"smatrices": {}}, target) == EMPTY
    with pytest.raises(ValueError, match="^" + re.escape("own text") + "$"):
        sections.omba_write_cgeneric_data(
            {"smatrices": {"s": sp.eye(2).tocoo()}}, target, "own text"
        )


def test_filename_must_be_a_str(tmp_path):
    with pytest.raises(
        TypeError,
        match="^" + re.escape(wrong_type("filename", "str", "NoneType")) + "$",
    ):
        sections.omba_write_cgeneric_data({}, None, MESSAGE)


# ---- whole-file replacement --------------------------------------------------------------------


def test_existing_file_replaced_keeping_its_permissions(tmp_path, target):
    with open(target, "wb") as f:
        f.write(b"x" * 1000)
    os.chmod(target, 0o640)
    assert write({}, target) == EMPTY
    assert os.stat(target).st_mode & 0o777 == 0o640
    assert os.listdir(tmp_path) == ["data.bin"]


def test_symbolic_link_target_is_written_through(tmp_path, target):
    real = tmp_path / "real.bin"
    real.write_bytes(b"old")
    os.symlink(real, target)
    write({}, target)
    assert os.path.islink(target) and real.read_bytes() == EMPTY


def test_failed_write_keeps_old_file_and_leaves_no_temporary(tmp_path, target):
    # A file-size limit makes the write itself fail part way.
    with open(target, "wb") as f:
        f.write(b"old")
    run_python(
        f"""
        import errno
        import numpy as np
        from travex import sections
        try:
            sections.omba_write_cgeneric_data(
                {{"doubles": {{"y": np.zeros(10000)}}}}, {target!r}, "m")
        except OSError as e:
            assert e.errno == errno.EFBIG and e.filename == {target!r}, e
        else:
            raise AssertionError("the write did not fail")
        """,
        file_size_limit=4096,
    )
    with open(target, "rb") as f:
        assert f.read() == b"old"
    assert os.listdir(tmp_path) == ["data.bin"]
