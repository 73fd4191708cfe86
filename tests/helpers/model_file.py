"""Model files read back as the engine reads them, and compared line by line.

A model file is a comment header ("#" lines) followed by sections; a section starts
with its header line "!" + name + "!" and holds "key = value" lines; empty lines
separate sections.
"""

import os
import re
from typing import List, Sequence, Tuple, Union

_HEADER = re.compile(r"^!(.*)!$")

PathLike = Union[str, os.PathLike]


def _text(path: PathLike) -> str:
    # newline="" keeps a "\r" visible: the writers must never produce one.
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


def read_model_file(path: PathLike) -> List[Tuple[str, List[Tuple[str, str]]]]:
    """[(section name, [(key, value), ...]), ...] in file order.

    Comment lines and empty lines are skipped; any other line that is neither a
    section header nor a key line inside a section fails the reading.
    """
    sections: List[Tuple[str, List[Tuple[str, str]]]] = []
    for number, line in enumerate(_text(path).split("\n"), 1):
        if line == "" or line.startswith("#"):
            continue
        header = _HEADER.match(line)
        if header:
            sections.append((header.group(1), []))
        elif sections and " = " in line:
            key, _, value = line.partition(" = ")
            sections[-1][1].append((key, value))
        else:
            raise AssertionError(f"line {number} is no model-file line: {line!r}")
    return sections


def assert_lines(path: PathLike, expected_lines: Sequence[str]) -> None:
    """The file holds exactly these lines, each ended by one newline."""
    text = _text(path)
    assert text.endswith("\n") or text == "", f"no newline at the end: {text!r}"
    assert text.split("\n")[:-1] == list(expected_lines)
