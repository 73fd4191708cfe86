"""Error texts the native modules share, built in one place for every test."""


def wrong_type(arg, expected, got):
    """The message of an argument refused for its type.

    `got` is the type's name as the interpreter prints it: "NoneType", "numpy.bool",
    "collections.OrderedDict"; `type(value).__name__` for a class defined in Python.
    """
    return f"Argument '{arg}' has incorrect type (expected {expected}, got {got})"


def safety_message(text):
    """The message of a refusal by a fit-call safety check."""
    return "travex safety check: " + text


def not_numeric(name):
    """A safety check's refusal of a value it cannot read as numbers."""
    return safety_message(f"could not interpret '{name}' as numeric values.")


def one_shot(name):
    """A safety check's refusal of an iterator it would use up."""
    return safety_message(
        f"'{name}' is a one-shot iterator and would be used up; pass a list, tuple or "
        "array instead."
    )


def unreadable_response(word):
    """A safety check's refusal of a response it cannot read as numbers."""
    return safety_message(f"could not interpret response values for {word} likelihood.")


def ntrials_length(n, n_obs):
    """A safety check's refusal of Ntrials that do not pair with the observations."""
    return safety_message(
        f"'Ntrials' length ({n}) must match number of observations ({n_obs})."
    )


# A fit call's family: not given, or given as nothing.
FAMILY_MISSING = safety_message("please pass the 'family' argument explicitly.")
FAMILY_EMPTY = safety_message("'family' may not be empty.")


def line_break(what, text):
    """The refusal of a text that would break a model-file line; `what` names it."""
    return f"{what} must not contain a line break: {text!r}"


def no_path(producer):
    """The refusal of a None where a path was to come from `producer` (e.g.
    "omba_tempfile()")."""
    return f"{producer} is None, which names no path"


# The PC prior's refusal of a probability or a bound outside (0, 1).
PC_OUTSIDE = "alpha in (0,1) and u in (0,1) are required."
