"""The model-file helper the section tests compare written files with."""

import pathlib

import pytest

from helpers.model_file import (
    ModelFile,
    assert_model_text,
    parse_model_text,
    read_model_file,
)

TEXT = (
    "###  py-omba-sections 0.1.0\n"
    "##ombadatadir = data\n"
    "\n"
    "!OMBA.libR!\n"
    "R_HOME = /usr/lib/R\n"
    "\n"
    "!OMBA.Model!\n"
    "ombadir = \n"
    "expression = a = b\n"
    "## optpar.fp = stdout\n"
    "\n"
    "!\n"
    "x = 1\n"
)


def test_reads_header_and_sections_in_order(tmp_path):
    path = tmp_path / "Model.ini"
    path.write_text(TEXT, encoding="utf-8")
    assert read_model_file(path) == ModelFile(
        header=["###  py-omba-sections 0.1.0", "##ombadatadir = data"],
        sections=[
            ("OMBA.libR", [("R_HOME", "/usr/lib/R")]),
            (
                "OMBA.Model",
                [
                    ("ombadir", ""),
                    ("expression", "a = b"),
                    (None, "## optpar.fp = stdout"),
                ],
            ),
            ("", [("x", "1")]),
        ],
    )


@pytest.mark.parametrize(
    "text,message",
    [
        pytest.param(
            "!A!\nkey\n", "line 2 is no model-file line: 'key'", id="no-separator"
        ),
        pytest.param(
            "!A!\nkey =\n", "line 2 is no model-file line: 'key ='", id="no-blank-after"
        ),
        pytest.param(
            "x = 1\n!A!\n",
            "line 1 is no model-file line: 'x = 1'",
            id="key-before-sections",
        ),
        pytest.param(
            "!A!\r\nx = 1\n",
            "line 1 is no model-file line: '!A!\\r'",
            id="carriage-return",
        ),
    ],
)
def test_stray_lines_are_refused(text, message):
    with pytest.raises(ValueError) as info:
        parse_model_text(text)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "expected",
    [
        pytest.param(TEXT, id="text"),
        pytest.param(TEXT.splitlines(), id="lines"),
        pytest.param("golden", id="golden-file"),
    ],
)
def test_equal_text_passes(tmp_path, expected):
    path = tmp_path / "Model.ini"
    path.write_text(TEXT, encoding="utf-8")
    if expected == "golden":
        expected = tmp_path / "golden.ini"
        expected.write_text(TEXT, encoding="utf-8")
    assert_model_text(path, expected)


def test_difference_is_shown_as_a_line_diff(tmp_path):
    path = tmp_path / "Model.ini"
    path.write_text(TEXT.replace("x = 1\n", "x = 2 \n"), encoding="utf-8")
    with pytest.raises(AssertionError) as info:
        assert_model_text(path, TEXT)
    assert str(info.value) == "\n".join(
        [
            "model file differs:",
            "--- expected",
            f"+++ {path}",
            "@@ -11,3 +11,3 @@",
            " ",
            " !",
            "-x = 1",
            "+'x = 2 \\n'",
        ]
    )


def test_missing_last_line_end_is_shown(tmp_path):
    path = tmp_path / "Model.ini"
    path.write_text("!A!\nx = 1", encoding="utf-8")
    with pytest.raises(AssertionError) as info:
        assert_model_text(path, ["!A!", "x = 1"])
    assert str(info.value).splitlines()[-2:] == ["-x = 1", "+'x = 1'"]


def test_header_can_be_left_out(tmp_path):
    path = tmp_path / "Model.ini"
    path.write_text(TEXT.replace("0.1.0", "0.2.0"), encoding="utf-8")
    assert_model_text(path, TEXT, from_first_section=True)
    with pytest.raises(AssertionError) as info:
        assert_model_text(path, TEXT)
    assert str(info.value).splitlines()[3:] == [
        "@@ -1,3 +1,3 @@",
        "-###  py-omba-sections 0.1.0",
        "+###  py-omba-sections 0.2.0",
        " ##ombadatadir = data",
        " ",
    ]


def test_reads_text_as_written(tmp_path):
    # No newline translation: a "\r\n" file never equals its "\n" golden text.
    path = pathlib.Path(tmp_path, "Model.ini")
    path.write_bytes(b"!A!\r\nx = 1\r\n")
    with pytest.raises(AssertionError) as info:
        assert_model_text(path, ["!A!", "x = 1"])
    assert str(info.value).splitlines()[3:] == [
        "@@ -1,2 +1,2 @@",
        "-!A!",
        "-x = 1",
        "+'!A!\\r\\n'",
        "+'x = 1\\r\\n'",
    ]


def test_directory_lines_belong_to_the_header():
    text = "###  h\nombadatadir = /d\nombaresdir = r\n\n!A!\nx = 1\n"
    assert parse_model_text(text) == ModelFile(
        header=["###  h", "ombadatadir = /d", "ombaresdir = r"],
        sections=[("A", [("x", "1")])],
    )
