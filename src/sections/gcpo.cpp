// The gcpo lines of the problem section and their data files (groups,
// friends, selections, weights).
#include "sections.hpp"

#include <algorithm>

namespace travex::sections {

namespace {

/// Calls f(item) for every item of `seq`, lists and tuples without an iterator.
template <class F> void each_item(const py::handle &seq, F &&f) {
    PyObject *o = seq.ptr();
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
        // Re-read the size: int() of a user object may change the list.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(o); ++i)
            f(py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(o, i)));
        return;
    }
    for (py::handle item : seq)
        f(item);
}

/// Calls f(int(item), item) for every item of `seq`.
template <class F> void each_int(const py::handle &seq, F &&f) {
    each_item(seq, [&](const py::handle &item) { f(clamped_ll(int_of(item)), item); });
}

/// An array of more than one dimension is read in row-major order.
py::object flat(const Call &c, const py::handle &values) {
    if (py::isinstance(values, c.ns(sym::np).attr("ndarray")) &&
        values.attr("ndim").cast<int>() != 1)
        return values.attr("ravel")();
    return py::reinterpret_borrow<py::object>(values);
}

[[noreturn]] void refuse_number(const char *key, const py::handle &item,
                                const char *why) {
    raise(PyExc_ValueError, py::str(std::string(key) + ": observation number ") +
                                int_text(item) + py::str(why));
}

/// Observation number v (from 1) as the engine's 0-based int32 index.
int32_t zero_based(long long v, const char *key, const py::handle &item) {
    if (v - 1 > INT32_MAX)
        refuse_number(key, item, " does not fit a 32-bit index");
    return static_cast<int32_t>(v - 1);
}

void check_count(size_t n, const char *key) {
    if (n > static_cast<size_t>(INT32_MAX))
        raise(PyExc_ValueError, std::string(key) + ": " + std::to_string(n) +
                                    " values do not fit a 32-bit count");
}

/// Whether a group or friends entry has no members. Entries are asked for
/// their length, never their truth value: an array entry has none.
bool empty_entry(const py::handle &entry) {
    if (entry.is_none())
        return true;
    // No length: iterated as it is.
    return length_if_sized(entry) == 0;
}

/// Adds the 0-based indices of the observation numbers above 0 in `entry` to
/// `out`; numbers of 0 and below name no observation and are left out.
void add_members(const py::handle &entry, const char *key, std::vector<int32_t> &out) {
    if (empty_entry(entry))
        return;
    each_int(entry, [&](long long v, const py::handle &item) {
        if (v > 0)
            out.push_back(zero_based(v, key, item));
    });
}

