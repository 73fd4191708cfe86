// The configuration readers' shared parts (see config_records.hpp): checked
// header fields, sparsity patterns, a folder's tag files, and the entry that
// opens d/<sub>/configs.dat.
#include "config_records.hpp"

namespace travex::collect {

namespace {

/// `max()` of stored values as the interpreter takes it: the first, replaced
/// by every later one that is greater (NaN never is).
double largest(const std::vector<double> &v) {
    double best = v.front();
    for (double x : v)
        if (x > best)
            best = x;
    return best;
}

/// The module's own raw readers are all in place: fields may be read from the
/// file directly.
bool own_readers(const Call &c, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (!is_own_function(c.ns(name), c.module(), name))
            return false;
    return true;
}

} // namespace

/// The values of an int32 array a raw reader gave, checked to be `count` of them.
Int32Array int32_values(const py::object &got, long long count) {
    if (!py::isinstance<py::array>(got))
        raise(PyExc_TypeError, msg_expected("an int32 array", got.ptr()));
    py::array a = py::reinterpret_borrow<py::array>(got);
    if (!a.dtype().equal(py::dtype::of<int32_t>()) || a.ndim() != 1 ||
        a.size() != positive(count))
        raise(PyExc_ValueError, "_read_int32s gave another number of int32 values");
    return converted<Int32Array>(a);
}

/// The int32 value of a one-value header field.
long long header_word(FieldReader &r) { return int32_values(r.int32s(1), 1).at(0); }

Pattern read_pattern(FieldReader &r, long long nz) {
    Pattern p;
    p.nz = positive(nz);
    p.i = r.int32s(nz);
    p.j = r.int32s(nz);
    auto vi = int32_values(p.i, nz), vj = int32_values(p.j, nz);
    const int32_t *pi = vi.data(), *pj = vj.data();
    for (long long k = 0; k < p.nz; ++k) {
        if (pi[k] == pj[k])
            continue;
        if (!p.runs.empty() && p.runs.back().first + p.runs.back().second == k)
            ++p.runs.back().second;
        else
            p.runs.emplace_back(k, 1);
        ++p.mirrored;
    }
    if (p.mirrored == 0) {
        p.rows = p.i;
        p.cols = p.j;
        return p;
    }
    py::array_t<int32_t> rows(p.entries()), cols(p.entries());
    int32_t *pr = rows.mutable_data(), *pc = cols.mutable_data();
    std::copy(pi, pi + p.nz, pr);
    std::copy(pj, pj + p.nz, pc);
    long long at = p.nz;
    for (const auto &[first, length] : p.runs) {
        std::copy(pj + first, pj + first + length, pr + at);
        std::copy(pi + first, pi + first + length, pc + at);
        at += length;
    }
    p.rows = std::move(rows);
    p.cols = std::move(cols);
    return p;
}

/// `_read_lines(path)`, with a missing file as no lines.
py::object lines_of(const Call &c, const py::object &path) {
    py::object lines = c.ns(sym::_read_lines)(path);
    return lines.is_none() ? py::list() : lines;
}

/// int(float(line)) + add of every line.
py::list whole_numbers(const py::object &lines, long long add) {
    py::list out;
    py::int_ extra(add);
    for (py::handle line : lines) {
        py::object value = int_of(float_of(line));
        out.append(add ? steal(PyNumber_Add(value.ptr(), extra.ptr())) : value);
    }
    return out;
}

/// The contents of a configuration folder: {"tag", "start", "length"}.
py::dict contents_of(const Call &c, const py::object &dir) {
    py::dict contents;
    contents["tag"] = lines_of(c, join(c, dir, "tag.dat"));
    contents["start"] = whole_numbers(lines_of(c, join(c, dir, "start.dat")), 1);
    contents["length"] = whole_numbers(lines_of(c, join(c, dir, "n.dat")), 0);
    return contents;
}

py::object theta_tags_and_contents(const Call &c, py::dict &out,
                                   const py::object &dir) {
    py::object tags = lines_of(c, join(c, dir, "theta-tag.dat"));
    out["contents"] = contents_of(c, dir);
    return tags;
}

/// The `constraint block` after the count nc, or None when nc <= 0.
py::object constraints(FieldReader &r, long long n) {
    const long long nc = header_word(r);
    if (nc <= 0)
        return py::none();
    // numpy would take a dimension of -1 as "whatever fits".
    if (n < 0)
        raise(PyExc_ValueError, "constraints of a latent field of negative length");
    py::dict constr;
    constr["nc"] = py::int_(nc);
    constr["A"] = r.float64s(nc * n).attr("reshape")(py::make_tuple(nc, n));
    constr["e"] = r.float64s(nc);
    return constr;
}

/// A record's theta: None without hyperparameters, a Series indexed by the
/// theta tags when there is one tag per value, else the array.
py::object theta_of(const Call &c, const py::object &values, const py::object &tags,
                    long long ntheta) {
    if (ntheta <= 0)
        return py::none();
    if (truth(tags) && static_cast<long long>(py::len(tags)) == ntheta)
        return c.ns(sym::pd).attr("Series")(values, py::arg("index") = tags);
    return values;
}

/// Puts the log posteriors of the records relative to their largest values
/// and gives "max.log.posterior": the largest log.posterior.orig, or None.
py::object normalise(const py::list &records, const std::vector<double> &lp,
                     const std::vector<double> &lp_orig) {
    if (lp.empty())
        return py::none();
    const double top = largest(lp), top_orig = largest(lp_orig);
    for (size_t k = 0; k < lp.size(); ++k) {
        py::object record = records[k];
        record["log.posterior"] = py::float_(lp[k] - top);
        record["log.posterior.orig"] = py::float_(lp_orig[k] - top_orig);
    }
    return py::float_(top_orig);
}

/// The mirrored sparse matrix of a pattern and its values.
py::object matrix(const Call &c, const py::tuple &shape, const Pattern &p,
                  const py::object &values) {
    return c.ns(sym::_scipy_or_dict)(shape, p.rows, p.cols, values);
}

using Reader = py::object (*)(const Call &, FieldReader &, const py::object &);

/// d/`sub`/configs.dat read by `read`: None when it does not exist, and None
/// for any ordinary error on the way (no partial result).
py::object collect_configs(const Call &c, const char *sub, Reader read,
                           std::initializer_list<const char *> readers) {
    py::object dir = join(c, c.arg("d"), sub);
    py::object file = join(c, dir, "configs.dat");
    if (path_missing(c, file))
        return py::none();
    py::object result = py::none();
    try_optional([&] {
        if (!is_regular_file(c, file))
            raise(PyExc_OSError, kNotRegular);
        py::object f = open_unbuffered(file);
        result = closing(f, [&] {
            FieldReader r(c, f, own_readers(c, readers));
            return read(c, r, dir);
        });
    });
    return result;
}

} // namespace travex::collect
