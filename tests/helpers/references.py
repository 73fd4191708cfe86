"""Small reference readers written from the file and vector layouts, in plain
Python: the property tests and the fuzz targets compare the native readers
with them. Each returns what the reader returns, or raises what it raises
(type and message)."""

import math
import re

import numpy as np

from helpers.messages import wrong_type

# A short last block is padded with at most this many NaN values; a block
# matrix with at most max(this, the vector's length).
MAX_PADDING = 2**24
NO_VAR = "<NO:VAR>"


# ---- float64 vector files and vector blocks -------------------------------------


def read_binary_file(data):
    """The values of a float64 vector file holding `data` (None: no file)."""
    if data is None:
        return None
    if len(data) % 8:
        raise ValueError("buffer size must be a multiple of element size")
    return np.frombuffer(data, "<f8").astype(np.float64)


def _walk(vec):
    """[(value, count, values held)]: value, count rounded half to even, then
    count pairs; a short last block holds fewer than 2 * count values."""
    v = [float(x) for x in np.asarray(vec, dtype=np.float64).ravel()]
    blocks, i, n = [], 0, len(v)
    while i + 1 < n:
        value, count = v[i], round(v[i + 1])  # round() raises for NaN and inf
        i += 2
        if count <= 0:
            blocks.append((value, 0, []))
            continue
        held = v[i : i + 2 * count]
        if 2 * count - len(held) > MAX_PADDING:
            raise ValueError(
                f"vector block declares {count} pairs but only {n - i} values remain; "
                f"refusing to pad more than {MAX_PADDING} missing values"
            )
        i += len(held)
        blocks.append((value, count, held))
    return blocks


def _pairs(count, held):
    """The (count, 2) pairs, NaN past the values held."""
    pairs = np.full(2 * count, math.nan)
    pairs[: len(held)] = held
    return pairs.reshape(count, 2)


def split_vector_blocks(vec):
    return [(value, _pairs(count, held)) for value, count, held in _walk(vec)]


def interpret_vector(vec):
    if vec is None:
        return None
    blocks = _walk(vec)
    if not blocks:
        return np.zeros((0, 0))
    if len(blocks) == 1:
        return _pairs(*blocks[0][1:])
    rows, width = max(count for _, count, _ in blocks), 1 + 2 * len(blocks)
    if rows == 0:
        return np.zeros((0, width))
    # Padding: the cells that hold no value of the vector (column 0 repeats
    # the x values of block 0).
    held = sum(len(h) for _, _, h in blocks) + (len(blocks[0][2]) + 1) // 2
    padding, n = rows * width - held, np.asarray(vec, dtype=np.float64).size
    limit = max(MAX_PADDING, n)
    if padding > limit:
        raise ValueError(
            f"vector of {n} values makes a block matrix of {rows} x {width} with "
            f"{padding} padding values; refusing more than {limit}"
        )
    matrix = np.full((rows, width), math.nan)
    for k, (_, count, h) in enumerate(blocks):
        pairs = _pairs(count, h)
        matrix[:count, 1 + 2 * k] = pairs[:, 1]
        matrix[:count, 2 + 2 * k] = pairs[:, 0]
    matrix[:, 0] = matrix[:, 2]
    return matrix


def interpret_vector_list(vec):
    if vec is None:
        return None
    return [_pairs(count, held) for _, count, held in _walk(vec)] or None


# ---- result files of collect ----------------------------------------------------


def read_lines(data):
    """Lines ended by LF, CR LF or a lone CR, each decoded as UTF-8 with bad
    bytes replaced (None: no file)."""
    if data is None:
        return None
    pieces = re.split(rb"\r\n|\r|\n", data)
    if pieces[-1] == b"":
        pieces.pop()
    return [p.decode("utf-8", "replace") for p in pieces]


def read_float64_auto(data):
    """A counted vector file (int32 n, then n values, n >= 1), else a plain
    one (size a multiple of 8), else None."""
    if data is None:
        return None
    if len(data) >= 12:
        n = int.from_bytes(data[:4], "little", signed=True)
        if n >= 1 and len(data) == 4 + 8 * n:
            return np.frombuffer(data, "<f8", offset=4)
    if len(data) % 8:
        return None
    return np.frombuffer(data, "<f8")


def read_numeric_text_or_binary(data):
    """Numbers as UTF-8 text separated by white space (white space alone: no
    numbers), else the binary forms."""
    if data is None:
        return None
    try:
        tokens = data.decode("utf-8").split()
        return np.array([float(t) for t in tokens], dtype=np.float64)
    except ValueError:  # not UTF-8, or a token float() refuses
        return read_float64_auto(data)


# ---- SEM matrix cells -------------------------------------------------------------


def _number(text):
    try:
        return float(text)
    except ValueError:
        return None


def parse_cell(cell):
    """(coefficient, variable) of one cell: a number, a variable, or their
    product in either order."""
    if type(cell) is not str:
        raise TypeError(wrong_type("expr", "str", type(cell).__name__))
    text = cell.replace(" ", "").replace("\t", "")
    if not text:
        return 0.0, ""
    factors = text.split("*")
    if len(factors) > 2:
        raise ValueError(
            f"omba_parse_Bmatrix: cell {cell!r} has more than two factors."
        )
    first = _number(factors[0])
    if len(factors) == 1:
        return (first, NO_VAR) if first is not None else (1.0, factors[0])
    second = _number(factors[1])
    if first is None and second is None:
        raise ValueError(
            f"omba_parse_Bmatrix: cell {cell!r} has more than one variable."
        )
    if first is not None and second is not None:
        raise ValueError(f"omba_parse_Bmatrix: cell {cell!r} has more than one number.")
    return (first, factors[1]) if first is not None else (second, factors[0])


def parse_bmatrix(mat):
    """{"A": coefficients, "B": names} in the input's shape; anything not
    two-dimensional is one column of all its cells."""
    arr = np.asarray(mat, dtype=object)
    rows, cols = arr.shape if arr.ndim == 2 else (arr.size, 1)
    parsed = [parse_cell(cell) for cell in arr.ravel().tolist()]
    names = np.empty(rows * cols, dtype=object)
    names[:] = [name for _, name in parsed]
    return {
        "A": np.array([coef for coef, _ in parsed], dtype=np.float64).reshape(
            rows, cols
        ),
        "B": names.reshape(rows, cols),
    }
