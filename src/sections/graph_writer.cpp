#include "sections.hpp"

#include <climits>
#include <cmath>

namespace travex::sections {

namespace {

constexpr int32_t kMagic = -1;

/// The records of a binary graph file, built node by node in order 1..n:
/// neighbours are checked against 1..n and repeats dropped, so the buffer is
/// complete and sound before the file is opened.
class GraphRecords {
  public:
    explicit GraphRecords(long long n) : n_(n) {
        if (!fits_i32(n))
            raise(PyExc_ValueError, "Graph of " + std::to_string(n) +
                                        " nodes does not fit a binary graph file.");
        out_ = {kMagic, static_cast<int32_t>(n)};
        if (n > 0)
            seen_.assign(static_cast<size_t>(n) + 1, 0);
    }
    long long n() const { return n_; }
    /// Starts the record of the next node.
    void next_node() {
        ++node_;
        out_.push_back(static_cast<int32_t>(node_));
        count_at_ = out_.size();
        out_.push_back(0);
    }
    /// Adds a neighbour of the current node unless it was taken already.
    void add(long long v) {
        if (v < 1 || v > n_)
            raise(PyExc_ValueError, "Graph node " + std::to_string(node_) +
                                        " lists neighbour " + std::to_string(v) +
                                        " outside 1.." + std::to_string(n_) + ".");
        int32_t &mark = seen_[static_cast<size_t>(v)];
        if (mark == node_)
            return;
        mark = static_cast<int32_t>(node_);
        out_.push_back(static_cast<int32_t>(v));
        ++out_[count_at_];
    }
    /// Adds one neighbour given as a Python number; it must be whole.
    void add(const py::handle &v) { add(node_number(v)); }
    /// Nodes without records up to n get empty ones.
    void finish() {
        while (node_ < n_)
            next_node();
    }
    /// The records as `_write_graph_binary` takes them: node -> neighbours.
    py::dict adj_list() {
        finish();
        py::dict lists;
        for (size_t p = 2; p < out_.size();) {
            const int32_t node = out_[p], count = out_[p + 1];
            py::list nbs(count);
            for (int32_t k = 0; k < count; ++k)
                nbs[static_cast<size_t>(k)] = py::int_(out_[p + 2 + k]);
            lists[py::int_(node)] = nbs;
            p += 2 + static_cast<size_t>(count);
        }
        return lists;
    }
    py::object write(const py::object &filename, int32_t magic) {
        finish();
        out_[0] = magic;
        to_little_endian(out_);
        ReplacingFile f(filename);
        f.reserve(out_.size() * sizeof(int32_t));
        f.write(out_.data(), out_.size() * sizeof(int32_t));
        f.commit();
        return filename;
    }

  private:
    long long node_number(const py::handle &v) const {
        PyObject *o = v.ptr();
        if (PyFloat_Check(o)) {
            const double d = PyFloat_AS_DOUBLE(o);
            if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9e18)
                return static_cast<long long>(d);
        } else if (PyIndex_Check(o)) {
            py::object i = steal(PyNumber_Index(o));
            int overflow = 0;
            const long long x = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
            if (x == -1 && PyErr_Occurred())
                throw py::error_already_set();
            return overflow ? LLONG_MAX : x;
        }
        raise(PyExc_ValueError, "Graph node " + std::to_string(node_) + " lists " +
                                    travex::repr(v) + ", which is not a node number.");
    }

