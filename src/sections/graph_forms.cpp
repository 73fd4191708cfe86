// The forms a graph may be given in, each read into node records and written:
// a graph file (binary or text), a sparse or dense matrix, a dict, a graph
// object and an edge list.
#include "graph_records.hpp"

#include <algorithm>
#include <string_view>

namespace travex::sections::graph {

int32_t file_magic(const Call &c) {
    py::object f = c.ns(sym::_omba_graph_binary_magic);
    if (is_own_function(f, c.module(), sym::_omba_graph_binary_magic))
        return kMagic;
    py::object given = int_of(f());
    const long long v = clamped_ll(given);
    if (!fits_i32(v))
        raise(PyExc_ValueError, "Graph file magic " + to_std(str_of(given)) +
                                    " does not fit a 32-bit integer.");
    return static_cast<int32_t>(v);
}

namespace {

/// Writes the records through the module's `_write_graph_binary`: directly when
/// it is this module's own, else by handing a replacement the neighbour lists.
py::object emit(const Call &c, GraphRecords &g, const py::object &filename) {
    py::object writer = c.ns(sym::_write_graph_binary);
    if (is_own_function(writer, c.module(), sym::_write_graph_binary))
        return g.write(filename, file_magic(c));
    return writer(g.adj_list(), g.n(), filename);
}

// ---- reading a path -------------------------------------------------------------

py::object parse_int(const py::handle &token) {
    return steal(PyLong_FromUnicodeObject(token.ptr(), 10));
}

// Text graph: n, then lines "node count neighbours..."; blank lines never
// count, a later line for a node replaces an earlier one.
GraphRecords text_graph(std::string_view data) {
    py::object s = steal(PyUnicode_DecodeUTF8(
        data.data(), static_cast<Py_ssize_t>(data.size()), "strict"));
    std::vector<py::list> lines;
    for (py::handle line : s.attr("splitlines")()) {
        py::list toks = line.attr("split")();
        if (!toks.empty())
            lines.push_back(toks);
    }
    if (lines.empty())
        raise(PyExc_IndexError, "list index out of range");
    GraphRecords g(parse_int(lines[0][0]));
    const long long n = g.n();
    // Each node's last line: its tokens, and the neighbours parsed from them.
    struct NodeLine {
        const py::list *toks = nullptr;
        std::vector<long long> nbs;
    };
    std::vector<NodeLine> last(n > 0 ? static_cast<size_t>(n) : 0);
    for (size_t li = lines[0].size() > 1 ? 0 : 1; li < lines.size(); ++li) {
        const py::list &toks = lines[li];
        const size_t ntok = toks.size();
        if (ntok < 2)
            continue;
        const long long node = clamped_ll(parse_int(toks[0]));
        const long long k = clamped_ll(parse_int(toks[1]));
        const size_t take = k <= 0 ? 0 : std::min<unsigned long long>(ntok - 2, k);
        std::vector<long long> nbs;
        for (size_t t = 0; t < take; ++t)
            nbs.push_back(clamped_ll(parse_int(toks[2 + t])));
        if (node >= 1 && node <= n)
            last[static_cast<size_t>(node - 1)] = {&toks, std::move(nbs)};
    }
    for (const NodeLine &line : last) {
        g.next_node();
        for (size_t t = 0; t < line.nbs.size(); ++t) {
            // Outside int32 it is refused, naming the number as given.
            if (fits_i32(line.nbs[t]))
                g.add(line.nbs[t]);
            else
                g.add(parse_int((*line.toks)[2 + t]));
        }
    }
    return g;
}

/// A graph file's path (os.fspath() form) as messages show it: a bytes path
/// decoded as the file system encodes names.
py::str shown_path(const py::object &path) {
    if (!PyBytes_Check(path.ptr()))
        return py::reinterpret_borrow<py::str>(path);
    return steal(PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(path.ptr()),
                                                  PyBytes_GET_SIZE(path.ptr())));
}

} // namespace

