"""What a check's table row expects: acceptance, or one refusal with its whole text."""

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
