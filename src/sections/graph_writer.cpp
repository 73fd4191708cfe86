// The binary graph file: `omba_write_graph`, which turns each form of a graph
// into node records, and `_write_graph_binary`, which writes them.
#include "graph_records.hpp"

namespace travex::sections::graph {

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

namespace {

py::object graph_binary_magic(Call &) { return py::int_(kMagic); }

/// The first value of a graph file: the module's `_omba_graph_binary_magic`,
/// called only when a caller replaced it.
int32_t magic(const Call &c) {
    py::object f = c.ns(sym::_omba_graph_binary_magic);
    if (is_own_function(f, c.module(), sym::_omba_graph_binary_magic))
        return kMagic;
    const long long v = clamped_ll(py::int_(f()));
    if (!fits_i32(v))
        raise(PyExc_ValueError, "Graph file magic " + std::to_string(v) +
                                    " does not fit a 32-bit integer.");
    return static_cast<int32_t>(v);
}

py::object write_graph_binary(Call &c) {
    GraphRecords g(clamped_ll(c.arg("n")));
    add_dict_lists(g, py::reinterpret_borrow<py::dict>(c.arg("adj_list")));
    return g.write(c.arg("filename"), magic(c));
}

} // namespace

py::object emit(const Call &c, GraphRecords &g, const py::object &filename) {
    py::object writer = c.ns(sym::_write_graph_binary);
    if (is_own_function(writer, c.module(), sym::_write_graph_binary))
        return g.write(filename, magic(c));
    return writer(g.adj_list(), g.n(), filename);
}

namespace {

py::object write_graph(Call &c) {
    const py::object &graph = c.arg("graph");
    py::object filename =
        c.is_none("filename") ? c.ns(sym::omba_tempfile)() : c.arg("filename");
    py::object np = c.ns(sym::np);
    if (PyUnicode_Check(graph.ptr()) ||
        py::isinstance(graph, c.ns(sym::os).attr("PathLike")))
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
    if (py::isinstance(graph, c.ns(sym::OmbaGraph)))
        return omba_graph(c, graph, filename);
    return edge_graph(c, graph, filename);
}

} // namespace

} // namespace travex::sections::graph

namespace travex::sections {

const char *const kWriteGraphDoc =
    R"doc(Write a graph as a binary graph file for the engine.

The file holds little-endian int32 values: -1, the number of nodes n, then
for each node 1..n its number, its neighbour count and its 1-based
neighbours (repeats dropped). A path to a file that already starts with -1
is copied unchanged. An existing file is replaced once the new one is
complete; its extended attributes and access lists are not kept.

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
    `filename`, or the temporary name chosen for None.

Raises
------
ValueError
    "Graph file not found: " for a path that is not a file; an unsupported
    graph form; a neighbour outside 1..n; a text graph file holding a token
    that is not an integer.
KeyError
    An edge whose first node is below 1.
TypeError
    `filename` is neither a str nor None, or `mode` not a str; a `graph`
    of no supported form
    that cannot be iterated (a number); a dict whose node numbers cannot
    be ordered.
OSError
    A file cannot be read or written.
)doc";

void register_graph(Table &t) {
    t.add(Def{.name = sym::_omba_graph_binary_magic,
              .returns = "int",
              .body = graph::graph_binary_magic});
    t.add(Def{.name = sym::_write_graph_binary,
              .params = {{.name = "adj_list", .annotation = "Dict[int, List[int]]"},
                         {.name = "n", .annotation = "int"},
                         {.name = "filename", .annotation = "str"}},
              .returns = "str",
              .body = graph::write_graph_binary});
    t.add(Def{
        .name = sym::omba_write_graph,
        .params = {{.name = "graph", .annotation = "Any"},
                   {.name = "filename",
                    .annotation = "Optional[str]",
                    .dflt = py::none()},
                   {.name = "mode", .annotation = "str", .dflt = py::str("binary")}},
        .returns = "str",
        .doc = kWriteGraphDoc,
        .body = graph::write_graph});
}

} // namespace travex::sections
