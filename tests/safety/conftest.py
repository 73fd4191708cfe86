"""What a check's table row expects (acceptance, or one refusal with its whole text),
and the two routes a value check takes: numpy importable or hidden."""

import sys

import pytest
from travex._safety import SafetyError


@pytest.fixture
def outcome():
    """outcome(message, check, *args, **kwargs): with `message` None the check
    returns None, else it raises SafetyError with exactly that message."""

    def run(message, check, *args, **kwargs):
        if message is None:
            assert check(*args, **kwargs) is None
            return
        with pytest.raises(SafetyError) as ei:
            check(*args, **kwargs)
        assert str(ei.value) == message

    return run


class _NumpyRoute:
    def __init__(self, mode, monkeypatch):
        self.mode = mode
        self._monkeypatch = monkeypatch

    def hide(self):
        """'hidden': numpy cannot be imported inside a check from now on (the
        inputs are built before; pandas stays loaded, so data frames are still
        recognised)."""
        if self.mode == "hidden":
            self._monkeypatch.setitem(sys.modules, "numpy", None)

    def pick(self, expected):
        """A case's outcome: the same for both routes, or {mode: outcome}."""
        return expected[self.mode] if isinstance(expected, dict) else expected


@pytest.fixture(params=["numpy", "hidden"])
def numpy_route(request, monkeypatch):
    """Runs a test with numpy importable and with numpy hidden at call time."""
    return _NumpyRoute(request.param, monkeypatch)
