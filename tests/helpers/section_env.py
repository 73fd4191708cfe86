"""A model file and a data directory for the section writers' tests.

With `numbered=True` the writers' fresh data-file names become "file1", "file2",
... in the data directory (the real `omba_tempfile` still runs first and creates
the directory), so that whole sections can be compared with golden text.
"""

import itertools
import os
import re
from pathlib import Path

from travex import sections

# The form of a data-file line's value when the real temporary names are used.
DATA_PATH = re.compile(r"^\$ombadatadir/omba_tmp_\d+_[0-9a-f]{32}$")


class SectionEnv:
    def __init__(self, tmp_path, monkeypatch, numbered=True):
        self.tmp = Path(tmp_path)
        self.model = self.tmp / "Model.ini"
        self.data = self.tmp / "data"
        self.file, self.data_dir = str(self.model), str(self.data)
        if numbered:
            real, count = sections.omba_tempfile, itertools.count(1)

            def numbered_name(tmpdir=None, suffix=""):
                real(tmpdir=tmpdir, suffix=suffix)
                return os.path.join(tmpdir, f"file{next(count)}{suffix}")

            monkeypatch.setattr(sections, "omba_tempfile", numbered_name)

    def text(self):
        """The model file's text, "" when it does not exist."""
        if not self.model.exists():
            return ""
        with open(self.model, encoding="utf-8", newline="") as f:
            return f.read()

    def last_line(self):
        return self.text().split("\n")[-2]

    def data_files(self):
        """The names in the data directory, None when it does not exist."""
        return sorted(os.listdir(self.data)) if self.data.exists() else None

    def path(self, value):
        """The file a key line's "$ombadatadir/..." value names."""
        assert value.startswith("$ombadatadir/"), value
        return self.data / value[len("$ombadatadir/") :]

    def value(self, key, occurrence=0):
        """The value of the `occurrence`-th line of `key` in the model file."""
        values = [line.partition(" = ")[2] for line in self.text().split("\n")
                  if line.partition(" = ")[0] == key]
        return values[occurrence]


def type_text(name, expected, value):
    """The entry type error of an argument."""
    return (
        f"Argument '{name}' has incorrect type "
        f"(expected {expected}, got {type(value).__name__})"
    )
