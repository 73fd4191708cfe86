"""Run a snippet in a fresh interpreter with chosen modules made unimportable.

Start-up behaviour (optional libraries missing, a sibling module missing)
can only be seen in a new process, since each module starts once.
"""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

import travex

_PRELUDE = """
import sys

class _Hide:
    # Refuses the named modules and their submodules, as if not installed.
    def __init__(self, names):
        self.names = names

    def find_spec(self, name, path=None, target=None):
        for hidden in self.names:
            if name == hidden or name.startswith(hidden + "."):
                raise ImportError(f"No module named {{name!r}}")
        return None

sys.meta_path.insert(0, _Hide({hide!r}))
"""


def run_python(code, hide=(), env=None, check=True):
    """Runs `code` with the modules in `hide` unimportable; returns the result.

    The child finds travex where this process found it. With check=True a
    failing child fails the calling test with its stderr.
    """
    package_parent = str(Path(travex.__file__).resolve().parent.parent)
    child_env = dict(os.environ)
    child_env["PYTHONPATH"] = os.pathsep.join(
        [package_parent] + [p for p in child_env.get("PYTHONPATH", "").split(os.pathsep) if p]
    )
    if env:
        child_env.update(env)
    script = _PRELUDE.format(hide=tuple(hide)) + textwrap.dedent(code)
    proc = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, env=child_env, timeout=120
    )
    if check and proc.returncode != 0:
        raise AssertionError(f"child failed ({proc.returncode}):\n{proc.stderr}")
    return proc
