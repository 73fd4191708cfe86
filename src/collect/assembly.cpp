// `collect_omba_results`: finds the results directory of a run and assembles
// what every collector reads from it into one results dict; the blocks it
// reads besides the collectors' are in assembly_blocks.cpp.
#include "assembly_blocks.hpp"

namespace travex::collect {

namespace {

constexpr const char *kNoBinary =
    "collect_omba_results requires the binary helper module. Reinstall 'travex' or "
    "provide a compatible travex.binary module to enable result collection.";
constexpr const char *kModeKeys[] = {"theta.tags", "mode.status", "log.posterior.mode"};

/// The lines of a log file, tabs as eight blanks, empty lines dropped; no
/// lines for no path, an empty path or a path naming nothing.
py::list log_lines(const Call &c, const py::object &path) {
    py::list out;
    if (path.is_none() || !truth(path) || path_missing(c, path))
        return out;
    py::object lines = c.ns(sym::_read_lines)(path);
    if (lines.is_none())
        return out;
    py::str tab("\t"), blanks("        ");
    for (py::handle line : lines) {
        py::object text = line.attr("replace")(tab, blanks);
        if (py::len(text) > 0)
            out.append(text);
    }
    return out;
}

/// The lines of both log files, a separator after the first one's.
py::list logfile(const Call &c) {
    py::list lines;
    auto given = [&](const char *name) {
        const py::object &path = c.arg(name);
        return !path.is_none() && truth(path);
    };
    if (given("file_log")) {
        for (py::handle line : log_lines(c, c.arg("file_log")))
            lines.append(line);
        lines.append("");
        lines.append(std::string(72, '*'));
        lines.append("");
    }
    if (given("file_log2"))
        for (py::handle line : log_lines(c, c.arg("file_log2")))
            lines.append(line);
    return lines;
}

/// The results directory of the call's `entry_dir`; None (with its debug
/// line) when there is no model folder or no completed results directory.
py::object results_dir_of(const Call &c, const Debug &dbg) {
    const py::object &entry_dir = c.arg("entry_dir");
    py::object model_dir = c.flag("allow_parent")
                               ? c.ns(sym::_resolve_latest_model_dir)(entry_dir)
                               : entry_dir;
    if (model_dir.is_none() || !is_dir(c, model_dir)) {
        dbg(py::str("Not a directory: ") + entry_dir);
        return py::none();
    }
    py::object res_dir = c.ns(sym::_resolve_results_dir_like_R)(model_dir);
    if (res_dir.is_none())
        dbg(py::str("No valid results.files(-NNNN...) with .ok under: ") +
            as_text(model_dir));
    return res_dir;
}

/// The blocks read from the results directory outside the latent and
/// hyperparameter ones, in the order the results dict takes them.
struct OtherBlocks {
    py::object mlik, q, graph, offset, log, misc, mode, version, model_matrix,
        cpu_intern;
};

/// The results dict: every block merged in its place, then "ok" and
/// "cpu.intern".
py::dict assemble(const LatentBlocks &b, const HyperBlocks &h,
                  const py::dict &residuals, const OtherBlocks &o) {
    py::dict res;
    auto merge = [&](const py::object &block) { res.attr("update")(block); };
    auto store = [&](const char *key, const py::object &value) {
        py::dict one;
        one[key] = value;
        merge(one);
    };
    merge(b.fixed);
    merge(b.lincomb);
    merge(b.derived);
    merge(o.mlik);
    store("cpo", b.cpo);
    store("gcpo", b.gcpo);
    merge(b.po);
    store("waic", b.waic);
    store("residuals", residuals);
    merge(b.random);
    merge(b.predictor);
    merge(h.hyperpar);
    merge(o.offset);
    merge(b.spde2);
    merge(b.spde3);
    merge(o.log);
    py::dict rest;
    rest["misc"] = o.misc;
    rest["dic"] = b.dic;
    rest["mode"] = o.mode;
    rest["joint.hyper"] = h.joint;
    rest["nhyper"] = py::int_(h.nhyper);
    rest["version"] = o.version;
    rest["Q"] = o.q;
    merge(rest);
    merge(o.graph);
    merge(o.model_matrix);
    res["ok"] = py::bool_(true);
    res["cpu.intern"] = o.cpu_intern;
    return res;
}

py::object collect_omba_results(Call &c) {
    if (!truth(c.ns(sym::_HAS_BINARY_HELPERS)))
        raise(PyExc_RuntimeError, kNoBinary);
    const Debug dbg{c.flag("debug")};
    const bool only_hyperparam = c.flag("only_hyperparam");
    py::object res_dir = results_dir_of(c, dbg);
    if (res_dir.is_none())
        return py::none();
    auto file = [&](const char *name) { return join(c, res_dir, name); };
    py::object dryrun = file("dryrun");
    if (!path_missing(c, dryrun)) {
        py::dict out;
        out["dryrun"] = c.ns(sym::_read_lines)(dryrun);
        return out;
    }

    OtherBlocks o;
    dbg("misc");
    o.misc = c.ns(sym::_collect_misc)(res_dir, py::arg("debug") = py::bool_(dbg.on));
    const LatentBlocks b =
        only_hyperparam ? skipped_latent() : collect_latent(c, dbg, res_dir, o.misc);
    dbg("mlik");
    o.mlik = c.ns(sym::_collect_mlik)(res_dir);
    dbg("Q");
    o.q = c.ns(sym::_collect_q)(res_dir);
    dbg("graph");
    o.graph = c.ns(sym::_collect_graph)(res_dir);

    py::object off_path = join(c, file("totaloffset"), "totaloffset.dat");
    if (path_missing(c, off_path))
        raise(PyExc_RuntimeError, py::str("Missing required file: ") + off_path);
    py::dict offset;
    offset["offset.linear.predictor"] = c.ns(sym::_read_float64_auto)(off_path);
    o.offset = offset;
    py::object theta_mode = mode_vector(c, file(".theta_mode"));
    py::object x_mode = mode_vector(c, file(".x_mode"));
    py::object gitid = c.ns(sym::_read_lines)(file(".gitid"));
    const HyperBlocks h = collect_hyper(c, dbg, res_dir, theta_mode, o.misc);

    py::dict log;
    log["logfile"] = logfile(c);
    o.log = log;
    py::dict residuals = deviance_residuals(b.dic, b.po);
    o.cpu_intern = c.ns(sym::_read_lines)(file("cpu-intern"));
    dbg("model.matrix");
    o.model_matrix = c.ns(sym::_collect_model_matrix)(res_dir);

    py::dict mode;
    mode["theta"] = theta_mode;
    mode["x"] = x_mode;
    for (const char *key : kModeKeys)
        mode[key] = misc_entry(o.misc, key);
    o.mode = mode;
    py::dict version;
    version["omba.call"] =
        !gitid.is_none() && truth(gitid) ? py::object(gitid[py::int_(0)]) : py::none();
    version["R.OMBA"] = py::none();
    o.version = version;
    return assemble(b, h, residuals, o);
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

A missing file or folder gives None for what it holds: the key is None, or
a dict whose entries are None. A damaged file (truncated, garbled, holding
text where numbers belong) gives None or NaN values in the same way, with
the exceptions listed under Raises: those files end the collection.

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
    A "summary.dat" of a random effect, SPDE block, linear combination or
    the linear predictor whose length is not a multiple of 8 bytes; a
    "marginal-densities.dat" of the linear predictor or the fitted values
    whose length is not a multiple of 8 bytes, or whose blocks are damaged
    (a count that is NaN, or larger than the file can hold).
OverflowError
    Such a "marginal-densities.dat" with an infinite block count.
OSError
    A result or log file exists but cannot be read (a folder in its place,
    no permission).
TypeError
    `entry_dir` is not a str, or `file_log` or `file_log2` is neither a str
    nor None (a pathlib.Path is refused too).
)doc";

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