void sort_distinct(std::vector<int32_t> &v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

/// The observation numbers of a group entry: a dict of exactly "idx" and
/// "corr", in that order (as the results come back), gives its "idx".
py::object group_numbers(const py::handle &entry) {
    if (PyDict_Check(entry.ptr()) && PyDict_GET_SIZE(entry.ptr()) == 2) {
        py::object keys = steal(PyDict_Keys(entry.ptr()));
        py::list result_keys;
        result_keys.append(py::str("idx"));
        result_keys.append(py::str("corr"));
        const int same = PyObject_RichCompareBool(keys.ptr(), result_keys.ptr(), Py_EQ);
        if (same < 0)
            throw py::error_already_set();
        if (same)
            return steal(PyObject_GetItem(entry.ptr(), py::str("idx").ptr()));
    }
    return py::reinterpret_borrow<py::object>(entry);
}

/// Little-endian int32 and float64 fields of a data file, in order.
class DataBytes {
  public:
    void i32(int32_t v) { put(&v, 1); }
    void i32s(const std::vector<int32_t> &v) { put(v.data(), v.size()); }
    void f64s(const double *v, size_t n) { put(v, n); }
    const std::string &bytes() const { return buf_; }

  private:
    template <class T> void put(const T *v, size_t n) { append_le(buf_, v, n); }
    std::string buf_;
};

/// Writes `data` to a new file in the data directory, then appends the key
/// line naming it. The line is built first: a name it refuses leaves no file.
void write_data_file(const Call &c, const py::handle &file, const py::handle &data_dir,
                     const char *key, const DataBytes &data) {
    const DataFile fresh = fresh_data_file(c, data_dir);
    const py::str line = fresh.line(key);
    write_whole_file(fresh.path, data.bytes().data(), data.bytes().size());
    c.ns(sym::_writeln)(file, line);
}

DataBytes groups_file(const py::handle &groups) {
    std::vector<int32_t> out{0, 0}, members;
    size_t k = 0;
    for (py::handle entry : groups) {
        if (++k > static_cast<size_t>(INT32_MAX))
            check_count(k, "gcpo.groups");
        // Every group holds its own observation.
        members.assign(1, static_cast<int32_t>(k - 1));
        add_members(group_numbers(entry), "gcpo.groups", members);
        sort_distinct(members);
        out.push_back(static_cast<int32_t>(members.size()));
        out.insert(out.end(), members.begin(), members.end());
    }
    check_count(out.size() - 2, "gcpo.groups");
    out[0] = static_cast<int32_t>(k);
    out[1] = static_cast<int32_t>(out.size() - 2);
    DataBytes d;
    d.i32s(out);
    return d;
}

DataBytes friends_file(const py::handle &friends) {
    std::vector<int32_t> out{0}, members;
    size_t count = 0;
    for (py::handle entry : friends) {
        if (++count > static_cast<size_t>(INT32_MAX))
            check_count(count, "gcpo.friends");
        members.clear();
        add_members(entry, "gcpo.friends", members);
        sort_distinct(members);
        out.push_back(static_cast<int32_t>(members.size()));
        out.insert(out.end(), members.begin(), members.end());
    }
    out[0] = static_cast<int32_t>(count);
    DataBytes d;
    d.i32s(out);
    return d;
}

/// A counted index file: the count, then the values.
DataBytes counted(std::vector<int32_t> values, const char *key) {
    sort_distinct(values);
    check_count(values.size(), key);
    DataBytes d;
    d.i32(static_cast<int32_t>(values.size()));
    d.i32s(values);
    return d;
}

// The engine takes the selected observations by their numbers from 1; a
// negative number selects by exclusion, so only 0 (no observation) is dropped.
DataBytes selection_file(const Call &c, const py::handle &selection) {
    std::vector<int32_t> values;
    each_int(flat(c, selection), [&](long long v, const py::handle &item) {
        if (!fits_i32(v))
            refuse_number("gcpo.selection", item, " does not fit a 32-bit index");
        if (v != 0)
            values.push_back(static_cast<int32_t>(v));
    });
    return counted(std::move(values), "gcpo.selection");
}

DataBytes group_selection_file(const Call &c, const py::handle &selection) {
    std::vector<int32_t> values;
    each_int(flat(c, selection), [&](long long v, const py::handle &item) {
        if (v >= 1)
            values.push_back(zero_based(v, "gcpo.group.selection", item));
    });
    return counted(std::move(values), "gcpo.group.selection");
}

DataBytes weights_file(const Call &c, const py::handle &weights) {
    py::object raw = c.ns(sym::_np_to_float64)(weights);
    // A single number has no length: refused here, before any file exists.
    length(raw);
    // Every value is written, in row-major order, and counted.
    py::array w = contiguous(c, raw, "float64");
    const size_t n = static_cast<size_t>(w.size());
    check_count(n, "gcpo.weights");
    DataBytes d;
    d.i32(static_cast<int32_t>(n));
    d.f64s(static_cast<const double *>(w.data()), n);
    return d;
}

/// The value of a bounded real setting: float(v) when above 0, else 0.0.
py::str positive_or_zero(const py::object &v) {
    const double x = as_double(v);
    return py::str(float_repr(x > 0 ? x : 0.0));
}

/// "int(x) int(y) ...": the numbers as given, one blank between them.
py::str int_texts(const py::handle &values) {
    py::list texts;
    each_item(values, [&](const py::handle &item) { texts.append(int_text(item)); });
    return py::str(" ").attr("join")(texts);
}

// The gcpo type: the text is matched against the two choices; a text that
// matches neither is an error, not silently the first.
py::str typecv_code(const Call &c, const py::dict &gcpo) {
    py::object raw = contains(gcpo, "type.cv")   ? dict_get(gcpo, "type.cv", py::none())
                     : contains(gcpo, "type_cv") ? dict_get(gcpo, "type_cv", py::none())
                                                 : py::str("single");
    py::list choices;
    choices.append(py::str("single"));
    choices.append(py::str("joint"));
    py::object label = c.ns(sym::match_arg)(stripped(as_text(raw)), choices);
    const bool single =
        truth(as_text(label).attr("lower")().attr("startswith")("single"));
    return py::str(single ? "0" : "1");
}

} // namespace

