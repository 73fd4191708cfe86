#pragma once
// What the effect collectors share (fixed_effects.cpp, random_effects.cpp):
// the entries of a results folder, marginal tables and summary matrices.
#include "collect.hpp"

#include <unordered_map>

namespace travex::collect {

// ---- names and files of a results folder ----------------------------------------

/// The entry names of `dir` in code-point order, as a tuple (see src/README.md,
/// loops that run Python code).
py::tuple sorted_entries(const Call &c, const py::object &dir);
/// `name.startswith(prefix)` of two str.
bool has_prefix(const py::handle &name, const py::handle &prefix);
/// `list(items)`: a new list.
py::list new_list(const py::handle &items);
/// `a + b` of a str and a C string.
py::object concat(const py::handle &a, const char *b);
/// "index.1", "index.2", ..., "index.<count>".
py::list index_labels(py::ssize_t count);
/// A new list of the strings `items`.
py::list str_list(std::initializer_list<const char *> items);

// ---- marginal tables ---------------------------------------------------------------

/// `_to_xy_df` of decoded blocks. A block that is a float64 array of pairs
/// owned by nobody but the caller is wrapped without a copy: the table then
/// holds the only reference to its values, exactly as after a copy. Each table
/// gets its own index objects, since a name set on one must not show on another.
class XyFrames {
  public:
    explicit XyFrames(const Call &c)
        : c_(c), to_xy_(c.ns(sym::_to_xy_df)),
          own_(is_own_function(to_xy_, c.module(), sym::_to_xy_df)) {}

    /// The marginal table of `block`, which the caller holds `known_refs` times.
    py::object operator()(const py::handle &block, Py_ssize_t known_refs);

  private:
    /// A writeable C-contiguous float64 (k, 2) ndarray owning its memory and
    /// referenced only by the caller.
    bool sole_pairs(const py::handle &block, Py_ssize_t known_refs) const;
    void prepare();

    const Call &c_;
    py::object to_xy_;
    bool own_;
    py::object ndarray_, frame_, range_, columns_, placement_, from_blocks_;
    std::unordered_map<py::ssize_t, py::object> ranges_;
};

/// The marginal tables of the blocks of `base`/"marginal-densities.dat", keyed
/// by `names` when it is a list of at least as many names as blocks, else by
/// index.1, index.2, ...; None when the file is missing, damaged or holds no
/// block.
py::object marginal_tables(const Call &c, XyFrames &frames, const py::object &base,
                           const py::object &names);

// ---- summary tables of many elements ------------------------------------------------

/// `mat3` (ID, mean, sd per row) with the quantile, mode, cdf and kld columns
/// of the folder `base` beside it, in summary order: (matrix, column names).
std::pair<py::object, py::object> summary_matrix(const Call &c, const py::object &base,
                                                 const py::object &mat3, py::ssize_t n);
/// NaN rows, as many as the first line of `base`/"N" gives: the table of a
/// block whose summary was not written. No rows when the file is missing, has
/// no lines, does not start with a number, or gives a negative count or one
/// of more NaN values than a reader makes up for a stated size.
py::array_t<double> nan_rows_of_n(const Call &c, const py::object &base);
/// `mat.shape[0]`.
py::object rows_of(const py::object &mat);

} // namespace travex::collect
