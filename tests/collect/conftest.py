"""Fixtures shared by the collect tests."""

import pytest

from travex import collect


@pytest.fixture(params=[True, False], ids=["scipy", "no-scipy"])
def has_scipy(request, monkeypatch):
    """Runs a test with scipy and as if it were not installed (sparse results
    then come as triplet dicts)."""
    if not request.param:
        monkeypatch.setattr(collect, "_HAS_SCIPY", False)
        monkeypatch.setattr(collect, "_scipy_coo", None)
    return request.param