void write_gcpo_block(const Call &c, const py::handle &file, const py::handle &data_dir,
                      const py::dict &gcpo) {
    auto boolean = [&](const char *tag, const char *key, bool dflt) {
        c.ns(sym::omba_write_boolean_field)(tag, dict_get(gcpo, key, py::bool_(dflt)),
                                            file);
    };
    auto line = [&](const char *key, const py::handle &value) {
        write_key_line(c, file, py::str(key), value);
    };
    boolean("gcpo.enable", "enable", false);
    boolean("gcpo.verbose", "verbose", false);
    boolean("gcpo.correct.hyperpar", "correct.hyperpar", true);
    boolean("gcpo.remove.fixed", "remove.fixed", true);
    line("gcpo.epsilon",
         positive_or_zero(dict_get(gcpo, "epsilon", py::float_(0.005))));
    line("gcpo.prior.diagonal",
         positive_or_zero(dict_get(gcpo, "prior.diagonal", py::float_(0.0001))));
    line("gcpo.typecv", typecv_code(c, gcpo));

    py::object keep = dict_get(gcpo, "keep", py::none());
    py::object remove = dict_get(gcpo, "remove", py::none());
    if (!keep.is_none() && !remove.is_none())
        raise(PyExc_ValueError,
              "control.gcpo$keep and $remove cannot be used at the same time.");
    if (!keep.is_none())
        line("gcpo.keep", int_texts(keep));
    if (!remove.is_none())
        line("gcpo.remove", int_texts(remove));
    // None takes the default: the engine knows no strategy "None".
    py::object strategy = dict_get(gcpo, "strategy", py::none());
    line("gcpo.strategy",
         strategy.is_none() ? py::str("posterior") : py::str(as_text(strategy)));

    py::object groups = dict_get(gcpo, "groups", py::none());
    py::object friends = dict_get(gcpo, "friends", py::none());
    if (!groups.is_none() && !friends.is_none())
        raise(PyExc_ValueError,
              "Both friends and groups provided; only one can be used.");
    // Explicit groups say everything: the level-set settings do not apply.
    if (!groups.is_none()) {
        write_data_file(c, file, data_dir, "gcpo.groups", groups_file(groups));
        return;
    }

    py::object levels = int_of(dict_get(gcpo, "num.level.sets", py::int_(-1)));
    const bool no_levels =
        PyObject_RichCompareBool(levels.ptr(), py::int_(0).ptr(), Py_LE);
    line("gcpo.num.level.sets", no_levels ? py::str("-1") : str_of(levels));
    const double size_max =
        checked_round(as_double(dict_get(gcpo, "size.max", py::int_(32))));
    line("gcpo.size.max",
         size_max <= 0 ? py::str("-1") : str_of(steal(PyLong_FromDouble(size_max))));

    if (py::object v = dict_get(gcpo, "selection", py::none()); !v.is_none())
        write_data_file(c, file, data_dir, "gcpo.selection", selection_file(c, v));
    if (py::object v = dict_get(gcpo, "group.selection", py::none()); !v.is_none())
        write_data_file(c, file, data_dir, "gcpo.group.selection",
                        group_selection_file(c, v));
    if (py::object v = dict_get(gcpo, "weights", py::none()); !v.is_none())
        write_data_file(c, file, data_dir, "gcpo.weights", weights_file(c, v));
    if (!friends.is_none())
        write_data_file(c, file, data_dir, "gcpo.friends", friends_file(friends));
}

} // namespace travex::sections
