// `collect_omba_results`: finds the results directory of a run, reads every
// block from it in order and documents what each file gives; the blocks it
// reads besides the collectors', and their merge into the results dict, are
// in assembly_blocks.cpp.
#include "assembly_blocks.hpp"

namespace travex::collect {

namespace {

// Raised as RuntimeError when the module-level flag `_HAS_BINARY_HELPERS` is falsy. The check
// comes before any path is looked at, so even a call on a missing folder fails with this message.
constexpr const char *kNoBinary =
    "collect_omba_results requires the binary helper module. Reinstall 'travex' or "
    "provide a compatible travex.binary module to enable result collection.";
// The three misc entries that "mode" repeats. They go in after "theta" and "x", in this array's
// order, so that is their key order in the dict.
constexpr const char *kModeKeys[] = {"theta.tags", "mode.status", "log.posterior.mode"};

/// The results directory of the call's `entry_dir`; None (with its debug
/// line) when there is no model folder or no completed results directory.
py::object results_dir_of(const Call &c, const Debug &dbg) {
    // `entry_dir` has two roles: it is the model folder when `allow_parent` is false, and it is
    // the path named in the debug line whichever folder fails.
    const py::object &entry_dir = c.arg("entry_dir");
    // With `allow_parent` true (the default) the latest model folder under `entry_dir` is
    // resolved. That may give None; with it false, `entry_dir` is taken as it stands.
    py::object model_dir = c.flag("allow_parent")
                               ? c.ns(sym::_resolve_latest_model_dir)(entry_dir)
                               : entry_dir;
    // The None test comes first, so a failed resolve and a path that is not a directory end the
    // same way: one debug line naming `entry_dir`, not the resolved folder.
    if (model_dir.is_none() || !is_dir(c, model_dir)) {
        dbg(py::str("Not a directory: ") + entry_dir);
        return py::none();
    }
    // None here means no results directory with its ".ok" marker. The debug line is printed only
    // then, and `res_dir` is returned either way, so the caller's None test covers both failures.
    py::object res_dir = c.ns(sym::_resolve_results_dir_like_R)(model_dir);
    if (res_dir.is_none())
        dbg(py::str("No valid results.files(-NNNN...) with .ok under: ") +
            as_text(model_dir));
    return res_dir;
}

// Reads every block in a fixed order, driven by what each step needs. misc comes first because the
// latent, hyperparameter and mode steps take it. ".theta_mode" is read before the hyperparameters,
// which take it. The latent blocks come before the residuals, which are built from their DIC and
// PO parts. All parts are then handed to `assemble_results`.
py::object collect_omba_results(Call &c) {
    // This check precedes all path work, so a module built without the binary readers raises even
    // when `entry_dir` does not exist.
    if (!truth(c.ns(sym::_HAS_BINARY_HELPERS)))
        raise(PyExc_RuntimeError, kNoBinary);
    // Built once from the `debug` flag. Its `on` value is passed to the misc reader too, so that
    // reader prints its own lines under the same switch.
    const Debug dbg{c.flag("debug")};
    // Read once here; it only decides, below, whether the latent blocks are read or replaced by
    // skipped ones.
    const bool only_hyperparam = c.flag("only_hyperparam");
    py::object res_dir = results_dir_of(c, dbg);
    // The reason was already printed by `results_dir_of` when debug is on. The caller only sees
    // None.
    if (res_dir.is_none())
        return py::none();
    // Joins a name onto the results directory. It captures `c` and `res_dir` by reference; both
    // live until this function returns.
    auto file = [&](const char *name) { return join(c, res_dir, name); };
    py::object dryrun = file("dryrun");
    // A dry run short-circuits everything. Nothing else is read, not even misc or "totaloffset",
    // so a dry-run folder never raises the missing-offset RuntimeError.
    if (!path_missing(c, dryrun)) {
        py::dict out;
        out["dryrun"] = c.ns(sym::_read_lines)(dryrun);
        return out;
    }

    // Holds the blocks outside the latent and hyperparameter groups. It is filled field by field
    // below and merged into the result by `assemble_results`.
    OtherBlocks o;
    dbg("misc");
    // Read before both `collect_latent` and `collect_hyper`, which take `o.misc`. The `debug`
    // keyword is a Python bool built from `dbg.on`.
    o.misc = c.ns(sym::_collect_misc)(res_dir, py::arg("debug") = py::bool_(dbg.on));
    // With `only_hyperparam`, `skipped_latent()` stands in and no latent folder is touched. `b` is
    // const from here on and is only read.
    const LatentBlocks b =
        only_hyperparam ? skipped_latent() : collect_latent(c, dbg, res_dir, o.misc);
    dbg("mlik");
    o.mlik = c.ns(sym::_collect_mlik)(res_dir);
    dbg("Q");
    o.q = c.ns(sym::_collect_q)(res_dir);
    dbg("graph");
    o.graph = c.ns(sym::_collect_graph)(res_dir);

    // "totaloffset.dat" is the one file whose absence ends the collection. It is checked only
    // after misc, the latent blocks, mlik, Q and graph have been read, so any error those raise
    // comes first.
    py::object off_path = join(c, file("totaloffset"), "totaloffset.dat");
    // The message carries the full joined path, built by concatenating a Python str with the path
    // object.
    if (path_missing(c, off_path))
        raise(PyExc_RuntimeError, py::str("Missing required file: ") + off_path);
    py::dict offset;
    // Stored under this single key and later merged into the result as "offset.linear.predictor".
    offset["offset.linear.predictor"] = c.ns(sym::_read_float64_auto)(off_path);
    o.offset = offset;
    // Read here, before `collect_hyper`, because the hyperparameter step takes this vector as an
    // argument. It also fills "mode"["theta"] below.
    py::object theta_mode = mode_vector(c, file(".theta_mode"));
    py::object x_mode = mode_vector(c, file(".x_mode"));
    // Kept as a list of lines and used only for "version"["omba.call"].
    py::object gitid = c.ns(sym::_read_lines)(file(".gitid"));
    // Takes both `theta_mode` and `o.misc`. Both must already be read, which the order above
    // ensures.
    const HyperBlocks h = collect_hyper(c, dbg, res_dir, theta_mode, o.misc);

    py::dict log;
    // `logfile_lines` takes the whole call, so it reads `file_log` and `file_log2` from the
    // arguments itself.
    log["logfile"] = logfile_lines(c);
    o.log = log;
    // Built from the latent blocks' DIC and PO parts. With `only_hyperparam` these come from
    // `skipped_latent()`, so this step also runs when the latent folders were skipped.
    py::dict residuals = deviance_residuals(b.dic, b.po);
    // The raw lines of "cpu-intern", stored as they come from `_read_lines`.
    o.cpu_intern = c.ns(sym::_read_lines)(file("cpu-intern"));
    dbg("model.matrix");
    o.model_matrix = c.ns(sym::_collect_model_matrix)(res_dir);

    // Insertion order sets the key order: "theta", "x", then the `kModeKeys` entries.
    py::dict mode;
    mode["theta"] = theta_mode;
    mode["x"] = x_mode;
    // Each value is looked up in misc by `misc_entry`, so these three "mode" entries mirror misc
    // rather than being read again from disk.
    for (const char *key : kModeKeys)
        mode[key] = misc_entry(o.misc, key);
    o.mode = mode;
    py::dict version;
    // The truth test guards the index: an empty list of lines, like None, gives None instead of an
    // IndexError. For example, lines ["abc", "def"] give "abc".
    version["omba.call"] =
        !gitid.is_none() && truth(gitid) ? py::object(gitid[py::int_(0)]) : py::none();
    // Always None; no source for this entry is read.
    version["R.OMBA"] = py::none();
    o.version = version;
    // `b`, `h`, the residuals and `o` are combined into the single results dict.
    return assemble_results(b, h, residuals, o);
}

} // namespace

// What help() shows for the entry point.
const char *const kCollectResultsDoc =
    R"doc(Read the results of a finished engine run into one results dict.

The latest model folder ("omba.model" or "omba.model-N" with the highest N)
under `entry_dir` is located, and inside it the completed results directory
(the one marked by ".ok"). Every result block is read from it and assembled
into a dict of 49 keys in a fixed order: "names.fixed", "summary.fixed",
"marginals.fixed", the linear combinations, "mlik", "cpo", "gcpo", "po",
"waic", "residuals", the random effects, the linear predictor and fitted
values, the hyperparameters, "offset.linear.predictor", the SPDE blocks,
"logfile", "misc", "dic", "mode", "joint.hyper", "nhyper", "version", "Q",
"graph", "model.matrix", "ok" (True) and "cpu.intern". Nothing is written
to disk.

A missing or damaged file ends the collection only where Raises says so.
Otherwise it leaves a gap whose form depends on the file: a None value, but
also an empty array, a size record of zeros, a stand-in name or a table of
NaN. The list below says what each missing or damaged file gives; keys and
entries not named keep their values. A float64 file is damaged when its
length is not a multiple of 8 bytes; one of a fitting length is read as
numbers, whatever its bytes hold. A kavlet (matrix) file is damaged when its
header does not describe it or it is cut short. A text file gives the lines
it has (undecodable bytes replaced), so it is never damaged. Empty means 0
bytes.

In the results directory:

".ok"
    Missing: the folder is not a completed results directory.
"dryrun"
    Present: {"dryrun": its lines} is returned; nothing else is read.
"totaloffset/totaloffset.dat"
    Missing: RuntimeError. Empty: "offset.linear.predictor" is an empty
    array; damaged: None.
".theta_mode"
    Missing, empty, damaged or one value only: "mode"["theta"] is an empty
    array, "nhyper" 0, and "joint.hyper" and the four hyperparameter keys
    None; no hyperparameter folder and no "joint.dat" is read.
".x_mode"
    Missing, empty, damaged or one value only: "mode"["x"] is an empty
    array.
".gitid"
    Missing or empty: "version"["omba.call"] is None.
"cpu-intern"
    Missing: "cpu.intern" is None.
"joint.dat"
    One row a line: the theta values, named by the theta tags (misc
    "theta-tags") in order, then the log posterior density and the
    integration weight (a file of two columns has no theta column). A file
    of one number a line, n lines, is read as one row of n columns, as a
    one-line file is. Missing, empty, no numbers (blank or comment lines
    only), not a table of numbers, fewer than two columns (one number
    alone) or more columns than the theta tags plus two: "joint.hyper" is
    None.
"graph.dat"
    Missing or unreadable: "graph" is None.
"Q/precision-matrix.pbm", "Q/precision-matrix-reordered.pbm",
"Q/precision-matrix_L.pbm"
    Missing or no PBM picture: "Q"["Q"], "Q"["Q.reorder"] or "Q"["L"] is
    None; "Q" is None when none of the three is read.
"marginal-likelihood/marginal-likelihood.dat"
    Missing, empty or damaged: "mlik" is None.
"cpo/cpo.dat", "cpo/pit.dat", "cpo/failure.dat"
    Missing, empty or damaged: that entry of "cpo" is None.
"po/po.dat"
    Missing, empty or damaged: "po" and "waic" are None.
"gcpo/gcpo.dat"
    Missing, empty or damaged: every entry of "gcpo" is None.
"dic/dic.dat"
    Missing, damaged or fewer than 4 values: "dic" and
    "residuals"["deviance.residuals"] are None.
"dic/e_deviance.dat", "dic/deviance_e.dat" (kavlet)
    Missing or damaged: "dic" has no "local.dic" and "local.p.eff", and
    their family sums are zeros.
"dic/e_deviance_sat.dat", "dic/deviance_e_sat.dat" (kavlet)
    Missing or damaged: "dic" has no "local.dic.sat", and its family sums
    are zeros; without "e_deviance_sat.dat",
    "residuals"["deviance.residuals"] is None too.
"dic/sign.dat" (kavlet)
    Missing or damaged: "residuals"["deviance.residuals"] is None.
"dic/family_idx.dat" (kavlet)
    Missing, damaged or an index outside 0 .. n-1: "dic" has no "family"
    and no family sums.
"model.matrix/matrix.dat", "model-matrix.dat", "model.matrix.dat",
"X.dat", "A.dat" (kavlet)
    The first of them that reads is "model.matrix". With none, "i.dat",
    "j.dat", "v.dat" and "dim.dat" give it as a sparse matrix (a dict of
    its triplets without scipy), or None when one of the first three is
    missing or damaged, their lengths differ, or an index lies outside the
    shape.
"linkfunctions.names", "linkfunctions.link"
    Either missing, or the link file damaged: "misc" has no
    "linkfunctions" and no "family".

In "misc" (missing: "misc" and the three entries "mode" takes from it are
None):

"theta-tags", "theta-from", "theta-to", "warnings.txt"
    Missing: "theta.tags" (and "mode"["theta.tags"]), "from.theta",
    "to.theta" or "warnings" is None.
"covmat-hyper-internal.dat", "covmat-eigenvectors.dat",
"covmat-eigenvalues.dat"
    Missing, empty, damaged, or a first value that is not the dimension of
    the values after it: "cov.intern" and "cor.intern",
    "cov.intern.eigenvectors" or "cov.intern.eigenvalues" is None.
"reordering.dat"
    Missing, damaged or a value outside int32: "reordering" is None; empty:
    an empty array.
"stdev_corr_pos.dat", "stdev_corr_neg.dat", "opt_directions.dat",
"lincomb_derived_correlation_matrix.dat",
"lincomb_derived_covariance_matrix.dat" (kavlet)
    Missing or damaged: that entry is None.
"mode-status.dat", "nfunc.dat" (numbers as text, else float64)
    Missing, or damaged and no numbers as text: "mode.status" (and
    "mode"["mode.status"]) or "nfunc" is None; empty: an empty array.
"log-posterior-mode.dat" (numbers as text, else float64)
    Missing, empty, or damaged and no numbers as text:
    "log.posterior.mode" (and "mode"["log.posterior.mode"]) is None.
"opt-trace.dat"
    Missing or cut short: "opt.trace" is None.
"config/configs.dat", "config_preopt/configs.dat"
    Missing or cut short, or a "start.dat" or "n.dat" beside it that does
    not hold whole numbers: that folder gives no configurations, and
    "configs" is None when neither does. A missing "tag.dat", "start.dat"
    or "n.dat" gives an empty list in "contents"; a missing
    "theta-tag.dat" leaves the theta values without names.

In each fixed-effect folder ("fixed.effect*", "intercept"), one row of
"summary.fixed":

"TAG"
    Missing or empty: the name "NameMissing".
"summary.dat"
    Missing, empty or damaged: mean and sd NaN.
"quantiles.dat"
    Missing or damaged: the 0.025, 0.5 and 0.975 quantiles of a normal
    distribution of that mean and sd (none when either is not finite).
"mode.dat"
    Missing or damaged: the mean.
"cdf.dat"
    Missing or damaged: no cdf values.
"symmetric-kld.dat"
    Missing or damaged: kld NaN.
"marginal-densities.dat"
    Missing or damaged: a table of three rows of NaN.

In each folder of many elements: the random effects ("random.effect*"),
the SPDE blocks ("spde2.blc*", "spde3.blc*") and the linear combinations
("lincomb*", the derived ones those whose name holds "derived.all"):

"TAG", "MODEL" (not for linear combinations)
    Missing or empty: the name "missing NAME"; the model "NoModelName".
"NAMES" (linear combinations)
    Missing, empty or fewer lines than rows: the rows are numbered from 0.
"id-names.dat" (not for linear combinations)
    Missing or fewer lines than rows: "ID" keeps the numbers.
"summary.dat"
    Missing (for a linear combination also empty): NaN rows, as many as
    the first line of "N" gives (none when "N" is missing or holds no
    count), columns "mean", "sd" and "kld"; a random effect or SPDE block
    then has no marginals. Empty (other folders): the summary is None.
    Damaged: ValueError.
"quantiles.dat", "mode.dat", "cdf.dat", "symmetric-kld.dat"
    Missing or damaged: their columns are left out.
"marginal-densities.dat"
    Missing or damaged: the folder's marginals are None (the marginals key
    of the random effects or an SPDE block is None when no folder has
    marginals). Without names for every block they are keyed "index.1",
    "index.2", ...
