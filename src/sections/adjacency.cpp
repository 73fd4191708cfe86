// `omba_graph_to_adjacency`: a graph as a dense adjacency matrix.
#include "sections.hpp"

namespace travex::sections {

namespace {

[[noreturn]] void refuse_index() {
    raise(PyExc_IndexError,
          "only integers, slices (`:`), ellipsis (`...`), numpy.newaxis "
          "(`None`) and integer or boolean arrays are valid indices");
}

/// The index j - 1 of a neighbour j, refused as numpy refuses it: a value
/// that is no integer, or an index past the int64 range.
long long neighbour_index(const py::handle &v) {
    PyObject *i = PyNumber_Index(v.ptr());
    if (!i) {
        clear_error_of(PyExc_TypeError);
        refuse_index();
    }
    py::object j = steal(i);
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(j.ptr(), &overflow);
    if (!overflow && x != LLONG_MIN)
        return x - 1;
    // At the ends of the range the index is worked out as a Python int.
    py::object index = steal(PyNumber_Subtract(j.ptr(), py::int_(1).ptr()));
    x = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow)
        refuse_index();
    return x;
}

// 1 on the whole diagonal and on both (i, j) and (j, i) for every listed
// neighbour, so one-sided lists still give a symmetric matrix. A neighbour
// below 1 is refused too: as an index it would wrap to the far end.
py::object from_omba_graph(const Call &c, const py::handle &graph) {
    py::object n_given = int_of(graph.attr("n"));
    py::object np = c.ns(sym::np);
    // numpy's zeros refuses a negative n, or one too large, with its errors.
    auto out = converted<py::array_t<double, py::array::c_style>>(
        np.attr("zeros")(py::make_tuple(n_given, n_given)));
    const long long n = clamped_ll(n_given);
    expect_shape(out, {n, n}, "omba_graph_to_adjacency: np.zeros((n, n))");
    double *a = out.mutable_data();
    py::object nbs = graph.attr("nbs");
    for (long long i = 0; i < n; ++i) {
        a[i * n + i] = 1.0;
        for (py::handle v : nbs[py::int_(i)]) {
            const long long j = neighbour_index(v);
            if (j < 0 || j >= n)
                raise_out_of_bounds(j, 1, n);
            a[i * n + j] = 1.0;
            a[j * n + i] = 1.0;
        }
    }
    return out;
}

py::object graph_to_adjacency(Call &c) {
    py::object graph = c.arg("graph");
    if (PyUnicode_Check(graph.ptr()))
        graph = c.ns(sym::omba_read_graph)(graph);
    if (py::isinstance(graph, c.ns(sym::OmbaGraph)))
        return from_omba_graph(c, graph);
    py::object np = c.ns(sym::np);
    if (has_scipy(c) && has_attr(graph, "toarray"))
        graph = graph.attr("toarray")();
    return np.attr("asarray")(graph, py::arg("dtype") = np.attr("float64"));
}

} // namespace

const char *const kGraphToAdjacencyDoc =
    R"doc(A graph as a dense float64 adjacency matrix.

Parameters
----------
graph : str, OmbaGraph, array_like or scipy sparse matrix
    A graph file path (binary or text, read with omba_read_graph); a graph
    as omba_read_graph returns it; or a matrix, returned as a float64 array
    (a scipy sparse one made dense first). Other values go to numpy as
    they are.

Returns
-------
numpy.ndarray
    For a file or graph: an n by n matrix with 1 on the whole diagonal and
    at (i, j) and (j, i) for every listed neighbour j of node i, so
    one-sided lists still give a symmetric matrix. For a matrix: the
    matrix as float64 (the caller's own array when it already is one).

Raises
------
OSError
    The graph file cannot be read (missing, a directory).
ValueError
    A damaged graph file, or one that lists a neighbour outside 1..n (the
    reader refuses it); a graph whose node count is negative, or so large
    that the size of an n by n array overflows; a value numpy cannot make
    float64 (nested lists of texts).
MemoryError
    An n by n float64 array that cannot be allocated (numpy's error).
IndexError
    A graph object that lists a neighbour outside 1..n, or one that is
    not an integer.
TypeError
    A value numpy cannot make float64 (a dict, a pathlib.Path).
)doc";

void register_adjacency(Table &t) {
    t.add(Def{.name = sym::omba_graph_to_adjacency,
              .params = {{.name = "graph", .annotation = "Any"}},
              .returns = "np.ndarray",
              .doc = kGraphToAdjacencyDoc,
              .body = graph_to_adjacency});
}

} // namespace travex::sections
