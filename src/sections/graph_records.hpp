// The records of a binary graph file, built node by node, and the forms a
// graph may be given in. graph_forms.cpp reads each form into records and
// writes them; graph_writer.cpp picks the form and holds the module's
// functions, so calls go one way: writer -> forms -> these records.
#pragma once

#include "sections.hpp"

#include <climits>
#include <cmath>

namespace travex::sections::graph {

constexpr int32_t kMagic = -1;

/// ValueError for a neighbour outside 1..n, the neighbour as it was given.
[[noreturn]] inline void refuse_neighbour(long long node, const std::string &neighbour,
                                          long long n) {
    raise(PyExc_ValueError, "Graph node " + std::to_string(node) + " lists neighbour " +
                                neighbour + " outside 1.." + std::to_string(n) + ".");
}

/// The records of a binary graph file, built node by node in order 1..n:
/// neighbours are checked against 1..n and repeats dropped, so the buffer is
/// complete and sound before the file is opened. A node count or number is
/// checked before any arithmetic on it, and refused with its own digits.
class GraphRecords {
  public:
    /// A graph of `n` nodes, `n` a Python int of any size.
    explicit GraphRecords(const py::handle &n) {
        const long long v = clamped_ll(n);
        if (!fits_i32(v))
            refuse_count(to_std(str_of(n)));
        start(v);
    }
    explicit GraphRecords(long long n) {
        if (!fits_i32(n))
            refuse_count(std::to_string(n));
        start(n);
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
            refuse_neighbour(node_, std::to_string(v), n_);
        int32_t &mark = seen_[static_cast<size_t>(v)];
        if (mark == node_)
            return;
        mark = static_cast<int32_t>(node_);
        out_.push_back(static_cast<int32_t>(v));
        ++out_[count_at_];
    }
    /// Adds one neighbour given as a Python number; it must be whole.
    void add(const py::handle &v) { add(node_number(v)); }
    /// Adds the lists of nodes 1..n, looked up in a dict by node number (a
    /// missing node has none).
    void add_lists(const py::dict &lists) {
        for (long long node = 1; node <= n_; ++node) {
            next_node();
            PyObject *lst = PyDict_GetItemWithError(lists.ptr(), py::int_(node).ptr());
            if (!lst) {
                if (PyErr_Occurred())
                    throw py::error_already_set();
                continue;
            }
            for (py::handle v : py::reinterpret_borrow<py::object>(lst))
                add(v);
        }
    }
    /// Adds the entries (row, col), both 0-based and checked against 0..n-1 by
    /// the caller, that `keep` marks (all when it is null), grouped by row in
    /// their own order.
    void add_rows(const int64_t *rows, const int64_t *cols, const bool *keep,
                  size_t count) {
        const size_t n = n_ > 0 ? static_cast<size_t>(n_) : 0;
        std::vector<size_t> start(n + 1, 0);
        for (size_t e = 0; e < count; ++e)
            if (!keep || keep[e])
                ++start[static_cast<size_t>(rows[e]) + 1];
        for (size_t i = 0; i < n; ++i)
            start[i + 1] += start[i];
        std::vector<int64_t> sorted(start[n]);
        std::vector<size_t> fill(start.begin(), start.end() - 1);
        for (size_t e = 0; e < count; ++e)
            if (!keep || keep[e])
                sorted[fill[static_cast<size_t>(rows[e])]++] = cols[e];
        for (size_t i = 0; i < n; ++i) {
            next_node();
            for (size_t p = start[i]; p < start[i + 1]; ++p)
                add(static_cast<long long>(sorted[p]) + 1);
        }
    }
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
    [[noreturn]] static void refuse_count(const std::string &n) {
        raise(PyExc_ValueError,
              "Graph of " + n + " nodes does not fit a binary graph file.");
    }
    void start(long long n) {
        n_ = n;
        out_ = {kMagic, static_cast<int32_t>(n)};
        if (n > 0)
            seen_.assign(static_cast<size_t>(n) + 1, 0);
    }
    /// A whole number as long long; an int outside the int32 range is
    /// refused here, as a neighbour outside 1..n, with its own digits.
    long long node_number(const py::handle &v) const {
        PyObject *o = v.ptr();
        if (PyFloat_Check(o)) {
            const double d = PyFloat_AS_DOUBLE(o);
            if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9e18)
                return static_cast<long long>(d);
        } else if (PyIndex_Check(o)) {
            py::object i = steal(PyNumber_Index(o));
            const long long x = clamped_ll(i);
            if (!fits_i32(x)) // outside 1..n whatever n is
                refuse_neighbour(node_, to_std(str_of(i)), n_);
            return x;
        }
        raise(PyExc_ValueError, "Graph node " + std::to_string(node_) + " lists " +
                                    travex::repr(v) + ", which is not a node number.");
    }

    long long n_ = 0;
    long long node_ = 0;
    size_t count_at_ = 0;
    std::vector<int32_t> out_;
    std::vector<int32_t> seen_; ///< the node that last took each neighbour
};

/// The first value of a graph file: the module's `_omba_graph_binary_magic`,
/// called only when a caller replaced it.
int32_t file_magic(const Call &c);

// ---- the forms of a graph (graph_forms.cpp); each writes `filename` --------------

/// A graph file: a binary one is copied, a text one read and written anew.
py::object path_graph(const Call &c, const py::handle &graph,
                      const py::object &filename);
/// A square scipy sparse matrix: nonzero off-diagonal entries are edges.
py::object sparse_graph(const Call &c, const py::handle &graph,
                        const py::object &filename);
/// A square dense array: nonzero off-diagonal entries are edges.
py::object dense_graph(const Call &c, const py::array &graph,
                       const py::object &filename);
/// A dict from node number to neighbour numbers.
py::object dict_graph(const Call &c, const py::handle &graph,
                      const py::object &filename);
/// The package's graph object, with `n` and 0-based `nbs`.
py::object omba_graph(const Call &c, const py::handle &graph,
                      const py::object &filename);
/// An edge list of (from, to) pairs.
py::object edge_graph(const Call &c, const py::handle &graph,
                      const py::object &filename);

} // namespace travex::sections::graph
