#include "collect.hpp"

#include <algorithm>
#include <cmath>

namespace travex::collect {

namespace {

// Records' arrays are carved from slabs of about this size: a few large
// allocations, which the kernel can back with huge pages, instead of one
// per array.
constexpr long long kSlabBytes = 32LL << 20;
// Small fields are read through a buffer of this size; larger ones go
// straight from the file into their arrays.
constexpr size_t kBufferBytes = 1 << 16;
// Only a regular file has a known end: a pipe or device could block the open
// or feed counts without end.
constexpr const char *kNotRegular = "configuration files must be regular files";

/// True when `body` raises an ordinary error, C++ errors included.
bool fails(const std::function<void()> &body) {
    try {
        body();
        return false;
    } catch (...) {
        set_python_error_from_current_exception();
        clear_error_of();
        return true;
    }
}

long long positive(long long count) { return std::max(count, 0LL); }

/// The fields of one open configuration file, read in file order. With the
/// module's own raw readers in place the reader takes the bytes from the file
/// itself, straight into the arrays they end up in; otherwise every field goes
/// through the named raw readers. Either way a count is checked against the
/// bytes the file still holds before anything is allocated for it.
class FieldReader {
  public:
    FieldReader(const Call &c, const py::object &f, bool direct)
        : c_(c), f_(f), direct_(direct), left_(bytes_left(f)) {
        if (left_ < 0)
            raise(PyExc_OSError, kNotRegular);
        if (direct_) {
            fd_ = f.attr("fileno")().cast<int>();
            buf_.resize(kBufferBytes);
        }
    }

    /// Bytes the file holds after the fields read so far.
    long long remaining() const { return direct_ ? left_ : bytes_left(f_); }

    /// EOFError "Unexpected EOF" unless `count` values of `width` bytes remain.
    void need(long long count, long long width) const {
        const long long left = remaining();
        if (count > 0 && left >= 0 && count > left / width)
            raise_unexpected_eof();
    }

    /// What `_read_int32s(f, count)` gives: a read-only int32 view.
    py::object int32s(long long count) {
        return values(count, 4, "_read_int32s", "<i4");
    }
    /// What `_read_float64s(f, count)` gives: a read-only float64 view.
    py::object float64s(long long count) {
        return values(count, 8, "_read_float64s", "<f8");
    }

    /// `count` float64 values into `dst` (nothing for a count of 0 or less).
    void float64s_into(double *dst, long long count) {
        if (count <= 0)
            return;
        if (!direct_) {
            py::object got = c_.ns("_read_float64s")(f_, count);
            ContiguousF64 a = contiguous_f64(got);
            if (a.ndim() != 1 || a.size() != count)
                raise(PyExc_ValueError, "_read_float64s gave another number of values");
            std::copy(a.data(), a.data() + count, dst);
            return;
        }
        need(count, 8);
        take(reinterpret_cast<char *>(dst), count * 8);
        if (!host_little_endian())
            byteswap8(dst, static_cast<size_t>(count));
    }

    double float64() {
        double v;
        float64s_into(&v, 1);
        return v;
    }

    /// The next `R string`. Inside a configuration file its count word must be
    /// there: a file that ends before it ends inside the strings it declared.
    py::object r_string() {
        need(1, 4);
        if (!direct_)
            return c_.ns("_read_r_string")(f_);
        int32_t count;
        take(reinterpret_cast<char *>(&count), 4);
        if (!host_little_endian())
            byteswap4(&count, 1);
        if (count <= 0)
            return py::str("");
        need(count, 1);
        std::string text(static_cast<size_t>(count), '\0');
        take(text.data(), count);
        return steal(PyUnicode_DecodeUTF8(text.data(), count, "replace"));
    }

  private:
    /// `name`(f, count), or in direct mode the same view made here.
    py::object values(long long count, long long width, const char *name,
                      const char *dtype) {
        if (!direct_)
            return c_.ns(name)(f_, count);
        py::object np = c_.ns("np");
        if (count <= 0) {
            py::object type = np.attr(width == 4 ? "int32" : "float64");
            return np.attr("empty")(py::make_tuple(0), py::arg("dtype") = type);
        }
        need(count, width);
        py::bytes b = new_bytes_to_fill(static_cast<Py_ssize_t>(count * width));
        take(PyBytes_AS_STRING(b.ptr()), count * width);
        return np.attr("frombuffer")(b, py::arg("dtype") = dtype);
    }

