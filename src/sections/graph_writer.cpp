// The binary graph file: `omba_write_graph`, which hands each form of a graph
// to its reader in graph_forms.cpp, and `_write_graph_binary`, which writes
// the records of a dict of neighbour lists.
#include "graph_records.hpp"

namespace travex::sections::graph {

namespace {

// The value -1 that opens every binary graph file; `write_graph_binary` asks `file_magic` for the
// first value, which goes back to this function only where a caller has replaced it.
py::object graph_binary_magic(Call &) { return py::int_(kMagic); }

// The node count is checked against the int32 range before any record is built. Each neighbour is
// checked against 1..n while the records fill a buffer, so a bad list raises before the file is
// opened. For example, n = 3 with {1: [2, 2, 3]} gives -1, 3, 1, 2, 2, 3, 2, 0, 3, 0: the repeated
// 2 is dropped, and nodes 2 and 3, which have no key, get empty records.
py::object write_graph_binary(Call &c) {
    GraphRecords g(c.arg("n"));
    g.add_lists(py::reinterpret_borrow<py::dict>(c.arg("adj_list")));
    return g.write(c.arg("filename"), file_magic(c));
}

// The checks run in order and the first match wins. A str or PathLike is always taken as a path,
// and a sparse matrix is tested before the ndarray check.
py::object write_graph(Call &c) {
    const py::object &graph = c.arg("graph");
    // Without a filename, a fresh temporary name is chosen here, and that name is what the call
    // returns.
    py::object filename =
        c.is_none("filename") ? c.ns(sym::omba_tempfile)() : c.arg("filename");
    if (PyUnicode_Check(graph.ptr()) ||
        py::isinstance(graph, c.ns(sym::os).attr("PathLike")))
        return path_graph(c, graph, filename);
    if (is_sparse(c, graph))
        return sparse_graph(c, graph, filename);
    if (py::isinstance<py::array>(graph)) {
        // Dimensions as the array holds them, not as a subclass may report.
        auto a = py::reinterpret_borrow<py::array>(graph);
        // An array that is not 2-D and square falls through to the later checks, so it is normally
        // read as an edge list.
        if (a.ndim() == 2 && a.shape(0) == a.shape(1))
            return dense_graph(c, a, filename);
    }
    if (PyDict_Check(graph.ptr()))
        return dict_graph(c, graph, filename);
    if (py::isinstance(graph, c.ns(sym::OmbaGraph)))
        return omba_graph(c, graph, filename);
    // Anything left is read as an edge list of (from, to) pairs, so a graph of no supported form
    // fails inside `edge_graph`.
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
is copied unchanged.

)doc" TRAVEX_REPLACED_WHOLE_DOC R"doc(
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
    graph form; a sparse matrix that is not square; a node count outside
    the int32 range; a neighbour outside 1..n, or one that is not a whole
    number; "Graph file too short: " for a graph file of one to three
    bytes; a text graph file holding a token that is not an integer, or
    text that is not UTF-8 (UnicodeDecodeError).
IndexError
    A text graph file without a non-blank line (an empty file included).
KeyError
    An edge whose first node is below 1.
TypeError
    `filename` is neither a str nor None, or `mode` not a str; a `graph`
    of no supported form that cannot be iterated (a number); a dict whose
    node numbers cannot be ordered.
OSError
    A file cannot be read or written.
)doc";

void register_graph(Table &t) {
    t.add(Def{.name = sym::_omba_graph_binary_magic,
              .returns = "int",
              .body = graph::graph_binary_magic});
    // `adj_list` must be a dict. `n` decides which nodes get records: keys outside 1..n are never
    // looked up.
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
