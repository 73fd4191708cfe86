"""A tour of the package from a fit call to its results, without the engine.

1. Checks a small Gaussian regression call with the safety checks (accepted),
   and a call with a family the package does not support (refused).
2. Writes the model file and the data directory for the accepted call with
   the section writers, and prints the model file.
3. Writes a synthetic results folder in the engine's layout (the engine is not
   part of this package; examples/synthetic_results.py stands in for it),
   reads it back with collect_omba_results and prints the summary tables.
4. Carries the fit's mode into the next model file (mode and update sections).
5. The other native modules: the bym2 mixing prior of a small map, a float64
   vector-block file, and a constrained precision-matrix inverse.
"""

import os
import sys
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))
from synthetic_results import write_synthetic_results  # noqa: E402

from travex import _safety, areaprior, binary, collect, precinv, sections  # noqa: E402

Y = np.array([1.2, 0.4, 2.2, 1.9, 3.1, 2.5, 3.8, 4.4])
X = np.arange(8.0) / 2


def heading(text):
    print(f"\n== {text} ==")


def ring(n):
    """Structure matrix of a ring of n regions (each touching two others)."""
    Q = 2 * np.eye(n) - np.eye(n, k=1) - np.eye(n, k=-1)
    Q[0, -1] = Q[-1, 0] = -1
    return Q


def demo_safety():
    heading("1. the fit call checked")
    call = {"family": "gaussian", "model": {"response": "y"}, "data": {"y": Y, "x": X}}
    snapshot = _safety.capture_user_call((), call)
    print("accepted call, families:", snapshot["__families__"])
    print("accepted call, snapshot keys:", list(snapshot))
    try:
        _safety.capture_user_call((), dict(call, family="zeroinflatedpoisson3"))
    except _safety.SafetyError as e:
        print("refused call, SafetyError:", e)


def write_model_file(folder):
    heading("2. model file and data directory")
    folder.mkdir(parents=True)
    model = str(folder / "Model.ini")
    data_dir, results = str(folder / "data"), str(folder / "results")
    sections.omba_problem_section(
        model,
        data_dir,
        results,
        hyperpar=True,
        return_marginals=True,
        return_marginals_predictor=False,
        dic=True,
        cpo=True,
        gcpo={},
        po=True,
        mlik=True,
        quantiles=[0.025, 0.5, 0.975],
        smtp=None,
        q=False,
        openmp_strategy=None,
        graph=False,
        config=False,
        likelihood_info=None,
        internal_opt=None,
        save_memory=None,
    )
    # The observations and the covariate go to the data directory (here as
    # kavlet files); the sections name them by their "$ombadatadir" paths.
    ones = np.ones(Y.size)
    names = {}
    for key, values in (
        ("response", np.column_stack([np.arange(Y.size), Y])),
        ("weights", ones),
        ("attributes", ones),
        ("lpscale", ones),
        ("intercept", ones),
        ("covariate", X),
    ):
        path = sections.omba_tempfile(tmpdir=data_dir)
        sections.omba_write_kavlet_file(values, path)
        names[key] = path.replace(data_dir, "$ombadatadir")
    sections.omba_data_section(
        model,
        "gaussian",
        names["response"],
        names["weights"],
        names["attributes"],
        names["lpscale"],
        {},
        data_dir=data_dir,
    )
    sections.omba_predictor_section(model, Y.size, 0, {}, None, data_dir, None)
    sections.omba_linear_section(
        model, names["intercept"], "(Intercept)", "fixed.effect00000001", {}, False
    )
    sections.omba_linear_section(
        model, names["covariate"], "x", "fixed.effect00000002", {}, False
    )
    sections.omba_omba_section(model, {"strategy": "gaussian"}, data_dir, "classic")
    text = Path(model).read_text(encoding="utf-8")
    print(f"--- {Path(model).name} ({text.count(chr(10))} lines) ---")
    print(text, end="")
    print("--- end of model file ---")
    print("data directory files:", len(os.listdir(data_dir)))


