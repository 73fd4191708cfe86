// The records of a binary graph file, built node by node, and the forms a
// graph may be given in: graph_writer.cpp writes the records, graph_forms.cpp
// reads each form into them.
#pragma once

#include "sections.hpp"

#include <climits>
#include <cmath>

namespace travex::sections::graph {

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

/// Adds the lists of nodes 1..n, looked up in a dict by node number (a
/// missing node has none).
void add_dict_lists(GraphRecords &g, const py::dict &lists);
/// Adds the entries (row, col), 0-based, that `keep` marks, grouped by row in
/// their own order.
void add_by_row(GraphRecords &g, const int64_t *rows, const int64_t *cols,
                const bool *keep, size_t count);
/// Writes the records through the module's `_write_graph_binary`: directly when
/// it is this module's own, else by handing a replacement the neighbour lists.
py::object emit(const Call &c, GraphRecords &g, const py::object &filename);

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
