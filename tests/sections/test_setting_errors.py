"""Settings of the wrong type nested in the section writers' blocks: the error each
raises, and the model file's last line when it comes (None: nothing written)."""

import numpy as np
import pytest

from helpers.ffield_section import call as ffield
from travex import sections

FILES = ("y.dat", "w.dat", "a.dat", "l.dat")


def data(control):
    return lambda env: sections.omba_data_section(
        env.file, "poisson", *FILES, control, data_dir=env.data_dir
    )


def no_get(kind):
    return f"'{kind}' object has no attribute 'get'"


@pytest.mark.parametrize(
    "write, error, message, last_line",
    [
        # The link settings are read as a dict by two blocks: refused by name
        # before the section starts.
        pytest.param(
            data({"control.link": "logit"}),
            TypeError,
            "control.link must be a dict, not str",
            None,
            id="data-link-text",
        ),
        pytest.param(
            data({"control_link": [("model", "logit")]}),
            TypeError,
            "control_link must be a dict, not list",
            None,
            id="data-link-underscore-list",
        ),
        pytest.param(
            data({"hyper": [1]}),
            AttributeError,
            no_get("int"),
            "quantile = -1.0",
            id="data-hyper-entry",
        ),
        pytest.param(
            data({"control.link": {"hyper": ["x"]}}),
            AttributeError,
            no_get("str"),
            "link.model = log",
            id="data-link-hyper-entry",
        ),
        pytest.param(
            data({"control.mix": {"model": "gaussian", "hyper": [None]}}),
            AttributeError,
            no_get("NoneType"),
            "mix.integrator = default",
            id="data-mix-hyper-entry",
        ),
        pytest.param(
            lambda env: sections.omba_predictor_section(
                env.file, 2, 3, {"hyper": ["x"]}, None, env.data_dir, None
            ),
            AttributeError,
            no_get("str"),
            "compute = 1",
            id="predictor-hyper-entry",
        ),
        pytest.param(
            lambda env: sections.omba_lp_scale_section(
                env.file, {"hyper": [1]}, env.data_dir
            ),
            AttributeError,
            no_get("int"),
            "type = lp.scale",
            id="lp-scale-hyper-entry",
        ),
        pytest.param(
            lambda env: ffield(env.model, env.data_dir, {"model": "iid", "hyper": [3]}),
            AttributeError,
            no_get("int"),
            "constraint = 0",
            id="ffield-hyper-entry",
        ),
        pytest.param(
            lambda env: ffield(
                env.model,
                env.data_dir,
                {
                    "model": "bym2",
                    "graph": np.array([[0, 1], [1, 0]]),
                    "hyper": [{}, 3],
                },
                n=2,
            ),
            AttributeError,
            no_get("int"),
            "adjust.for.con.comp = 1",
            id="ffield-bym2-phi-entry",
        ),
        pytest.param(
            lambda env: sections.omba_lincomb_section(
                env.file, env.data_dir, {}, {"a": [{"v": [1]}]}
            ),
            AttributeError,
            no_get("list"),
            "file.offset = 0",
            id="lincomb-entry-value",
        ),
        pytest.param(
            lambda env: sections.omba_mode_section(
                env.file, {"result": {"mode": None}}, env.data_dir
            ),
            AttributeError,
            no_get("NoneType"),
            "type = mode",
            id="mode-of-result-None",
        ),
    ],
)
def test_nested_setting_of_wrong_type(env, write, error, message, last_line):
    with pytest.raises(error) as e:
        write(env)
    assert type(e.value) is error and str(e.value) == message
    if last_line is None:
        assert not env.model.exists() and env.data_files() is None
    else:
        assert env.last_line() == last_line