"size.dat"
    Missing or damaged, or not five values, or n negative or NaN, or a
    value infinite: a size record of zeros.

In "predictor" (the linear predictor) and "predictor-user-scale" (the
fitted values):

"summary.dat"
    Missing: the folder is not read and its keys stay None (without the
    predictor's size record the fitted values have no row names). Empty: a
    summary without rows. Damaged: ValueError.
"size.dat" (of "predictor"; the other folder's is not read)
    Gives "size.linear.predictor" and the row names of both summaries;
    a summary whose rows the names do not match is the dict {"values",
    "_rownames", "_colnames"} in place of a DataFrame. Missing or damaged
    (as in the folders above): a size record of zeros, so no row names.
"quantiles.dat", "mode.dat", "cdf.dat", "symmetric-kld.dat" (this one
of "predictor" only)
    Missing or damaged: their columns are left out.
"marginal-densities.dat"
    Missing or empty: the marginals are None. Damaged: ValueError or
    OverflowError (see Raises).

In each hyperparameter folder ("hyperparameter*": those ending in
"user-scale" fill "summary.hyperpar" and "marginals.hyperpar", the others
the two "internal." keys), one row:

"TAG"
    Missing or empty: the name "missing NAME".
"summary.dat"
    Missing, empty, damaged or fewer than two values: mean and sd NaN.
"quantiles.dat", "mode.dat", "cdf.dat"
    Missing or damaged: NaN in their columns, which are left out when no
    folder gives them.
"marginal-densities.dat"
    Missing or damaged: the row has no marginal (the marginals key is None
    when no row has one); empty: an empty table.

Parameters
----------
entry_dir : str
    The folder holding the model folders, or (see `allow_parent`) a model
    folder or a results directory itself.
debug : bool, optional
    Print progress lines on standard output: one "[collect] " line per
    step, and the misc reader's own lines.
only_hyperparam : bool, optional
    Skip the fixed effects, linear combinations, DIC, CPO, GCPO, PO, WAIC,
    random effects, predictor and SPDE blocks; their keys hold None ("cpo",
    "gcpo" and "residuals" a dict whose entries are None).
file_log, file_log2 : str or None, optional
    Log files whose non-empty lines (tabs as eight blanks) fill "logfile",
    the first file's lines followed by the lines "", 72 "*" and "". A log
    file that does not exist adds no lines.
allow_parent : bool, optional
    When false, `entry_dir` itself is taken as the model folder.

Returns
-------
dict or None
    The results dict; {"dryrun": lines} when the results directory holds a
    file "dryrun"; None when `entry_dir` is not a directory or holds no
    completed results directory.

Raises
------
RuntimeError
    The module started without its binary vector readers, or the results
    directory lacks "totaloffset/totaloffset.dat".
ValueError
    A "summary.dat" of a random effect, SPDE block or linear combination,
    or of "predictor" or "predictor-user-scale", whose length is not a
    multiple of 8 bytes. A "marginal-densities.dat" of "predictor" or
    "predictor-user-scale" whose length is not a multiple of 8 bytes, or
    with a block count that is NaN or that would pad the block with more
    than 16777216 missing values.
OverflowError
    Such a "marginal-densities.dat" with an infinite block count.
OSError
    A result or log file exists but cannot be opened or read (no
    permission, a folder in its place). A folder in place of a kavlet
    file, a picture in "Q", "graph.dat", "joint.dat", "misc/opt-trace.dat"
    or "linkfunctions.link" counts as a missing file, and one in place of a
    file in "misc/config" or "misc/config_preopt" as a damaged
    "configs.dat".
TypeError
    `entry_dir` is not a str, or `file_log` or `file_log2` is neither a str
    nor None (a pathlib.Path is refused too).
)doc";

// The one public entry point of this file. Every argument but `entry_dir` has a default, and
// `allow_parent` defaults to true, so a folder holding model folders is the usual input.
void register_assembly(Table &t) {
    t.add(Def{
        .name = sym::collect_omba_results,
        .params =
            {{.name = "entry_dir", .annotation = "str"},
             {.name = "debug", .annotation = "bool", .dflt = py::bool_(false)},
             {.name = "only_hyperparam",
              .annotation = "bool",
              .dflt = py::bool_(false)},
             {.name = "file_log", .annotation = "Optional[str]", .dflt = py::none()},
             {.name = "file_log2", .annotation = "Optional[str]", .dflt = py::none()},
             {.name = "allow_parent", .annotation = "bool", .dflt = py::bool_(true)}},
        .returns = "Optional[Dict[str, Any]]",
        .doc = kCollectResultsDoc,
        .body = collect_omba_results});
}

} // namespace travex::collect
