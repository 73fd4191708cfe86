"""_read_kavlet on arbitrary file content, with scipy and without, against
the reference: header length, element count and dimensions come from the
input bytes."""

from _harness import file_holding, outcome, rref, run, same_result
from travex import collect


def test_one_input(data):
    path = file_holding(data)
    for has_scipy in (True, False):
        collect._HAS_SCIPY = has_scipy
        try:
            got = outcome(collect._read_kavlet, path)
        finally:
            collect._HAS_SCIPY = True
        assert got[0] == "ok", got
        same_result(got[1], rref.read_kavlet(data, has_scipy))


if __name__ == "__main__":
    run(test_one_input)
