"""Run a snippet in a fresh interpreter with chosen modules made unimportable.

Start-up behaviour (optional libraries missing, a sibling module missing)
can only be seen in a new process, since each module starts once.
"""

import contextlib
import os
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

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

# Caps the size of the files the child writes; a write past the cap fails
# with EFBIG instead of ending the child (SIGXFSZ ignored). Only the soft
# limit is lowered: the hard one stays, since an unprivileged process may not
# raise it back and the shell running the tests may have lowered it already.
_FILE_SIZE_LIMIT = """
import resource, signal

signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
_hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
resource.setrlimit(
    resource.RLIMIT_FSIZE,
    ({limit} if _hard == resource.RLIM_INFINITY else min({limit}, _hard), _hard),
)
"""


def run_python(code, hide=(), env=None, check=True, file_size_limit=None):
    """Runs `code` with the modules in `hide` unimportable; returns the result.

    The child finds travex where this process found it. With check=True a
    failing child fails the calling test with its stderr. A `file_size_limit`
    (bytes) caps the files the child writes before `code` runs: a write past
    it fails with EFBIG.
    """
    package_parent = str(Path(travex.__file__).resolve().parent.parent)
    child_env = dict(os.environ)
    child_env["PYTHONPATH"] = os.pathsep.join(
        [package_parent]
        + [p for p in child_env.get("PYTHONPATH", "").split(os.pathsep) if p]
    )
    if env:
        child_env.update(env)
    script = _PRELUDE.format(hide=tuple(hide))
    if file_size_limit is not None:
        script += _FILE_SIZE_LIMIT.format(limit=int(file_size_limit))
    script += textwrap.dedent(code)
    proc = subprocess.run(
        [sys.executable, "-c", script],
        capture_output=True,
        text=True,
        env=child_env,
        timeout=120,
    )
    if check and proc.returncode != 0:
        raise AssertionError(f"child failed ({proc.returncode}):\n{proc.stderr}")
    return proc


def outcome_in_child(code, env=None, file_size_limit=None):
    """Runs `code` in a fresh interpreter and returns "ok", or "Type: message"
    of the exception it raised. Code that could crash the interpreter is run
    this way: a crash (a signal, an abort) fails the calling test with the
    child's stderr instead of ending the test run. `file_size_limit`: as for
    `run_python`."""
    body = textwrap.indent(textwrap.dedent(code), "    ")
    wrapped = f"try:\n{body}\nexcept Exception as e:\n    print(f'{{type(e).__name__}}: {{e}}')\nelse:\n    print('ok')\n"
    return run_python(wrapped, env=env, file_size_limit=file_size_limit).stdout.strip()


@contextlib.contextmanager
def proc_file(value):
    """The path of a /proc file that reports a size of 0 but holds
    b"A=" + value + b"\\0": the environment of a waiting child process that
    was started with only the variable A set to `value` (bytes)."""
    if not os.path.isdir("/proc/self"):
        pytest.skip("no /proc file system")
    child = subprocess.Popen(["sleep", "60"], env={b"A": value})
    try:
        path = f"/proc/{child.pid}/environ"
        assert os.stat(path).st_size == 0
        # The child's exec may still be laying out its new stack when Popen
        # returns; until then the file reads as empty.
        deadline = time.monotonic() + 10
        while not Path(path).read_bytes() and time.monotonic() < deadline:
            time.sleep(0.001)
        yield path
    finally:
        child.kill()
        child.wait()