    /// The next `n` bytes of the file (which `need` found there) into `dst`.
    void take(char *dst, long long n) {
        const auto have = static_cast<long long>(end_ - pos_);
        const long long first = std::min(have, n);
        std::memcpy(dst, buf_.data() + pos_, static_cast<size_t>(first));
        pos_ += static_cast<size_t>(first);
        left_ -= first;
        dst += first;
        n -= first;
        if (n == 0)
            return;
        if (n >= static_cast<long long>(buf_.size())) {
            fill(dst, n, n);
            left_ -= n;
            return;
        }
        pos_ = 0;
        end_ = static_cast<size_t>(
            fill(buf_.data(), n, std::min<long long>(left_, buf_.size())));
        std::memcpy(dst, buf_.data(), static_cast<size_t>(n));
        pos_ = static_cast<size_t>(n);
        left_ -= n;
    }

    /// Reads up to `most` bytes into `dst`; fewer than `least` is a file that
    /// shrank under us. Returns the count read.
    long long fill(char *dst, long long least, long long most) {
        ssize_t got;
        {
            // The memory is ours alone until the arrays are handed out.
            py::gil_scoped_release nogil;
            got = read_fully(fd_, dst, static_cast<size_t>(most));
        }
        if (got < 0)
            raise_os_error(static_cast<int>(-got), f_.attr("name"));
        if (got < least)
            raise_unexpected_eof();
        return got;
    }

    const Call &c_;
    const py::object &f_;
    const bool direct_;
    long long left_;
    int fd_ = -1;
    std::vector<char> buf_;
    size_t pos_ = 0, end_ = 0;
};

using Int32Array = py::array_t<int32_t, py::array::c_style>;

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
long long header_word(FieldReader &r) {
    return int32_values(r.int32s(1), 1).at(0);
}

/// A stored sparsity pattern (i[k], j[k]) and its mirror: the positions k
/// with i[k] != j[k] stand for a second entry (j[k], i[k]) that the file does
/// not hold. Found once, shared by every record's matrices.
struct Pattern {
    py::object i, j;       ///< as read
    py::object rows, cols; ///< i then j[dif], j then i[dif] (i and j with no dif)
    long long nz = 0, mirrored = 0;
    /// The positions dif as runs (first, length) of consecutive positions,
    /// which engine patterns mostly are: each run is one block copy.
    std::vector<std::pair<long long, long long>> runs;

    /// Stored plus mirrored entries.
    long long entries() const { return nz + mirrored; }

    /// Reads `nz` values into `dst` and appends their mirror images.
    void read_values(FieldReader &r, double *dst) const {
        r.float64s_into(dst, nz);
        double *out = dst + nz;
        for (const auto &[first, length] : runs) {
            std::memcpy(out, dst + first, static_cast<size_t>(length) * sizeof(double));
            out += length;
        }
    }
};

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

/// Float64 memory for the arrays of the records, in slabs of whole records.
/// Slabs are taken only for records whose bytes the file was found to hold.
class RecordSlabs {
  public:
    RecordSlabs(long long per_record, long long records)
        : per_(per_record), left_(records) {}

    /// The memory of the next record.
    double *next() {
        if (used_ == in_slab_) {
            const long long fit =
                per_ > 0 ? std::max(1LL, kSlabBytes / (8 * per_)) : left_;
            in_slab_ = std::min(fit, left_);
            used_ = 0;
            slab_ = new_f64({in_slab_ * per_});
        }
        --left_;
        return slab_.mutable_data() + per_ * used_++;
    }

    /// `count` values at `p` (in the current slab) as an array that keeps its
    /// slab alive.
    py::array view(double *p, long long count) const {
        return py::array(py::dtype::of<double>(), {count}, {py::ssize_t(8)}, p, slab_);
    }