py::object path_graph(const Call &c, const py::handle &graph,
                      const py::object &filename) {
    // os.fspath(): the str() of a path-like object need not be its path.
    py::object path = steal(PyOS_FSPath(graph.ptr()));
    if (!truth(c.ns(sym::os).attr("path").attr("isfile")(path)))
        raise(PyExc_ValueError,
              py::str(py::str("Graph file not found: ") + shown_path(path)));
    // Opened and read once: the magic test, the copy and the text all read
    // these bytes.
    struct stat st;
    const py::bytes bytes = read_open_file(open_for_reading(path, st), st, path);
    const std::string_view data(PyBytes_AS_STRING(bytes.ptr()),
                                static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    // The magic test reads the first four bytes as one int32: a shorter file
    // is neither a binary graph file nor read as text.
    if (data.size() < 4 && !data.empty())
        raise(PyExc_ValueError,
              py::str("Graph file too short: {} has {} byte{}, fewer than the 4 "
                      "that tell a binary graph file from a text one.")
                  .format(shown_path(path), data.size(), data.size() == 1 ? "" : "s"));
    if (!data.empty()) {
        const int32_t first = ByteReader(data.data(), 4).i32();
        if (c.ns(sym::_omba_graph_binary_magic)().equal(py::int_(first))) {
            // A copy with the permission bits, as shutil.copy makes, that
            // replaces `filename` only once complete.
            ReplacingFile out(filename);
            out.write(data.data(), data.size());
            out.set_mode(st.st_mode);
            out.commit();
            return filename;
        }
    }
    GraphRecords g = text_graph(data);
    return emit(c, g, filename);
}

py::object sparse_graph(const Call &c, const py::handle &graph,
                        const py::object &filename) {
    py::object np = c.ns(sym::np);
    py::object coo = graph.attr("tocoo")();
    py::tuple shape = py::tuple(coo.attr("shape"));
    if (shape.size() != 2 || !shape[0].equal(shape[1]))
        raise(PyExc_ValueError,
              "Graph matrix must be square, got shape " + to_std(str_of(shape)) + ".");
    GraphRecords g(shape[0]);
    const CooEntries e = coo_entries(c, coo, g.n(), g.n(), sym::omba_write_graph);
    py::array nonzero =
        contiguous(c, np.attr("not_equal")(coo.attr("data"), 0), "bool");
    expect_shape(nonzero, {e.count}, "omba_write_graph: COO data array");
    // The diagonal and stored zeros add no neighbour.
    const auto *rows = static_cast<const int64_t *>(e.row.data());
    const auto *cols = static_cast<const int64_t *>(e.col.data());
    const auto *nz = static_cast<const bool *>(nonzero.data());
    std::unique_ptr<bool[]> keep(new bool[static_cast<size_t>(e.count)]);
    for (py::ssize_t k = 0; k < e.count; ++k)
        keep[k] = nz[k] && rows[k] != cols[k];
    g.add_rows(rows, cols, keep.get(), static_cast<size_t>(e.count));
    return emit(c, g, filename);
}

py::object dense_graph(const Call &c, const py::array &graph,
                       const py::object &filename) {
    const auto n = static_cast<size_t>(graph.shape(0));
    // The comparison is the array type's own (a subclass may answer it): its
    // result is checked against the graph's shape before it is read.
    py::array nz = contiguous(c, c.ns(sym::np).attr("not_equal")(graph, 0), "bool");
    expect_shape(nz, {graph.shape(0), graph.shape(0)},
                 "omba_write_graph: np.not_equal(graph, 0)");
    GraphRecords g(static_cast<long long>(n));
    const bool *m = static_cast<const bool *>(nz.data());
    for (size_t i = 0; i < n; ++i) {
        g.next_node();
        for (size_t j = 0; j < n; ++j)
            if (m[i * n + j] && i != j)
                g.add(static_cast<long long>(j) + 1);
    }
    return emit(c, g, filename);
}

py::object dict_graph(const Call &c, const py::handle &graph,
                      const py::object &filename) {
    py::list keys = sorted_list(graph);
    GraphRecords g =
        keys.empty() ? GraphRecords(0LL)
                     : GraphRecords(steal(PyNumber_Index(keys[keys.size() - 1].ptr())));
    g.add_lists(py::reinterpret_borrow<py::dict>(graph));
    return emit(c, g, filename);
}

py::object omba_graph(const Call &c, const py::handle &graph,
                      const py::object &filename) {
    GraphRecords g(int_of(graph.attr("n")));
    py::object nbs = graph.attr("nbs");
    for (long long i = 0; i < g.n(); ++i) {
        g.next_node();
        for (py::handle v : nbs[py::int_(i)])
            g.add(v);
    }
    return emit(c, g, filename);
}

namespace {

const char *const kUnsupported = "Unsupported graph type for omba_write_graph.";

/// The endpoints of an edge list, each as int() makes it (a float truncated
/// toward zero), in row-major order: (from, to) pairs.
class EdgeList {
  public:
    EdgeList(const Call &c, const py::array &arr) {
        // Read whole, each conversion's result checked against the edge list.
        const std::vector<py::ssize_t> shape(arr.shape(), arr.shape() + arr.ndim());
        const char kind = arr.dtype().kind();
        if (kind == 'i' || kind == 'b' || (kind == 'u' && arr.itemsize() < 8)) {
            held_ = contiguous(c, arr, "int64");
            expect_shape(held_, shape, "omba_write_graph: the edge list as int64");
            v_ = static_cast<const int64_t *>(held_.data());
            size_ = static_cast<size_t>(held_.size());
            return;
        }
        if (kind == 'f' && arr.itemsize() <= 8) {
            py::array a = contiguous(c, arr, "float64");
            expect_shape(a, shape, "omba_write_graph: the edge list as float64");
            const auto *p = static_cast<const double *>(a.data());
            // Truncated here while far inside the int64 range (NaN and the
            // infinities fail the test and meet int()'s own errors below).
            if (std::all_of(p, p + a.size(),
                            [](double x) { return std::fabs(x) < 4e18; })) {
                for (py::ssize_t k = 0; k < a.size(); ++k)
                    own_.push_back(static_cast<int64_t>(p[k]));
                point_at_own();
                return;
            }
        }
        for (py::handle x : arr.attr("ravel")()) {
            py::object i = int_of(x);
            own_.push_back(clamped_ll(i));
            given_.push_back(std::move(i));
        }
        point_at_own();
    }

    /// The records of the edges, each (from, to) listing `to` under `from`.
    /// Every endpoint is checked before any arithmetic, in the order the
    /// records would meet it: n, the largest; then the first node of each
    /// edge, at least 1 (the lookup's own KeyError, which carries the number
    /// as given); then each neighbour, in 1..n (the first refused in node
    /// order, as the records list them).
    GraphRecords records() const {
        const size_t count = size_ / 2;
        std::vector<int64_t> rows(count), cols(count);
        int64_t most = INT64_MIN;
        size_t below = count;
        for (size_t k = 0; k < count; ++k) {
            const int64_t from = v_[2 * k];
            most = std::max({most, from, v_[2 * k + 1]});
            if (from >= 1)
                rows[k] = from - 1;
            else if (below == count)
                below = k;
        }
        GraphRecords g(given_.empty() ? py::int_(most) : largest_given());
        if (below < count)
            steal(PyObject_GetItem(py::dict().ptr(), number(2 * below).ptr()));
        size_t bad = count;
        for (size_t k = 0; k < count; ++k) {
            const int64_t to = v_[2 * k + 1];
            if (to >= 1 && to <= g.n())
                cols[k] = to - 1;
            else if (bad == count || v_[2 * k] < v_[2 * bad])
                bad = k;
        }
        if (bad < count)
            refuse_neighbour(v_[2 * bad], to_std(str_of(number(2 * bad + 1))), g.n());
        g.add_rows(rows.data(), cols.data(), nullptr, count);
        return g;
    }

  private:
    void point_at_own() {
        v_ = own_.data();
        size_ = own_.size();
    }
    /// Endpoint k as given, a number past the int64 range included.
    py::object number(size_t k) const {
        if (given_.empty())
            return py::int_(v_[k]);
        return given_[k];
    }
    py::object largest_given() const {
        py::object best = given_[0];
        for (const py::object &x : given_) {
            const int greater = PyObject_RichCompareBool(x.ptr(), best.ptr(), Py_GT);
            if (greater < 0)
                throw py::error_already_set();
            if (greater == 1)
                best = x;
        }
        return best;
    }

    py::array held_;           ///< the int64 array read in place
    std::vector<int64_t> own_; ///< or the values made here
    const int64_t *v_ = nullptr;
    size_t size_ = 0;
    /// Each as a Python int, when made one by one; not in a Python list (see
    /// src/README.md, loops that run Python code).
    std::vector<py::object> given_;
};

} // namespace

py::object edge_graph(const Call &c, const py::handle &graph,
                      const py::object &filename) {
    py::object np = c.ns(sym::np);
    const bool array = py::isinstance<py::array>(graph) &&
                       py::reinterpret_borrow<py::array>(graph).ndim() >= 1;
    py::array arr =
        as_ndarray(array ? np.attr("asarray")(graph)
                         : np.attr("array")(steal(PySequence_List(graph.ptr()))));
    const bool pair = arr.ndim() == 1 && arr.shape(0) == 2;
    const bool table = arr.ndim() == 2 && arr.shape(1) == 2;
    if (!(pair || table) || arr.size() == 0)
        raise(PyExc_ValueError, kUnsupported);
    GraphRecords g = EdgeList(c, arr).records();
    return emit(c, g, filename);
}

} // namespace travex::sections::graph
