// `_collect_misc_configs` (config/configs.dat: the configurations of a run,
// each a record of the latent field at one theta) and `_read_r_string`.
#include "config_records.hpp"

namespace travex::collect {

namespace {

// Reads fields strictly in file order: the header words n, nz and ntheta, the pattern, nconfig,
// the constraints, then nconfig records.
py::object read_configs(const Call &c, FieldReader &r, const py::object &dir) {
    py::dict out;
    out[".preopt"] = false;
    py::object head = r.int32s(3);
    auto words = int32_values(head, 3);
    const long long n = words.at(0), nz = words.at(1), ntheta = words.at(2);
    out["n"] = py::int_(n);
    out["nz"] = py::int_(nz);
    out["ntheta"] = py::int_(ntheta);
    Pattern p = read_pattern(r, nz);
    out["i"] = p.i;
    out["j"] = p.j;
    const long long nconfig = header_word(r);
    out["nconfig"] = py::int_(nconfig);
    out["constr"] = constraints(r, n);

    py::object tags = theta_tags_and_contents(c, out, dir);

    // Negative counts become 0 here. Each record in the file holds two log posteriors, theta, five
    // n-value vectors (mean, improved, skewness, offsets, Qprior.diag) and two stored pattern
    // value sets. With n=3, ntheta=2 and nz=4, that is 8*(2+2+15+8) = 216 bytes a record.
    const long long nn = positive(n), nt = positive(ntheta);
    // Records the file cannot hold make it a short file, found before
    // anything is allocated for them.
    r.need(nconfig, 8 * (2 + nt + 5 * nn + 2 * p.nz));
    // Per record: theta, mean, improved.mean, skewness, Q, Precinv, Qprior.diag.
    RecordSlabs slabs(nt + 4 * nn + 2 * p.entries(), positive(nconfig));
    // The offsets are added into mean and improved.mean and are not kept, so this one buffer is
    // reused for every record. It stays empty when there are no records.
    std::vector<double> offsets(static_cast<size_t>(nconfig > 0 ? nn : 0));
    py::tuple shape = py::make_tuple(n, n);
    py::list records;
    std::vector<double> lp, lp_orig;
    // The slab's per-record size above must match this carving: nt + 4*nn + 2*entries. With the
    // example, one of whose four positions is mirrored, that is 2 + 12 + 2*5 = 24 doubles.
    for (long long k = 0; k < nconfig; ++k) {
        lp.push_back(r.float64());
        lp_orig.push_back(r.float64());
        double *at = slabs.next();
        double *theta = at, *mean = theta + nt, *improved = mean + nn;
        double *skewness = improved + nn, *q = skewness + nn;
        double *precinv = q + p.entries(), *qprior = precinv + p.entries();
        r.float64s_into(theta, ntheta);
        r.float64s_into(mean, n);
        r.float64s_into(improved, n);
        r.float64s_into(skewness, n);
        // float64s_into writes nothing for n <= 0. That keeps the write inside the buffer's nn
        // entries.
        r.float64s_into(offsets.data(), n);
        for (long long e = 0; e < nn; ++e) {
            mean[e] += offsets[e];
            improved[e] += offsets[e];
        }
        // read_values writes nz stored values and then their mirrors, filling entries() doubles.
        p.read_values(r, q);
        p.read_values(r, precinv);
        r.float64s_into(qprior, n);

        py::dict rec;
        rec[".preopt"] = false;
        // Each view holds its slab, so the slab stays alive as long as any record's array does.
        rec["theta"] = theta_of(c, slabs.view(theta, nt), tags, ntheta);
        rec["log.posterior"] = py::float_(lp.back());
        rec["log.posterior.orig"] = py::float_(lp_orig.back());
        rec["mean"] = slabs.view(mean, nn);
        rec["improved.mean"] = slabs.view(improved, nn);
        rec["skewness"] = slabs.view(skewness, nn);
        rec["Q"] = matrix(c, shape, p, slabs.view(q, p.entries()));
        rec["Precinv"] = matrix(c, shape, p, slabs.view(precinv, p.entries()));
        rec["Qprior.diag"] = slabs.view(qprior, nn);
        records.append(rec);
    }
    // Runs after every record is built, since it uses all the collected log posteriors.
    out["max.log.posterior"] = normalise(records, lp, lp_orig);
    out["config"] = records;
    return out;
}

py::object collect_misc_configs(Call &c) {
    return collect_configs(c, "config", read_configs,
                           {sym::_read_int32s, sym::_read_float64s, sym::_read_bytes});
}

py::object read_r_string(Call &c) {
    const py::object &fp = c.arg("fp");
    long long count = 0;
    // If the count word cannot be read, the result is an empty string.
    if (!try_optional([&] {
            py::object got = c.ns(sym::_read_int32s)(fp, 1);
            py::object word = int_of(got[py::int_(0)]);
            count = word.cast<long long>();
        }))
        return py::str("");
    if (count <= 0)
        return py::str("");
    py::object text = c.ns(sym::_read_bytes)(fp, count);
    // Bytes that are not valid UTF-8 are replaced rather than raising an error.
    return steal(PyUnicode_FromEncodedObject(text.ptr(), "utf-8", "replace"));
}

} // namespace

void register_configs(Table &t) {
    t.add(Def{.name = sym::_collect_misc_configs,
              .params = {{.name = "d", .annotation = "str"}},
              .returns = "Optional[Dict[str, Any]]",
              .body = collect_misc_configs});
    t.add(Def{.name = sym::_read_r_string,
              .params = {{.name = "fp"}},
              .returns = "str",
              .body = read_r_string});
}

} // namespace travex::collect