  private:
    long long per_, left_;
    long long in_slab_ = 0, used_ = 0;
    py::array_t<double> slab_;
};

/// `_read_lines(path)`, with a missing file as no lines.
py::object lines_of(const Call &c, const py::object &path) {
    py::object lines = c.ns("_read_lines")(path);
    return lines.is_none() ? py::list() : lines;
}

/// int(float(line)) + add of every line.
py::list whole_numbers(const py::object &lines, long long add) {
    py::list out;
    py::int_ extra(add);
    for (py::handle line : lines) {
        py::object number = steal(PyNumber_Float(line.ptr()));
        py::object value = steal(PyNumber_Long(number.ptr()));
        out.append(add ? steal(PyNumber_Add(value.ptr(), extra.ptr())) : value);
    }
    return out;
}

/// The contents of a configuration folder: {"tag", "start", "length"}.
py::dict contents_of(const Call &c, const py::object &join, const py::object &dir) {
    py::dict contents;
    contents["tag"] = lines_of(c, join(dir, "tag.dat"));
    contents["start"] = whole_numbers(lines_of(c, join(dir, "start.dat")), 1);
    contents["length"] = whole_numbers(lines_of(c, join(dir, "n.dat")), 0);
    return contents;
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
        return c.ns("pd").attr("Series")(values, py::arg("index") = tags);
    return values;
}

/// `max()` of stored values as the interpreter takes it: the first, replaced
/// by every later one that is greater (NaN never is).
double largest(const std::vector<double> &v) {
    double best = v.front();
    for (double x : v)
        if (x > best)
            best = x;
    return best;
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
    return c.ns("_scipy_or_dict")(shape, p.rows, p.cols, values);
}

// ---- config/configs.dat -------------------------------------------------------------

py::object read_configs(const Call &c, FieldReader &r, const py::object &dir) {
    py::object join = c.ns("os").attr("path").attr("join");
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

    py::object tags = lines_of(c, join(dir, "theta-tag.dat"));
    out["contents"] = contents_of(c, join, dir);

    const long long nn = positive(n), nt = positive(ntheta);
    // Records the file cannot hold make it a short file, found before
    // anything is allocated for them.
    r.need(nconfig, 8 * (2 + nt + 5 * nn + 2 * p.nz));
    // Per record: theta, mean, improved.mean, skewness, Q, Precinv, Qprior.diag.
    RecordSlabs slabs(nt + 4 * nn + 2 * p.entries(), positive(nconfig));
    std::vector<double> offsets(static_cast<size_t>(nconfig > 0 ? nn : 0));
    py::tuple shape = py::make_tuple(n, n);
    py::list records;
    std::vector<double> lp, lp_orig;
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
        r.float64s_into(offsets.data(), n);
        for (long long e = 0; e < nn; ++e) {
            mean[e] += offsets[e];
            improved[e] += offsets[e];
        }
        p.read_values(r, q);
        p.read_values(r, precinv);
        r.float64s_into(qprior, n);

        py::dict rec;
        rec[".preopt"] = false;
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
    out["max.log.posterior"] = normalise(records, lp, lp_orig);
    out["config"] = records;
    return out;
}

// ---- config_preopt/configs.dat ------------------------------------------------------

constexpr const char *kPreoptHeader[] = {"lite", "mpred", "npred", "mnpred", "Npred",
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
    return c.ns("np").attr("empty")(py::make_tuple(0, 3));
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

py::object read_preopt(const Call &c, FieldReader &r, const py::object &dir) {
    py::object join = c.ns("os").attr("path").attr("join");
    py::object np = c.ns("np");
    py::dict out;
    out[".preopt"] = true;
    auto words = int32_values(r.int32s(9), 9);
    long long h[9];
    for (int k = 0; k < 9; ++k)
        h[k] = words.at(k);
    const long long mpred = h[1], npred = h[2], mnpred = h[3], Npred = h[4], n = h[5],
                    nz = h[6], prior_nz = h[7], ntheta = h[8];
    out["lite"] = py::bool_(h[0] != 0);
    for (int k = 1; k < 9; ++k)
        out[kPreoptHeader[k]] = py::int_(h[k]);
    Pattern p = read_pattern(r, nz);
    Pattern prior = read_pattern(r, prior_nz);
    out["i"] = p.i;
    out["j"] = p.j;
    out["iprior"] = prior.i;
    out["jprior"] = prior.j;
    const long long nconfig = header_word(r);
    out["nconfig"] = py::int_(nconfig);
    out["constr"] = constraints(r, n);
    py::object offsets_read = r.float64s(mnpred);
    out["offsets"] = offsets_read;
    ContiguousF64 offsets = contiguous_f64(offsets_read);
    if (offsets.ndim() != 1 || offsets.size() != positive(mnpred))
        raise(PyExc_ValueError, "_read_float64s gave another number of values");

    py::object tags = lines_of(c, join(dir, "theta-tag.dat"));
    out["contents"] = contents_of(c, join, dir);
    py::object A = c.ns("_read_kavlet")(join(dir, "A.dat"));
    out["A"] = A;
    py::object pa_path = join(dir, "pA.dat");
    if (truth(c.ns("os").attr("path").attr("exists")(pa_path))) {
        out["pA"] = c.ns("_read_kavlet")(pa_path);
    } else {
        // As many columns as A has rows; none for an A without a shape.
        py::object rows = py::int_(0);
        if (py::hasattr(A, "shape"))
            rows = A.attr("shape")[py::int_(0)];
        out["pA"] = np.attr("empty")(py::make_tuple(0, rows));
    }

    const long long nn = positive(n), nt = positive(ntheta), mn = positive(mnpred);
    // As for config/configs.dat: every record's fixed part must be there.
    r.need(nconfig, 8 * (4 + nt + 2 * nn + 2 * p.nz + prior.nz));
    // Per record: theta, mean, improved.mean, Q, Precinv, Qprior.
    RecordSlabs slabs(nt + 2 * nn + 2 * p.entries() + prior.entries(),
                      positive(nconfig));
    const py::tuple shape = py::make_tuple(n, n);
    // The A-predictor rows, when there are any, come before the predictor's.
    const long long a_rows = positive(mpred), p_rows = positive(npred);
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
        if (flag_set(r)) {
            r.need(mn, 16);
            lp_mean.resize(static_cast<size_t>(mn));
            lp_var.resize(static_cast<size_t>(mn));
            r.float64s_into(lp_mean.data(), mnpred);
            const double *off = offsets.data();
            for (long long e = 0; e < mn; ++e)
                lp_mean[e] += off[e];
            r.float64s_into(lp_var.data(), mnpred);
            if (a_rows + p_rows > mn)
                raise(PyExc_ValueError,
                      "the linear predictor holds fewer positions than its parts");
            rec["APredictor"] = predictor_rows(lp_mean, lp_var, 0, a_rows);
            rec["Predictor"] = predictor_rows(lp_mean, lp_var, a_rows, p_rows);
        } else {
            rec["APredictor"] = np.attr("empty")(py::make_tuple(0, 2));
            rec["Predictor"] = np.attr("empty")(py::make_tuple(0, 2));
        }
        records.append(rec);
    }
    out["max.log.posterior"] = normalise(records, lp, lp_orig);
    out["config"] = records;
    return out;
}

// ---- entry points -------------------------------------------------------------------

/// The module's own raw readers are all in place: fields may be read from the
/// file directly.
bool own_readers(const Call &c, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (!is_own_function(c.ns(name), c.module(), name))
            return false;
    return true;
}

using Reader = py::object (*)(const Call &, FieldReader &, const py::object &);

/// d/`sub`/configs.dat read by `read`: None when it does not exist, and None
/// for any ordinary error on the way (no partial result).
py::object collect_configs(const Call &c, const char *sub, Reader read,
                           std::initializer_list<const char *> readers) {
    py::object path_mod = c.ns("os").attr("path");
    py::object dir = path_mod.attr("join")(c.arg("d"), sub);
    py::object file = path_mod.attr("join")(dir, "configs.dat");
    if (!truth(path_mod.attr("exists")(file)))
        return py::none();
    py::object result = py::none();
    fails([&] {
        if (!truth(path_mod.attr("isfile")(file)))
            raise(PyExc_OSError, kNotRegular);
        py::object f = open_unbuffered(file);
        result = closing(f, [&] {
            FieldReader r(c, f, own_readers(c, readers));
            return read(c, r, dir);
        });
    });
    return result;
}

py::object collect_misc_configs(Call &c) {
    return collect_configs(c, "config", read_configs,
                           {"_read_int32s", "_read_float64s", "_read_bytes"});
}

py::object collect_misc_configs_preopt(Call &c) {
    return collect_configs(c, "config_preopt", read_preopt,
                           {"_read_int32s", "_read_float64s", "_read_bytes",
                            "_read_r_string"});
}

py::object read_r_string(Call &c) {
    const py::object &fp = c.arg("fp");
    long long count = 0;
    if (fails([&] {
            py::object got = c.ns("_read_int32s")(fp, 1);
            py::object word = steal(PyNumber_Long(py::object(got[py::int_(0)]).ptr()));
            count = word.cast<long long>();
        }))
        return py::str("");
    if (count <= 0)
        return py::str("");
    py::object text = c.ns("_read_bytes")(fp, count);
    return steal(PyUnicode_FromEncodedObject(text.ptr(), "utf-8", "replace"));
}

} // namespace

void register_configs(Table &t) {
    t.add(Def{.name = "_collect_misc_configs",
              .params = {{.name = "d", .annotation = "str"}},
              .returns = "Optional[Dict[str, Any]]",
              .body = collect_misc_configs});
    t.add(Def{.name = "_read_r_string",
              .params = {{.name = "fp"}},
              .returns = "str",
              .body = read_r_string});
    t.add(Def{.name = "_collect_misc_configs_preopt",
              .params = {{.name = "d", .annotation = "str"}},
              .returns = "Optional[Dict[str, Any]]",
              .body = collect_misc_configs_preopt});
}

} // namespace travex::collect
