"""Independent decoders of the engine's binary files, written from their byte layout."""

import struct

import numpy as np


def read_kavlet(path):
    """(header dict, matrix): a dense ndarray, or (rows, cols, values) if sparse."""
    data = open(path, "rb").read()
    (hlen,) = struct.unpack_from("<i", data, 0)
    assert hlen == 8
    fields = struct.unpack_from("<8i", data, 4)
    head = dict(
        zip(
            [
                "version",
                "elems",
                "nrow",
                "ncol",
                "datatype",
                "valuetype",
                "matrixtype",
                "storagetype",
            ],
            fields,
        )
    )
    vtype = "<i4" if head["valuetype"] == 0 else "<f8"
    width = 4 if head["valuetype"] == 0 else 8
    elems, pos = head["elems"], 36
    if head["datatype"] == 0:
        assert len(data) == pos + elems * width
        values = np.frombuffer(data, vtype, elems, pos)
        return head, values.reshape(head["ncol"], head["nrow"]).T
    assert len(data) == pos + elems * (8 + width)
    rows = np.frombuffer(data, "<i4", elems, pos)
    cols = np.frombuffer(data, "<i4", elems, pos + 4 * elems)
    values = np.frombuffer(data, vtype, elems, pos + 8 * elems)
    return head, (rows, cols, values)


def read_graph_records(path):
    """(n, [(node, [neighbours...]), ...]) of a binary graph file; checks the layout."""
    ints = struct.unpack(
        f"<{len(open(path, 'rb').read()) // 4}i", open(path, "rb").read()
    )
    assert ints[0] == -1
    n, pos, records = ints[1], 2, []
    for k in range(1, max(n, 0) + 1):
        node, count = ints[pos], ints[pos + 1]
        assert node == k and count >= 0
        records.append((node, list(ints[pos + 2 : pos + 2 + count])))
        pos += 2 + count
    assert pos == len(ints)
    return n, records
