"""A model file and a data directory for the section writers' tests; the fixtures
in tests/sections/conftest.py give each test one in a fresh working folder."""

import os
from pathlib import Path

from helpers.section_lines import TMP_NAME, data_file, data_files
from travex import sections

# The name of a numbered data file (see `SectionEnv.number_data_files`).
NUMBERED_NAME = r"f\d+"


class SectionEnv:
    """ "model.ini" and the data directory "data" in `folder`."""

    def __init__(self, folder):
        self.tmp = Path(folder)
        self.model = self.tmp / "model.ini"
        self.data = self.tmp / "data"
        self.file, self.data_dir = str(self.model), str(self.data)
        self.made = []
        self._name = TMP_NAME

    def number_data_files(self, monkeypatch):
        """Name the writers' fresh data files f1, f2, ... in the order they are asked
        for, so that whole sections compare with golden text; the list of their paths.

        The real `omba_tempfile` still runs first: it checks the arguments and
        creates the directory.
        """
        real = sections.omba_tempfile

        def numbered(tmpdir=None, suffix=""):
            real(tmpdir=tmpdir, suffix=suffix)
            self.made.append(os.path.join(tmpdir, f"f{len(self.made) + 1}{suffix}"))
            return self.made[-1]

        monkeypatch.setattr(sections, "omba_tempfile", numbered)
        self._name = NUMBERED_NAME
        return self.made

    def text(self):
        """The model file's text, "" when it does not exist."""
        if not self.model.exists():
            return ""
        with open(self.model, encoding="utf-8", newline="") as f:
            return f.read()

    def last_line(self):
        """The model file's last line, which must be whole."""
        text = self.text()
        assert text.endswith("\n"), text
        return text[:-1].rpartition("\n")[2]

    def value(self, key, occurrence=0):
        """The value of the `occurrence`-th line of `key` in the model file."""
        values = [
            line.partition(" = ")[2]
            for line in self.text().split("\n")
            if line.partition(" = ")[0] == key
        ]
        return values[occurrence]

    def data_file(self, value, suffix="", **texts):
        """The file in the data directory a line's value names (see `data_file`)."""
        return data_file(value, self.data, suffix, name=self._name, **texts)

    def data_files(self):
        """The names in the data directory, None when it does not exist."""
        return data_files(self.data)
