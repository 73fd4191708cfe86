"""Every writer that names a data file takes the name from `omba_tempfile` and
refuses a replaced one that gives None, the same way: None would reach the
model file as the text "None"."""

import numpy as np
import pytest

from travex import sections

FILES = ("y.dat", "w.dat", "a.dat", "l.dat")
REFUSAL = "omba_tempfile() is None, which names no path"


def likelihood(model, data_dir, family, control, **kwargs):
    sections.omba_data_section(
        str(model), family, *FILES, control, data_dir=data_dir, **kwargs
    )


@pytest.fixture
def source(tmp_path):
    """A user's folder holding one file, "mesh.1"."""
    folder = tmp_path / "in"
    folder.mkdir()
    (folder / "mesh.1").write_bytes(b"x")
    return folder


@pytest.mark.parametrize(
    "write",
    [
        pytest.param(
            lambda m, d, s: sections.omba_copy_file_for_section(str(s / "mesh.1"), d),
            id="copy-file",
        ),
        pytest.param(
            lambda m, d, s: sections.omba_copy_dir_for_section(str(s), d), id="copy-dir"
        ),
        pytest.param(
            lambda m, d, s: sections.omba_copy_dir_for_section_spde(str(s / "mesh"), d),
            id="copy-spde",
        ),
        pytest.param(
            lambda m, d, s: likelihood(m, d, "sem", {"control.sem": {"B": "x"}}),
            id="sem",
        ),
        pytest.param(
            lambda m, d, s: likelihood(m, d, "poisson", {}, link_covariates=[[1.0]]),
            id="link-covariates",
        ),
        pytest.param(
            lambda m, d, s: sections.omba_write_hyper(
                [{"prior": "table: 1 2"}], file=str(m), data_dir=d
            ),
            id="table-prior",
        ),
        pytest.param(
            lambda m, d, s: sections.omba_expert_section(
                str(m), {"globalconstr": {"A": np.ones((1, 2)), "e": [0.0]}}, d
            ),
            id="global-constraint",
        ),
    ],
)
def test_none_from_a_replaced_tempfile_is_refused(
    model, data_dir, source, monkeypatch, write
):
    monkeypatch.setattr(sections, "omba_tempfile", lambda tmpdir=None, suffix="": None)
    with pytest.raises(ValueError) as e:
        write(model, data_dir, source)
    assert str(e.value) == REFUSAL
    assert not model.exists() or "None" not in model.read_text()