def show_results(folder):
    heading("3. synthetic results read back")
    print(
        "results folder: synthetic, written in the engine's layout by "
        "examples/synthetic_results.py (the engine is not part of this package)"
    )
    truth = write_synthetic_results(folder, Y, X)
    res = collect.collect_omba_results(str(folder))
    print("results dict keys:", len(res), "version:", res["version"]["omba.call"])
    with pd.option_context(
        "display.width", 160, "display.max_columns", None, "display.precision", 4
    ):
        print("summary.fixed:")
        print(res["summary.fixed"])
        print("summary.hyperpar:")
        print(res["summary.hyperpar"])
        print("internal.summary.hyperpar:")
        print(res["internal.summary.hyperpar"])
        print("summary.linear.predictor (first 3 rows):")
        print(res["summary.linear.predictor"].head(3))
        print("mlik:")
        print(res["mlik"])
    print(
        f"dic: {res['dic']['dic']:.4f}, effective parameters: {res['dic']['p.eff']:.1f}"
    )
    print(
        f"waic: {res['waic']['waic']:.4f}, effective parameters: "
        f"{res['waic']['p.eff']:.4f}"
    )
    print("cpo of the first 3 observations:", res["cpo"]["cpo"][:3].round(4))
    print(
        "hyperparameter mode (internal scale):",
        res["mode"]["theta"].round(4),
        "tags:",
        res["mode"]["theta.tags"],
    )
    print(
        "least-squares slope written:",
        round(float(truth["beta"][1]), 4),
        "slope read back:",
        round(float(res["summary.fixed"].loc["x", "mean"]), 4),
    )
    return res


def next_model_file(folder, res):
    heading("4. the fit's mode carried into the next model file")
    model, data_dir = str(folder / "Next.ini"), str(folder / "data")
    sections.omba_mode_section(model, {"result": res}, data_dir)
    sections.omba_update_section(model, data_dir, {"result": res})
    print(Path(model).read_text(encoding="utf-8"), end="")


def demo_areaprior():
    heading("5. other modules")
    table = areaprior.areaprior_phi(
        Q=ring(30), alpha=2 / 3, u=0.5, return_as_table=True
    )
    theta, logprior = table["theta"], table["logprior"]
    print(
        f"bym2 mixing prior on a ring of 30: {len(theta)} grid values, "
        f"theta {theta[0]:.2f} .. {theta[-1]:.2f}, max log density {logprior.max():.3f}"
    )


def demo_vector_file(folder):
    # Two marginal densities: block value, pair count, then (x, y) pairs.
    x = np.linspace(-2.0, 2.0, 5)
    blocks = [
        np.r_[k, len(x), np.column_stack([x, np.exp(-(x**2) / (k + 1))]).ravel()]
        for k in (1, 2)
    ]
    path = folder / "marginal.dat"
    np.concatenate(blocks).astype("<f8").tofile(path)

    vec = binary.omba_read_binary_file(path)
    print(f"float64 values read from {path.name}: {vec.size}")
    print("block matrix (x, then y and x of each block):")
    print(binary.omba_interpret_vector(vec).round(4))
    pairs = binary.omba_interpret_vector_list(vec)
    print(f"blocks: {len(pairs)}, shapes: {[p.shape for p in pairs]}")


def demo_precinv():
    # First-order random walk on 5 nodes: singular until the sum-to-zero
    # constraint is applied.
    n = 5
    Q = 2 * np.eye(n) - np.eye(n, k=1) - np.eye(n, k=-1)
    Q[0, 0] = Q[-1, -1] = 1
    cov = precinv.precinv(Q, constr={"A": np.ones((1, n)), "e": [0.0]})
    print("constrained covariance of an RW1 on 5 nodes:")
    print(cov.round(4))
    print("largest absolute row sum:", np.abs(cov.sum(axis=1)).max().round(12))


if __name__ == "__main__":
    demo_safety()
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        write_model_file(tmp / "fit")
        result = show_results(tmp / "fit" / "results")
        next_model_file(tmp / "fit", result)
        demo_areaprior()
        demo_vector_file(tmp)
    demo_precinv()
