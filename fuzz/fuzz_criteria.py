"""The criterion collectors (cpo, pit and failure; po and waic; gcpo) on
arbitrary file content, against the references: the files' leading counts
and positions come from the input bytes, so counts below 1, NaN and huge
ones occur with records after them."""

from _harness import (
    assert_same_outcome,
    folder_holding,
    outcome,
    rref,
    run,
    same_result,
    split,
)
from travex import collect


def test_one_input(data):
    cpo, pit, po, gcpo = split(data, 4)
    d = folder_holding(
        {"cpo/cpo.dat": cpo, "cpo/pit.dat": pit, "po/po.dat": po, "gcpo/gcpo.dat": gcpo}
    )
    for read, want in (
        (
            collect._collect_cpo,
            outcome(rref.collect_cpo, {"cpo.dat": cpo, "pit.dat": pit}),
        ),
        (collect._collect_po, outcome(rref.collect_po, po)),
        (collect._collect_waic_from_po, outcome(rref.collect_waic, po)),
        (collect._collect_gcpo, outcome(rref.collect_gcpo, gcpo)),
    ):
        assert_same_outcome(outcome(read, d), want, same_result)


if __name__ == "__main__":
    run(test_one_input)
