"""The readers of misc/config/configs.dat and misc/config_preopt/configs.dat
on arbitrary file content (no text files beside them), against the
references; every count of the layouts comes from the input bytes."""

from _harness import folder_holding, outcome, rref, run, same_result
from travex import collect

READERS = [
    ("config", collect._collect_misc_configs, rref.read_configs),
    ("config_preopt", collect._collect_misc_configs_preopt, rref.read_preopt),
]


def test_one_input(data):
    # Without scipy: the triplet dicts carry whatever indices the file holds.
    collect._HAS_SCIPY = False
    try:
        for sub, read, reference in READERS:
            d = folder_holding({f"{sub}/configs.dat": data})
            got = outcome(read, d)
            assert got[0] == "ok", got
            same_result(got[1], reference(data, {}, False))
    finally:
        collect._HAS_SCIPY = True


if __name__ == "__main__":
    run(test_one_input)
