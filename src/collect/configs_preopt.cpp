// `_collect_misc_configs_preopt`: config_preopt/configs.dat, the configurations
// written with the pre-optimised layout (priors, predictor moments and strings).
#include "config_records.hpp"

#include <cmath>

namespace travex::collect {

namespace {

constexpr const char *kPreoptHeader[] = {"lite", "mpred", "npred",    "mnpred", "Npred",
                                         "n",    "nz",    "prior_nz", "ntheta"};

/// A trailing flag word of a record as an integer count: 0 when the word is
/// NaN or infinite, and when the file ends exactly where it would begin. A
/// word cut short is a broken file: only a whole record end may be missing.
bool flag_set(FieldReader &r) {
    const long long left = r.remaining();
    if (left == 0)
        return false;
    const double v = r.float64();
    return std::isfinite(v) && std::trunc(v) > 0;
}

/// A block of three values per predictor row as (Npred, 3), filled row by row.
py::object triplets(FieldReader &r, long long npred) {
    const long long rows = positive(npred);
    r.need(rows, 24);
    auto out = new_f64({rows, 3});
    r.float64s_into(out.mutable_data(), 3 * rows);
    return out;
}

py::object no_triplets(const Call &c) {
    return c.ns(sym::np).attr("empty")(py::make_tuple(0, 3));
}

/// Rows [from, from + count) of the linear predictor: the mean with its
/// offset added, and the variance.
py::object predictor_rows(const std::vector<double> &mean,
                          const std::vector<double> &var, long long from,
                          long long count) {
    auto out = new_f64({count, 2});
    double *o = out.mutable_data();
    for (long long k = 0; k < count; ++k) {
        o[2 * k] = mean[from + k];
        o[2 * k + 1] = var[from + k];
    }
    return out;
}

/// The header of config_preopt/configs.dat: its counts, the two sparsity
/// patterns, the constraints and the predictor offsets.
struct PreoptHeader {
    long long mpred = 0, npred = 0, mnpred = 0, Npred = 0, n = 0, ntheta = 0;
    long long nconfig = 0;
    Pattern p, prior;
    ContiguousF64 offsets;
};

/// Reads the header fields in file order, each into `out` as well.
PreoptHeader read_header(FieldReader &r, py::dict &out) {
    PreoptHeader head;
    auto words = int32_values(r.int32s(9), 9);
    long long h[9];
    for (int k = 0; k < 9; ++k)
        h[k] = words.at(k);
    head.mpred = h[1];
    head.npred = h[2];
    head.mnpred = h[3];
    head.Npred = h[4];
    head.n = h[5];
    head.ntheta = h[8];
    out["lite"] = py::bool_(h[0] != 0);
    for (int k = 1; k < 9; ++k)
        out[kPreoptHeader[k]] = py::int_(h[k]);
    head.p = read_pattern(r, h[6]);
    head.prior = read_pattern(r, h[7]);
    out["i"] = head.p.i;
    out["j"] = head.p.j;
    out["iprior"] = head.prior.i;
    out["jprior"] = head.prior.j;
    head.nconfig = header_word(r);
    out["nconfig"] = py::int_(head.nconfig);
    out["constr"] = constraints(r, head.n);
    py::object offsets_read = r.float64s(head.mnpred);
    out["offsets"] = offsets_read;
    head.offsets = contiguous_f64(offsets_read);
    if (head.offsets.ndim() != 1 || head.offsets.size() != positive(head.mnpred))
        raise(PyExc_ValueError, "_read_float64s gave another number of values");
    return head;
}

/// out["A"] and out["pA"] from the folder's kavlet files.
void read_projections(const Call &c, py::dict &out, const py::object &dir) {
    py::object A = c.ns(sym::_read_kavlet)(join(c, dir, "A.dat"));
    out["A"] = A;
    py::object pa_path = join(c, dir, "pA.dat");
    if (!path_missing(c, pa_path)) {
        out["pA"] = c.ns(sym::_read_kavlet)(pa_path);
    } else {
        // As many columns as A has rows; none for an A without a shape.
        py::object rows = py::int_(0);
        if (has_attr(A, "shape"))
            rows = A.attr("shape")[py::int_(0)];
        out["pA"] = c.ns(sym::np).attr("empty")(py::make_tuple(0, rows));
    }
}

/// The optional parts that end a record: the density moments (as `flags`
/// say), then each after its own flag the argument strings, "ll.info" and the
/// linear predictor. `lp_mean` and `lp_var` are buffers kept from record to
/// record.
void read_record_end(const Call &c, FieldReader &r, const PreoptHeader &head,
                     const double (&flags)[2], py::dict &rec,
                     std::vector<double> &lp_mean, std::vector<double> &lp_var) {
    const long long Npred = head.Npred, mnpred = head.mnpred, mn = positive(mnpred);
    rec["cpodens.moments"] = flags[0] > 0 ? triplets(r, Npred) : no_triplets(c);
    rec["gcpodens.moments"] = flags[1] > 0 ? triplets(r, Npred) : no_triplets(c);
    py::object args = py::none();
    if (flag_set(r)) {
        // Every string has at least its count word.
        r.need(Npred, 4);
        py::list strings;
        for (long long s = 0; s < Npred; ++s)
            strings.append(r.r_string());
        args = strings;
    }
    rec["arg.str"] = args;
    rec["ll.info"] = flag_set(r) ? triplets(r, Npred) : py::object(py::none());
    // The A-predictor rows, when there are any, come before the predictor's.
    const long long a_rows = positive(head.mpred), p_rows = positive(head.npred);
    if (flag_set(r)) {
        r.need(mn, 16);
        lp_mean.resize(static_cast<size_t>(mn));
        lp_var.resize(static_cast<size_t>(mn));
        r.float64s_into(lp_mean.data(), mnpred);
        const double *off = head.offsets.data();
        for (long long e = 0; e < mn; ++e)
            lp_mean[e] += off[e];
        r.float64s_into(lp_var.data(), mnpred);
        if (a_rows + p_rows > mn)
            raise(PyExc_ValueError,
                  "the linear predictor holds fewer positions than its parts");
        rec["APredictor"] = predictor_rows(lp_mean, lp_var, 0, a_rows);
        rec["Predictor"] = predictor_rows(lp_mean, lp_var, a_rows, p_rows);
    } else {
        py::object np = c.ns(sym::np);
        rec["APredictor"] = np.attr("empty")(py::make_tuple(0, 2));
        rec["Predictor"] = np.attr("empty")(py::make_tuple(0, 2));
    }
}

py::object read_preopt(const Call &c, FieldReader &r, const py::object &dir) {
    py::dict out;
    out[".preopt"] = true;
    const PreoptHeader head = read_header(r, out);
    const Pattern &p = head.p, &prior = head.prior;
    const long long n = head.n, ntheta = head.ntheta, nconfig = head.nconfig;
    py::object tags = theta_tags_and_contents(c, out, dir);
    read_projections(c, out, dir);

    const long long nn = positive(n), nt = positive(ntheta);
    // As for config/configs.dat: every record's fixed part must be there.
    r.need(nconfig, 8 * (4 + nt + 2 * nn + 2 * p.nz + prior.nz));
    // Per record: theta, mean, improved.mean, Q, Precinv, Qprior.
    RecordSlabs slabs(nt + 2 * nn + 2 * p.entries() + prior.entries(),
                      positive(nconfig));
    const py::tuple shape = py::make_tuple(n, n);
    py::list records;
    std::vector<double> lp, lp_orig, lp_mean, lp_var;
    for (long long k = 0; k < nconfig; ++k) {
        lp.push_back(r.float64());
        lp_orig.push_back(r.float64());
        double *at = slabs.next();
        double *theta = at, *mean = theta + nt, *improved = mean + nn;
        double *q = improved + nn, *precinv = q + p.entries();
        double *qprior = precinv + p.entries();
        r.float64s_into(theta, ntheta);
        r.float64s_into(mean, n);
        r.float64s_into(improved, n);
        p.read_values(r, q);
        p.read_values(r, precinv);
        prior.read_values(r, qprior);
        double flags[2];
        r.float64s_into(flags, 2);

        py::dict rec;
        rec["theta"] = theta_of(c, slabs.view(theta, nt), tags, ntheta);
        rec["log.posterior"] = py::float_(lp.back());
        rec["log.posterior.orig"] = py::float_(lp_orig.back());
        rec["mean"] = slabs.view(mean, nn);
        rec["improved.mean"] = slabs.view(improved, nn);
        rec["Q"] = matrix(c, shape, p, slabs.view(q, p.entries()));
        rec["Precinv"] = matrix(c, shape, p, slabs.view(precinv, p.entries()));
        rec["Qprior"] = matrix(c, shape, prior, slabs.view(qprior, prior.entries()));
        read_record_end(c, r, head, flags, rec, lp_mean, lp_var);
        records.append(rec);
    }
    out["max.log.posterior"] = normalise(records, lp, lp_orig);
    out["config"] = records;
    return out;
}

py::object collect_misc_configs_preopt(Call &c) {
    return collect_configs(c, "config_preopt", read_preopt,
                           {sym::_read_int32s, sym::_read_float64s, sym::_read_bytes,
                            sym::_read_r_string});
}

} // namespace

void register_configs_preopt(Table &t) {
    t.add(Def{.name = sym::_collect_misc_configs_preopt,
              .params = {{.name = "d", .annotation = "str"}},
              .returns = "Optional[Dict[str, Any]]",
              .body = collect_misc_configs_preopt});
}

} // namespace travex::collect