    long long n_;
    long long node_ = 0;
    size_t count_at_ = 0;
    std::vector<int32_t> out_;
    std::vector<int32_t> seen_; ///< the node that last took each neighbour
};

/// Lists of nodes 1..n looked up in a dict by node number (missing: none).
void add_dict_lists(GraphRecords &g, const py::dict &lists) {
    for (long long node = 1; node <= g.n(); ++node) {
        g.next_node();
        PyObject *lst = PyDict_GetItemWithError(lists.ptr(), py::int_(node).ptr());
        if (!lst) {
            if (PyErr_Occurred())
                throw py::error_already_set();
            continue;
        }
        for (py::handle v : py::reinterpret_borrow<py::object>(lst))
            g.add(v);
    }
}

py::object graph_binary_magic(Call &) { return py::int_(kMagic); }

/// The first value of a graph file: the module's `_omba_graph_binary_magic`,
/// called only when a caller replaced it.
int32_t magic(const Call &c) {
    py::object f = c.ns("_omba_graph_binary_magic");
    if (is_own_function(f, c.module(), "_omba_graph_binary_magic"))
        return kMagic;
    const long long v = clamped_ll(py::int_(f()));
    if (!fits_i32(v))
        raise(PyExc_ValueError,
              "Graph file magic " + std::to_string(v) +
                  " does not fit a 32-bit integer.");
    return static_cast<int32_t>(v);
}

py::object write_graph_binary(Call &c) {
    GraphRecords g(clamped_ll(c.arg("n")));
    add_dict_lists(g, py::reinterpret_borrow<py::dict>(c.arg("adj_list")));
    return g.write(c.arg("filename"), magic(c));
}

/// Writes the records through the module's `_write_graph_binary`: directly when
/// it is this module's own, else by handing a replacement the neighbour lists.
py::object emit(const Call &c, GraphRecords &g, const py::object &filename) {
    py::object writer = c.ns("_write_graph_binary");
    if (is_own_function(writer, c.module(), "_write_graph_binary"))
        return g.write(filename, magic(c));
    return writer(g.adj_list(), g.n(), filename);
}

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
    out.write(PyBytes_AS_STRING(data.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(data.ptr())));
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

// ---- matrices and edge lists ------------------------------------------------------

/// Entries (row, col) kept by `keep`, grouped by row in their own order.
void add_by_row(GraphRecords &g, const int64_t *rows, const int64_t *cols,
                const bool *keep, size_t count) {
    const size_t n = g.n() > 0 ? static_cast<size_t>(g.n()) : 0;
    std::vector<size_t> start(n + 1, 0);
    for (size_t e = 0; e < count; ++e)
        if (keep[e])
            ++start[static_cast<size_t>(rows[e]) + 1];
    for (size_t i = 0; i < n; ++i)
        start[i + 1] += start[i];
    std::vector<int64_t> sorted(start[n]);
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (size_t e = 0; e < count; ++e)
        if (keep[e])
            sorted[fill[static_cast<size_t>(rows[e])]++] = cols[e];
    for (size_t i = 0; i < n; ++i) {
        g.next_node();
        for (size_t p = start[i]; p < start[i + 1]; ++p)
            g.add(static_cast<long long>(sorted[p]) + 1);
    }
}

py::object sparse_graph(const Call &c, const py::handle &graph,
                        const py::object &filename) {
    py::object np = c.ns("np");
    py::object coo = graph.attr("tocoo")();
    py::tuple shape = py::tuple(coo.attr("shape"));
    if (shape.size() != 2 || !shape[0].equal(shape[1]))
        raise(PyExc_ValueError,
              "Graph matrix must be square, got shape " + to_std(py::str(shape)) + ".");
    GraphRecords g(clamped_ll(shape[0]));
    const CooEntries e = coo_entries(c, coo, g.n(), g.n(), "omba_write_graph");
    py::array nonzero = contiguous(c, np.attr("not_equal")(coo.attr("data"), 0), "bool");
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
    py::array nz = contiguous(c, c.ns("np").attr("not_equal")(graph, 0), "bool");
    expect_shape(nz, {graph.shape(0), graph.shape(0)}, "omba_write_graph: np.not_equal(graph, 0)");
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

const char *const kUnsupported = "Unsupported graph type for omba_write_graph.";

/// The endpoints as int64, truncated toward zero as int() does.
py::array endpoints_int64(const Call &c, const py::object &arr) {
    py::object np = c.ns("np");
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
        v.push_back(clamped_ll(steal(PyNumber_Long(x.ptr()))));
    return py::array_t<int64_t>(static_cast<py::ssize_t>(v.size()), v.data());
}

py::object edge_graph(const Call &c, const py::handle &graph,
                      const py::object &filename) {
    py::object np = c.ns("np");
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

py::object path_graph(const Call &c, const py::handle &graph,
                      const py::object &filename) {
    py::str path = py::str(graph);
    if (!c.ns("os").attr("path").attr("isfile")(path).cast<bool>())
        raise(PyExc_ValueError, py::str("Graph file not found: ") + path);
    mode_t mode = 0;
    const std::string head = read_head(path, mode);
    if (head.size() % 4 != 0)
        raise(PyExc_ValueError, "buffer size must be a multiple of element size");
    if (!head.empty()) {
        const int32_t first = ByteReader(head.data(), head.size()).i32();
        if (c.ns("_omba_graph_binary_magic")().equal(py::int_(first))) {
            copy_file(path, filename, mode);
            return filename;
        }
    }
    GraphRecords g = text_graph(read_file_bytes(path));
    return emit(c, g, filename);
}

py::object write_graph(Call &c) {
    const py::object &graph = c.arg("graph");
    py::object filename =
        c.is_none("filename") ? c.ns("omba_tempfile")() : c.arg("filename");
    py::object np = c.ns("np");
    if (PyUnicode_Check(graph.ptr()) ||
        py::isinstance(graph, c.ns("os").attr("PathLike")))
        return path_graph(c, graph, filename);
    if (is_sparse(c, graph))
        return sparse_graph(c, graph, filename);
    if (py::isinstance<py::array>(graph)) {
        // Dimensions as the array holds them, not as a subclass may report.
        auto a = py::reinterpret_borrow<py::array>(graph);
        if (a.ndim() == 2 && a.shape(0) == a.shape(1))
            return dense_graph(c, a, filename);
    }
    if (PyDict_Check(graph.ptr()))
        return dict_graph(c, graph, filename);
    if (py::isinstance(graph, c.ns("OmbaGraph")))
        return omba_graph(c, graph, filename);
    return edge_graph(c, graph, filename);
}

} // namespace

const char *const kWriteGraphDoc =
    R"doc(Write a graph as a binary graph file for the engine.

The file holds little-endian int32 values: -1, the number of nodes n, then
for each node 1..n its number, its neighbour count and its 1-based
neighbours (repeats dropped). A path to a file that already starts with -1
is copied unchanged.

Parameters
----------
graph : str, os.PathLike, array_like, scipy sparse matrix or dict
    A graph file (binary, or text: n, then lines "node count neighbours");
    a square sparse or dense adjacency matrix (nonzero off-diagonal
    entries are edges); a dict from node number to neighbour numbers; or an
    edge list of (from, to) pairs, each edge in one direction only.
filename : str or None, optional
    Path of the file to write; None means a fresh temporary name in the
    current directory.
mode : str, optional
    Accepted; it changes nothing.

Returns
-------
str
    `filename`.

Raises
------
ValueError
    "Graph file not found: " for a path that is not a file; an unsupported
    graph form; a neighbour outside 1..n; a text graph file holding a token
    that is not an integer.
KeyError
    An edge whose first node is below 1.
OSError
    A file cannot be read or written.
)doc";

void register_graph(Table &t) {
    t.add(Def{.name = "_omba_graph_binary_magic",
              .returns = "int",
              .body = graph_binary_magic});
    t.add(Def{.name = "_write_graph_binary",
              .params = {{.name = "adj_list", .annotation = "Dict[int, List[int]]"},
                         {.name = "n", .annotation = "int"},
                         {.name = "filename", .annotation = "str"}},
              .returns = "str",
              .body = write_graph_binary});
    t.add(Def{.name = "omba_write_graph",
              .params = {{.name = "graph", .annotation = "Any"},
                         {.name = "filename", .annotation = "Optional[str]",
                          .dflt = py::none()},
                         {.name = "mode", .annotation = "str",
                          .dflt = py::str("binary")}},
              .returns = "str",
              .doc = kWriteGraphDoc,
              .body = write_graph});
}

} // namespace travex::sections
