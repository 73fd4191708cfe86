// The forms a graph may be given in, each read into node records: a graph
// file (binary or text), a sparse or dense matrix, a dict, a graph object and
// an edge list.
#include "graph_records.hpp"

namespace travex::sections::graph {

namespace {

// ---- reading a path -------------------------------------------------------------

/// Up to the first four bytes of the file at `path`; `mode` receives its
/// permission bits.
std::string read_head(const py::object &path, mode_t &mode) {
    struct stat st;
    FileDesc f = open_for_reading(path, st);
    mode = st.st_mode;
    char head[4];
    const ssize_t got = read_fully(f.get(), head, sizeof head);
    if (got < 0)
        raise_os_error(static_cast<int>(-got), path);
    return std::string(head, static_cast<size_t>(got));
}

/// Copies the file at `path` to `filename` with its permission bits, as a
/// copy does, but replacing `filename` only once the copy is complete.
void copy_file(const py::object &path, const py::object &filename, mode_t mode) {
    py::bytes data = read_file_bytes(path);
    ReplacingFile out(filename);
    out.write(PyBytes_AS_STRING(data.ptr()),
              static_cast<size_t>(PyBytes_GET_SIZE(data.ptr())));
    out.set_mode(mode);
    out.commit();
}

py::object parse_int(const py::handle &token) {
    return steal(PyLong_FromUnicodeObject(token.ptr(), 10));
}

// Text graph: n, then lines "node count neighbours..."; blank lines never
// count, a later line for a node replaces an earlier one.
GraphRecords text_graph(const py::bytes &data) {
    py::object s = steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(data.ptr()),
                                              PyBytes_GET_SIZE(data.ptr()), "strict"));
    std::vector<py::list> lines;
    for (py::handle line : s.attr("splitlines")()) {
        py::list toks = line.attr("split")();
        if (!toks.empty())
            lines.push_back(toks);
    }
    if (lines.empty())
        raise(PyExc_IndexError, "list index out of range");
    GraphRecords g(clamped_ll(parse_int(lines[0][0])));
    const long long n = g.n();
    std::vector<std::vector<long long>> lists(n > 0 ? static_cast<size_t>(n) : 0);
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
            lists[static_cast<size_t>(node - 1)] = std::move(nbs);
    }
    for (const auto &nbs : lists) {
        g.next_node();
        for (long long v : nbs)
            g.add(v);
    }
    return g;
}

} // namespace

py::object path_graph(const Call &c, const py::handle &graph,
                      const py::object &filename) {
    py::str path = py::str(graph);
    if (!c.ns(sym::os).attr("path").attr("isfile")(path).cast<bool>())
        raise(PyExc_ValueError, py::str("Graph file not found: ") + path);
    mode_t mode = 0;
    const std::string head = read_head(path, mode);
    if (head.size() % 4 != 0)
        raise(PyExc_ValueError, "buffer size must be a multiple of element size");
    if (!head.empty()) {
        const int32_t first = ByteReader(head.data(), head.size()).i32();
        if (c.ns(sym::_omba_graph_binary_magic)().equal(py::int_(first))) {
            copy_file(path, filename, mode);
            return filename;
        }
    }
    GraphRecords g = text_graph(read_file_bytes(path));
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
    GraphRecords g(clamped_ll(shape[0]));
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
    add_by_row(g, rows, cols, keep.get(), static_cast<size_t>(e.count));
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
    long long n = 0;
    if (!keys.empty()) {
        n = clamped_ll(steal(PyNumber_Index(keys[keys.size() - 1].ptr())));
    }
    GraphRecords g(n);
    add_dict_lists(g, py::reinterpret_borrow<py::dict>(graph));
    return emit(c, g, filename);
}

py::object omba_graph(const Call &c, const py::handle &graph,
                      const py::object &filename) {
    GraphRecords g(clamped_ll(py::int_(graph.attr("n"))));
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

/// The endpoints as int64, truncated toward zero as int() does.
py::array endpoints_int64(const Call &c, const py::object &arr) {
    py::object np = c.ns(sym::np);
    py::object dtype = arr.attr("dtype");
    const char kind = dtype.attr("kind").cast<std::string>()[0];
    const int size = dtype.attr("itemsize").cast<int>();
    bool vectorised = kind == 'i' || kind == 'b' || (kind == 'u' && size < 8);
    if (kind == 'f' && arr.attr("size").cast<long long>() > 0) {
        py::object a = np.attr("abs")(arr);
        vectorised = np.attr("isfinite")(arr).attr("all")().cast<bool>() &&
                     a.attr("max")().cast<double>() < 4e18;
    }
    if (vectorised)
        return contiguous(c, arr, "int64");
    py::object flat = arr.attr("ravel")();
    std::vector<int64_t> v;
    for (py::handle x : flat)
        v.push_back(clamped_ll(int_of(x)));
    return py::array_t<int64_t>(static_cast<py::ssize_t>(v.size()), v.data());
}

} // namespace

py::object edge_graph(const Call &c, const py::handle &graph,
                      const py::object &filename) {
    py::object np = c.ns(sym::np);
    py::object arr;
    if (py::isinstance(graph, np.attr("ndarray")) &&
        graph.attr("ndim").cast<int>() >= 1) {
        arr = np.attr("asarray")(graph);
    } else {
        arr = np.attr("array")(steal(PySequence_List(graph.ptr())));
    }
    const int ndim = arr.attr("ndim").cast<int>();
    py::tuple shape = arr.attr("shape");
    const bool pair = ndim == 1 && shape[0].cast<long long>() == 2;
    const bool table = ndim == 2 && shape[1].cast<long long>() == 2;
    if (!(pair || table) || arr.attr("size").cast<long long>() == 0)
        raise(PyExc_ValueError, kUnsupported);
    py::array ends = endpoints_int64(c, arr);
    const auto *e = static_cast<const int64_t *>(ends.data());
    const size_t count = static_cast<size_t>(ends.size()) / 2;
    long long n = LLONG_MIN;
    for (size_t k = 0; k < 2 * count; ++k)
        n = std::max<long long>(n, e[k]);
    GraphRecords g(n);
    std::vector<int64_t> rows(count), cols(count);
    for (size_t k = 0; k < count; ++k) {
        // No such node to list the edge under: the lookup's own KeyError, which
        // carries the node number itself.
        if (e[2 * k] < 1)
            steal(PyObject_GetItem(py::dict().ptr(), py::int_(e[2 * k]).ptr()));
        rows[k] = e[2 * k] - 1;
        cols[k] = e[2 * k + 1] - 1;
    }
    std::vector<char> keep(count, 1);
    add_by_row(g, rows.data(), cols.data(), reinterpret_cast<const bool *>(keep.data()),
               count);
    return emit(c, g, filename);
}

} // namespace travex::sections::graph
