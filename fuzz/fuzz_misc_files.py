"""The counted files of the misc collector (covariance and eigen files,
opt-trace.dat, linkfunctions.link), size.dat, the "N" file of a block
without summary values and the files of a hyperparameter folder, on
arbitrary content, against the references."""

import numpy as np

from _harness import folder_holding, outcome, ref, rref, run, same_result, split
from travex import collect


def test_one_input(data):
    cov, vectors, values, trace, link, size, n, *hyper = split(data, 11)
    d = folder_holding(
        {
            "misc/covmat-hyper-internal.dat": cov,
            "misc/covmat-eigenvectors.dat": vectors,
            "misc/covmat-eigenvalues.dat": values,
            "misc/opt-trace.dat": trace,
            "linkfunctions.names": b"identity\n",
            "linkfunctions.link": link,
            "size.dat": size,
            "lincomb.all/N": n,
            **{
                f"hyperparameter 1/{name}.dat": part
                for name, part in zip(("summary", "quantiles", "mode", "cdf"), hyper)
            },
        }
    )
    with np.errstate(all="ignore"):  # NaN variances spread through the products
        got = outcome(collect._collect_misc, d)
        want_cov = rref.after_dimension(cov, True)
        want_cor = None if want_cov is None else rref.correlation(want_cov)
    assert got[0] == "ok", got
    misc = got[1]
    same_result(misc["cov.intern"], want_cov)
    same_result(misc["cor.intern"], want_cor)
    same_result(misc["cov.intern.eigenvectors"], rref.after_dimension(vectors, True))
    same_result(misc["cov.intern.eigenvalues"], rref.after_dimension(values, False))
    same_result(misc["opt.trace"], rref.read_opt_trace(trace))
    same_result(misc.get("family"), rref.read_link(link))
    same_result(collect._collect_size(d), rref.collect_size(size))
    rows = collect._collect_lincomb(d, False)["summary.lincomb"].shape[0]
    assert rows == rref.nan_rows((ref.read_lines(n) or [None])[0])
    table = collect._collect_hyperpar(d)["internal.summary.hyperpar"]
    want = rref.hyperparameter_row(*hyper)
    assert sorted(table.columns) == sorted(want)
    same_result({k: float(table[k].iloc[0]) for k in want}, want)


if __name__ == "__main__":
    run(test_one_input)
