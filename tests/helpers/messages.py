"""Error texts the native modules share, built in one place for every test."""


def wrong_type(arg, expected, got):
    """The message of an argument refused for its type.

    `got` is the type's name as the interpreter prints it: "NoneType", "numpy.bool",
    "collections.OrderedDict"; `type(value).__name__` for a class defined in Python.
    """
    return f"Argument '{arg}' has incorrect type (expected {expected}, got {got})"
