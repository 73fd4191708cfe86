"""Sections of a model file as "key = value" texts, and the data files their lines name."""

import os
import re

from helpers.model_file import read_model_file

# A data file the writers create: a fresh temporary name in the data directory.
DATA_PATH = re.compile(r"^\$ombadatadir/omba_tmp_\d+_[0-9a-f]{32}$")


def section_lines(path):
    """[(section name, ["key = value", ...]), ...]; comment lines as they stand."""
    return [
        (name, [line if key is None else f"{key} = {line}" for key, line in entries])
        for name, entries in read_model_file(path).sections
    ]


def only_section(path, name):
    """The lines of the one section of the file, which must be called `name`."""
    [(found, lines)] = section_lines(path)
    assert found == name
    return lines


def data_file(value, data_dir):
    """The path of the data file a line names, after checking how it is named."""
    assert DATA_PATH.match(value), value
    return value.replace("$ombadatadir", os.fspath(data_dir), 1)


def data_files(data_dir):
    return sorted(os.listdir(data_dir)) if os.path.isdir(data_dir) else []


def wrong_type(arg, expected, got):
    """The message of an argument refused for its type."""
    return f"Argument '{arg}' has incorrect type (expected {expected}, got {got})"
