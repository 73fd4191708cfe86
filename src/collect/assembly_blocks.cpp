// The blocks `collect_omba_results` reads around its collectors, and their
// merge into the results dict: the latent blocks (or their empty forms when
// it skips them) with the labels of the derived combination matrices, the
// hyperparameter block with the joint table, the mode vectors and the log
// lines.
#include "assembly_blocks.hpp"

#include <algorithm>

namespace travex::collect {

namespace {

// The derived linear-combination matrices of the misc folder, labelled here
// with the combination names.
constexpr const char *kDerivedMatrices[] = {"lincomb.derived.correlation.matrix",
                                            "lincomb.derived.covariance.matrix"};
constexpr const char *kJointColumns[] = {
    "Log posterior density", "Total integration weight (log.dens included)"};

/// A block with every key of `keys` and no values: what a skipped collector
/// leaves.
py::dict empty_block(std::initializer_list<const char *> keys) {
    py::dict out;
    for (const char *key : keys)
        out[key] = py::none();
    return out;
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
            if (M.is_none() || !has_attr(M, "shape") ||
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

} // namespace

py::object misc_entry(const py::object &misc, const char *key) {
    if (misc.is_none() || !truth(misc))
        return py::none();
    return misc.attr("get")(key);
}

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

py::object mode_vector(const Call &c, const py::object &path) {
    py::object v = c.ns(sym::_read_float64_auto)(path);
    if (v.is_none() || !truth(v.attr("size")))
        return new_f64({0});
    return steal(PySequence_GetSlice(v.ptr(), 1, PY_SSIZE_T_MAX));
}

py::list logfile_lines(const Call &c) {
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

py::dict assemble_results(const LatentBlocks &b, const HyperBlocks &h,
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

} // namespace travex::collect
