// `_collect_misc`: the misc folder of a results directory (covariances,
// reorderings, optimiser output, configurations) and the link functions.
#include "collect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace travex::collect {

namespace {

/// The whole number a stored dimension stands for (truncated toward zero);
/// nothing when it is no finite number or is below zero.
std::optional<py::ssize_t> dimension(double x) {
    if (!std::isfinite(x) || x <= -1.0 ||
        x >= static_cast<double>(std::numeric_limits<py::ssize_t>::max()))
        return std::nullopt;
    return static_cast<py::ssize_t>(std::trunc(x));
}

/// The values after the stored dimension n of a covariance or eigen file, when
/// they are exactly n * n (`square`) or n of them: a new n x n matrix, filled
/// row by row, or a new vector. Nothing for a file that is missing, empty or
/// damaged (a dimension that is no count, or another number of values).
std::optional<py::array_t<double>>
after_dimension(const Call &c, const py::object &path, bool square) {
    std::optional<py::array_t<double>> v = float64_values(c, path);
    if (!v)
        return std::nullopt;
    const double *x = v->data();
    const py::ssize_t rest = v->size() - 1;
    std::optional<py::ssize_t> n = dimension(x[0]);
    if (!n || (square ? (*n > 0 && *n > rest / *n) || *n * *n != rest : *n != rest))
        return std::nullopt;
    py::array_t<double> out = square ? new_f64({*n, *n}) : new_f64({*n});
    std::copy(x + 1, x + 1 + rest, out.mutable_data());
    return out;
}

/// The correlation matrix of a covariance matrix: D cov D with D the diagonal
/// of 1/sqrt(variance), the diagonal then set to 1. A variance of 0 gives
/// infinite and NaN entries off the diagonal, never an error. numpy makes the
/// products, so NaN and infinities spread exactly as its products spread them.
py::object correlation(const py::array_t<double> &cov) {
    const py::ssize_t n = cov.shape(0);
    py::array_t<double> d = new_f64({n, n});
    double *dd = d.mutable_data();
    std::fill(dd, dd + n * n, 0.0);
    for (py::ssize_t k = 0; k < n; ++k)
        dd[k * n + k] = 1.0 / std::sqrt(cov.data()[k * n + k]);
    ContiguousF64 cor = contiguous_f64(matmul(matmul(d, cov), d));
    expect_shape(cor, {n, n}, "correlation matrix");
    double *out = cor.mutable_data();
    for (py::ssize_t k = 0; k < n; ++k)
        out[k * n + k] = 1.0;
    return cor;
}

/// "reordering.dat" as int32 values (fractions dropped); None when missing, or
/// when a value is no number an int32 holds.
py::object reordering(const Call &c, const py::object &path) {
    py::object got = c.ns(sym::_read_float64_auto)(path);
    if (got.is_none())
        return py::none();
    py::array_t<double> v = as_flat_f64(c.module(), got);
    py::array_t<int32_t> out(v.size());
    int32_t *dst = out.mutable_data();
    for (py::ssize_t k = 0; k < v.size(); ++k) {
        const double x = std::trunc(v.data()[k]);
        if (!(x >= std::numeric_limits<int32_t>::min() &&
              x <= std::numeric_limits<int32_t>::max()))
            return py::none();
        dst[k] = static_cast<int32_t>(x);
    }
    return out;
}

/// A kavlet file of the misc folder: a dense matrix as read; a sparse one
/// made dense, so that every reader of the entry gets an array of numbers
/// (never an object array holding the matrix); None when missing or damaged.
py::object kavlet_entry(const Call &c, const py::object &path) {
    py::object m = c.ns(sym::_read_kavlet)(path);
    if (m.is_none())
        return m;
    if (!is_sparse_result(m))
        return c.ns(sym::np).attr("asarray")(m);
    std::optional<ContiguousF64> dense = densified(c, m, kMaxDense);
    return dense ? py::object(*dense) : py::object(py::none());
}

/// The first value of a numeric file as a float; None without values.
py::object first_value(const Call &c, const py::object &path) {
    py::object got = c.ns(sym::_read_numeric_text_or_binary)(path);
    if (got.is_none())
        return got;
    py::array_t<double> v = as_flat_f64(c.module(), got);
    if (v.size() == 0)
        return py::none();
    return py::float_(v.data()[0]);
}

/// "opt-trace.dat": {"f", "nfunc", "theta"}; None when the file is missing or
/// anything on the way fails (a short file, a failed reshape, an open error).
py::object opt_trace(const Call &c, const py::object &path) {
    if (path_missing(c, path))
        return py::none();
    py::object trace = py::none();
    try_optional([&] {
        if (!is_regular_file(c, path))
            return;
        py::object f = open_unbuffered(path);
        trace = closing(f, [&] {
            py::object int32s = c.ns(sym::_read_int32s),
                       float64s = c.ns(sym::_read_float64s);
            py::int_ nt(py::object(int32s(f, 1)[py::int_(0)]));
            py::int_ niter(py::object(int32s(f, 1)[py::int_(0)]));
            py::object nfuncs = int32s(f, niter);
            py::object fs = float64s(f, niter);
            py::object count = steal(PyNumber_Multiply(niter.ptr(), nt.ptr()));
            py::object theta = float64s(f, count).attr("reshape")(niter, nt);
            py::dict out;
            out["f"] = fs;
            out["nfunc"] = nfuncs;
            out["theta"] = theta;
            return py::object(out);
        });
    });
    return trace;
}

/// "linkfunctions.link": its n values, each plus 1 (NaN stays NaN); None when
/// it is missing, damaged or no regular file. An existing file that cannot be
/// opened is an error of the results folder and reaches the caller.
py::object link_indices(const Call &c, const py::object &path) {
    if (path_missing(c, path) || !is_regular_file(c, path))
        return py::none();
    py::object f = py::module_::import("io").attr("open")(path, "rb");
    return closing(f, [&] {
        py::object out = py::none();
        try_optional([&] {
            py::object read = c.ns(sym::_read_bytes);
            py::object head = read(f, 4);
            if (!PyBytes_Check(head.ptr()) || PyBytes_GET_SIZE(head.ptr()) != 4)
                raise(PyExc_ValueError, "unpack requires a buffer of 4 bytes");
            const long long n = ByteReader(PyBytes_AS_STRING(head.ptr()), 4).i32();
            if (n < 0)
                raise_unexpected_eof();
            py::object body = read(f, py::int_(8 * n));
            if (!PyBytes_Check(body.ptr()))
                raise(PyExc_TypeError, msg_expected("bytes", body.ptr()));
            ByteReader r(PyBytes_AS_STRING(body.ptr()),
                         static_cast<size_t>(PyBytes_GET_SIZE(body.ptr())));
            r.need(static_cast<uint64_t>(n), 8);
            py::array_t<double> idx = new_f64({static_cast<py::ssize_t>(n)});
            double *dst = idx.mutable_data();
            for (long long k = 0; k < n; ++k) {
                const double x = r.f64();
                dst[k] = std::isnan(x) ? x : x + 1.0;
            }
            out = idx;
        });
        return out;
    });
}

// The keys of the misc dict in their order (before "linkfunctions" and
// "family", which only a run with link functions has).
constexpr const char *kMiscKeys[] = {"cov.intern",
                                     "cor.intern",
                                     "cov.intern.eigenvalues",
                                     "cov.intern.eigenvectors",
                                     "reordering",
                                     "theta.tags",
                                     "log.posterior.mode",
                                     "stdev.corr.negative",
                                     "stdev.corr.positive",
                                     "lincomb.derived.correlation.matrix",
                                     "lincomb.derived.covariance.matrix",
                                     "opt.directions",
                                     "mode.status",
                                     "nfunc",
                                     "warnings",
                                     "opt.trace",
                                     "configs",
                                     "to.theta",
                                     "from.theta"};

/// The entries of the misc folder `d`, read in file order and keyed by their
/// names in the misc dict.
py::dict read_misc_folder(const Call &c, const py::object &d) {
    auto file = [&](const char *name) { return join(c, d, name); };
    py::object read_lines = c.ns(sym::_read_lines);
    py::dict got;
    got["theta.tags"] = read_lines(file("theta-tags"));
    got["from.theta"] = read_lines(file("theta-from"));
    got["to.theta"] = read_lines(file("theta-to"));

    py::object cov = py::none(), cor = py::none();
    if (auto m = after_dimension(c, file("covmat-hyper-internal.dat"), true)) {
        cov = *m;
        cor = correlation(*m);
    }
    got["cov.intern"] = cov;
    got["cor.intern"] = cor;
    auto or_none = [](const std::optional<py::array_t<double>> &a) {
        return a ? py::object(*a) : py::object(py::none());
    };
    got["cov.intern.eigenvectors"] =
        or_none(after_dimension(c, file("covmat-eigenvectors.dat"), true));
    got["cov.intern.eigenvalues"] =
        or_none(after_dimension(c, file("covmat-eigenvalues.dat"), false));
    got["reordering"] = reordering(c, file("reordering.dat"));

    got["stdev.corr.positive"] = kavlet_entry(c, file("stdev_corr_pos.dat"));
    got["stdev.corr.negative"] = kavlet_entry(c, file("stdev_corr_neg.dat"));
    got["lincomb.derived.correlation.matrix"] =
        kavlet_entry(c, file("lincomb_derived_correlation_matrix.dat"));
    got["lincomb.derived.covariance.matrix"] =
        kavlet_entry(c, file("lincomb_derived_covariance_matrix.dat"));
    got["opt.directions"] = kavlet_entry(c, file("opt_directions.dat"));

    py::object numeric = c.ns(sym::_read_numeric_text_or_binary);
    got["mode.status"] = numeric(file("mode-status.dat"));
    got["nfunc"] = numeric(file("nfunc.dat"));
    got["log.posterior.mode"] = first_value(c, file("log-posterior-mode.dat"));

    // Both readers run, the ordinary configurations first; they are kept
    // when there are any.
    py::object configs = c.ns(sym::_collect_misc_configs)(d);
    py::object preopt = c.ns(sym::_collect_misc_configs_preopt)(d);
    got["configs"] = configs.is_none() ? preopt : configs;

    got["warnings"] = read_lines(file("warnings.txt"));
    got["opt.trace"] = opt_trace(c, file("opt-trace.dat"));
    return got;
}

py::object collect_misc(Call &c) {
    const py::object &results_dir = c.arg("results_dir");
    const bool debug = c.flag("debug");
    py::object d = join(c, results_dir, "misc");
    const bool present = is_dir(c, d);
    py::object head = py::str("collect misc from ") + d;
    if (debug)
        print_line(head);
    if (!present)
        return py::none();
    py::dict got = read_misc_folder(c, d);
    if (debug)
        print_line(head + py::str(" ...done"));

    py::object names =
        c.ns(sym::_read_lines)(join(c, results_dir, "linkfunctions.names"));
    py::object link = link_indices(c, join(c, results_dir, "linkfunctions.link"));

    py::dict misc;
    for (const char *key : kMiscKeys)
        misc[key] = got[key];
    if (!names.is_none() && !link.is_none()) {
        py::dict functions;
        functions["names"] = names;
        functions["link"] = link;
        misc["linkfunctions"] = functions;
        misc["family"] = link;
    }
    return misc;
}

} // namespace

void register_misc(Table &t) {
    t.add(Def{
        .name = sym::_collect_misc,
        .params = {{.name = "results_dir", .annotation = "str"},
                   {.name = "debug", .annotation = "bool", .dflt = py::bool_(false)}},
        .returns = "Optional[Dict[str, Any]]",
        .body = collect_misc});
}

} // namespace travex::collect
