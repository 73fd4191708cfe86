"""Stand-in for the package's Python half: the survival response.

An ``omba_surv`` is a plain dictionary of the four response fields. Values are
stored as given; checking them is the job of the fit call's input checks.
"""

_FIELDS = ("time", "lower", "upper", "event")


class omba_surv(dict):
    """Survival response with the keys "time", "lower", "upper" and "event"."""

    def __init__(self, time=None, lower=None, upper=None, event=None):
        super().__init__(time=time, lower=lower, upper=upper, event=event)

    def __repr__(self):
        fields = ", ".join(f"{k}={self[k]!r}" for k in _FIELDS)
        return f"omba_surv({fields})"


def is_omba_surv(obj):
    """True when ``obj`` is a survival response made by ``omba_surv``."""
    return isinstance(obj, omba_surv)
