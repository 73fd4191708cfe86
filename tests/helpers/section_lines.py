"""Sections of a model file as "key = value" texts, and the data files their lines name."""

import os
import re
from pathlib import Path

from helpers.model_file import read_model_file

# The name of a fresh data file the writers create in the data directory.
TMP_NAME = r"omba_tmp_\d{16}_[0-9a-f]{32}"

# The lines of the iid model's default hyperparameter block.
IID_HYPER = [
    "initial = 4",
    "fixed = 0",
    "hyperid = 1001",
    "prior = loggamma",
    "parameters = 1 0.00005",
    "to.theta = function (x) <<NEWLINE>>log(x)",
    "from.theta = function (x) <<NEWLINE>>exp(x)",
]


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


def data_file(value, data_dir, suffix="", *, before="", after="", name=TMP_NAME):
    """The path a line's "$ombadatadir/..." value names, after checking how it is named.

    The value is `before` + "$ombadatadir/" + a `name` (a pattern) + `suffix` +
    `after`; the path is that of `name` + `suffix` in `data_dir`. `before` and `after`
    are texts the line adds, such as "table: " or the file-name prefix after a copied
    folder.
    """
    found = re.fullmatch(
        re.escape(before)
        + r"\$ombadatadir/("
        + name
        + re.escape(suffix)
        + ")"
        + re.escape(after),
        value,
    )
    assert found, value
    return Path(data_dir) / found[1]


def data_files(data_dir):
    """The names in the data directory, None when it does not exist."""
    return sorted(os.listdir(data_dir)) if os.path.isdir(data_dir) else None
