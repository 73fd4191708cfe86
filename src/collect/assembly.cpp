// `collect_omba_results`: finds the results directory of a run and assembles
// what every collector reads from it into one results dict.
#include "collect.hpp"

#include <algorithm>

namespace travex::collect {

namespace {

constexpr const char *kNoBinary =
    "collect_omba_results requires the binary helper module. Reinstall 'travex' or "
    "provide a compatible travex.binary module to enable result collection.";
// The derived linear-combination matrices of the misc folder, labelled here
// with the combination names.
constexpr const char *kDerivedMatrices[] = {"lincomb.derived.correlation.matrix",
                                            "lincomb.derived.covariance.matrix"};
constexpr const char *kJointColumns[] = {
    "Log posterior density", "Total integration weight (log.dens included)"};
constexpr const char *kModeKeys[] = {"theta.tags", "mode.status", "log.posterior.mode"};

/// The step lines of one call: "[collect] " + the message, with `debug` only.
struct Debug {
    bool on;
    void operator()(const py::object &msg) const {
        if (on)
            print_line(py::str("[collect] ") + as_text(msg));
    }
    void operator()(const char *msg) const { (*this)(py::str(msg)); }
};

/// A block with every key of `keys` and no values: what a skipped collector
/// leaves.
py::dict empty_block(std::initializer_list<const char *> keys) {
    py::dict out;
    for (const char *key : keys)
        out[key] = py::none();
    return out;
}

/// `d.get(key)` of a misc dict that may be None or empty (then None).
py::object misc_entry(const py::object &misc, const char *key) {
    if (misc.is_none() || !truth(misc))
        return py::none();
    return misc.attr("get")(key);
}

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

/// Puts the combination names on the derived matrices of `misc` whose shape
/// fits them: the names of the derived summary's rows, in the order of its
/// "ID" column. Best effort: a summary or matrix that does not fit is left.
void label_derived_matrices(const Call &c, const py::object &derived,
                            const py::object &misc) {
    try_optional([&] {
        py::object summary = truth(derived)
                                 ? derived.attr("get")("summary.lincomb.derived")
                                 : py::object(py::none());
        py::object pd = c.ns(sym::pd), np = c.ns(sym::np);
        if (!py::isinstance(summary, pd.attr("DataFrame")))
            return;
        if (!contains(summary.attr("columns"), "ID"))
            return;
        py::object ids = np.attr("asarray")(
            summary[py::str("ID")].attr("astype")(type_object(PyLong_Type)));
        py::list tags = py::list(steal(PySequence_List(summary.attr("index").ptr())));
        const auto count = static_cast<long long>(tags.size());
        py::list names;
        for (py::handle id : ids) {
            const long long k =
                py::int_(py::reinterpret_borrow<py::object>(id)).cast<long long>();
            if (k >= 1 && k <= count)
                names.append(tags[k - 1]);
        }
        py::tuple square = py::make_tuple(names.size(), names.size());
        for (const char *key : kDerivedMatrices) {
            py::object M = misc_entry(misc, key);
            if (M.is_none() || !py::hasattr(M, "shape") ||
                !py::object(M.attr("shape")).equal(square))
                continue;
            misc[py::str(key)] =
                pd.attr("DataFrame")(np.attr("asarray")(M), py::arg("index") = names,
                                     py::arg("columns") = names);
        }
    });
}

/// The joint table of "joint.dat": one column per theta tag (as many as the
/// file has columns beyond the last two), then the log posterior density and
/// the integration weight. None when the file cannot be made into that table.
py::object joint_table(const Call &c, const py::object &path, const py::object &misc) {
    py::object table = py::none();
    try_optional([&] {
        py::object arr = c.ns(sym::np).attr("loadtxt")(path);
        if (py::int_(arr.attr("ndim")).cast<int>() == 1)
            arr = arr.attr("reshape")(1, -1);
        py::object tags = misc_entry(misc, "theta.tags");
        if (tags.is_none() || !truth(tags))
            tags = py::list();
        const long long ncol =
            py::int_(arr.attr("shape")[py::int_(1)]).cast<long long>();
        py::list columns = py::list(steal(PySequence_List(
            steal(PySequence_GetSlice(tags.ptr(), 0,
                                      static_cast<Py_ssize_t>(std::max(ncol - 2, 0LL))))
                .ptr())));
        for (const char *name : kJointColumns)
            columns.append(name);
        table = c.ns(sym::pd).attr("DataFrame")(arr, py::arg("columns") = columns);
    });
    return table;
}

/// A mode vector without its first stored value; empty when the file is
/// missing or empty.
py::object mode_vector(const Call &c, const py::object &path) {
    py::object v = c.ns(sym::_read_float64_auto)(path);
    if (v.is_none() || !truth(v.attr("size")))
        return new_f64({0});
    return steal(PySequence_GetSlice(v.ptr(), 1, PY_SSIZE_T_MAX));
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

/// The blocks of the latent field and the criteria, which `only_hyperparam`
/// skips.
struct LatentBlocks {
    py::object fixed, lincomb, derived, dic = py::none(), cpo, gcpo, po,
                                        waic = py::none();
    py::object random, predictor, spde2, spde3;
};

/// Every latent block read from `res_dir`, the derived matrices of `misc`
/// labelled on the way.
LatentBlocks collect_latent(const Call &c, const Debug &dbg, const py::object &res_dir,
                            const py::object &misc) {
    LatentBlocks b;
    auto step = [&](const char *msg, const char *collector) {
        dbg(msg);
        return c.ns(collector)(res_dir);
    };
    b.fixed = step("fixed", sym::_collect_fixed);
    dbg("lincomb");
    b.lincomb = c.ns(sym::_collect_lincomb)(res_dir, py::arg("derived") = false);
    dbg("lincomb*");
    b.derived = c.ns(sym::_collect_lincomb)(res_dir, py::arg("derived") = true);
    label_derived_matrices(c, b.derived, misc);
    b.dic = step("dic", sym::_collect_dic);
    b.cpo = step("cpo", sym::_collect_cpo);
    b.gcpo = step("gcpo", sym::_collect_gcpo);
    b.po = step("po/waic", sym::_collect_po);
    b.waic = c.ns(sym::_collect_waic_from_po)(res_dir);
    b.random = step("random", sym::_collect_random);
    b.predictor = step("predictor", sym::_collect_predictor);
    b.spde2 = step("spde2.blc", sym::_collect_spde2_blc);
    b.spde3 = step("spde3.blc", sym::_collect_spde3_blc);
    return b;
}

/// The latent blocks of a call that skips them: every key, no values.
LatentBlocks skipped_latent() {
    LatentBlocks b;
    b.fixed = empty_block({"names.fixed", "summary.fixed", "marginals.fixed"});
    b.lincomb = empty_block({"summary.lincomb", "marginals.lincomb", "size.lincomb"});
    b.derived = empty_block({"summary.lincomb.derived", "marginals.lincomb.derived",
                             "size.lincomb.derived"});
    b.cpo = empty_block({"cpo", "pit", "failure"});
    b.gcpo = empty_block({"gcpo", "kld", "mean", "sd", "groups"});
    b.po = empty_block({"po"});
    b.random = empty_block(
        {"model.random", "summary.random", "marginals.random", "size.random"});
    b.predictor = empty_block({"summary.linear.predictor", "marginals.linear.predictor",
                               "summary.fitted.values", "marginals.fitted.values",
                               "size.linear.predictor"});
    b.spde2 = empty_block({"model.spde2.blc", "summary.spde2.blc",
                           "marginals.spde2.blc", "size.spde2.blc"});
    b.spde3 = empty_block({"model.spde3.blc", "summary.spde3.blc",
                           "marginals.spde3.blc", "size.spde3.blc"});
    return b;
}

/// The hyperparameter blocks: read only when there is a theta mode.
struct HyperBlocks {
    py::object hyperpar, joint = py::none();
    long long nhyper = 0;
};

HyperBlocks collect_hyper(const Call &c, const Debug &dbg, const py::object &res_dir,
                          const py::object &theta_mode, const py::object &misc) {
    HyperBlocks h;
    if (!truth(theta_mode.attr("size"))) {
        h.hyperpar =
            empty_block({"summary.hyperpar", "marginals.hyperpar",
                         "internal.summary.hyperpar", "internal.marginals.hyperpar"});
        return h;
    }
    dbg("hyperpar");
    h.hyperpar = c.ns(sym::_collect_hyperpar)(res_dir);
    py::object jp = join(c, res_dir, "joint.dat");
    if (!path_missing(c, jp) &&
        py::int_(c.ns(sym::os).attr("path").attr("getsize")(jp)).cast<long long>() > 0)
        h.joint = joint_table(c, jp, misc);
    h.nhyper = py::int_(theta_mode.attr("size")).cast<long long>();
    return h;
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
