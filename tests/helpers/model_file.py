"""Model files as the section writers leave them, read back and compared with golden text.

A model file is a comment header ("#" lines, and the lines naming the data and
results directories) followed by sections; a section starts
with its header line "!" + name + "!" ("!" alone for no name) and holds "key = value"
lines; empty lines separate, comment lines may also sit inside a section.
"""

import difflib
import os
import re
from typing import List, NamedTuple, Optional, Tuple, Union

_SECTION = re.compile(r"^!(?:(.*)!)?$")
# The only key lines that stand before the first section.
_DIRECTORY_LINE = re.compile(r"^omba(?:data|res)dir = ")

Entry = Tuple[Optional[str], str]


class ModelFile(NamedTuple):
    header: List[str]
    # (section name, entries); an entry is (key, value), or (None, line) for a comment
    sections: List[Tuple[str, List[Entry]]]


def _text(path):
    # newline="" keeps "\r" visible: the writers must not produce it.
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


def parse_model_text(text: str) -> ModelFile:
    """Split model-file text into header comments and ordered sections; refuse stray lines."""
    header: List[str] = []
    sections: List[Tuple[str, List[Entry]]] = []
    for number, line in enumerate(text.split("\n"), 1):
        if line == "":
            continue
        section = _SECTION.match(line)
        if section:
            sections.append((section.group(1) or "", []))
        elif line.startswith("#") and sections:
            sections[-1][1].append((None, line))
        elif line.startswith("#") or (not sections and _DIRECTORY_LINE.match(line)):
            header.append(line)
        elif sections and " = " in line:
            key, _, value = line.partition(" = ")
            sections[-1][1].append((key, value))
        else:
            raise ValueError(f"line {number} is no model-file line: {line!r}")
    return ModelFile(header, sections)


def read_model_file(path: Union[str, os.PathLike]) -> ModelFile:
    return parse_model_text(_text(path))


def _show(line: str) -> str:
    body = line[:-1] if line.endswith("\n") else line
    # Blanks at the end, carriage returns and a missing line end are invisible otherwise.
    if body != body.rstrip() or "\r" in body or not line.endswith("\n"):
        return repr(line)
    return body


def assert_model_text(
    path: Union[str, os.PathLike],
    expected: Union[str, List[str], os.PathLike],
    *,
    from_first_section: bool = False,
) -> None:
    """The file at `path` holds exactly `expected`, else fail with a line diff.

    `expected` is the whole text, a list of lines (each ends with a line end), or
    the path of a golden file. With `from_first_section` both sides are compared
    from their first section header on, leaving out a header that names the
    machine, the time or the working folder.
    """
    if isinstance(expected, os.PathLike):
        expected = _text(expected)
    elif isinstance(expected, list):
        expected = "".join(line + "\n" for line in expected)
    actual = _text(path)
    if from_first_section:
        actual, expected = (_from_first_section(t) for t in (actual, expected))
    if actual == expected:
        return
    diff = difflib.unified_diff(
        expected.splitlines(keepends=True),
        actual.splitlines(keepends=True),
        "expected",
        os.fspath(path),
        lineterm="",
        n=2,
    )
    shown = [
        d if d.startswith(("---", "+++", "@@")) else d[0] + _show(d[1:]) for d in diff
    ]
    raise AssertionError("model file differs:\n" + "\n".join(shown))


def _from_first_section(text: str) -> str:
    at = re.search(r"^!", text, re.MULTILINE)
    return text[at.start() :] if at else ""
