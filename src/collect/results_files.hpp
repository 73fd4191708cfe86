#pragma once
// What the topic files of the collect module share: paths of a results
// folder, reading its optional files, the collector table, the tables and
// keys its readers fill, probability labels and their order, sparse matrices,
// and the deviance residuals' entry of the results dict.
#include "travex.hpp"

#include "sym.hpp"

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace travex::collect {

// ---- values -------------------------------------------------------------------------

/// A float64 array, as the readers make and return them.
using Values = py::array_t<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
/// Values a reader makes up (NaN) for entries that a size stated in a file
/// asks for but the file does not hold. More is a damaged size: a few bytes
/// must not take all the memory there is.
constexpr long long kMaxFill = 1LL << 24;
/// Values of the dense form of a stored sparse matrix (1 GiB of float64); a
/// larger shape is taken for damage rather than allocated.
constexpr long long kMaxDense = 1LL << 27;
/// True when `x` names one of `n` observations (n <= 2^53): a whole number
/// in 0..n-1. The range test comes first, so the integer conversion is
/// defined whenever it runs.
inline bool is_position(double x, double n) {
    return x >= 0 && x < n && static_cast<double>(static_cast<int64_t>(x)) == x;
}
/// numpy.nansum of `n` values, to the bit.
double nansum(const double *a, py::ssize_t n);
/// `a % b` of two Python numbers, with the interpreter's errors.
py::object remainder(const py::handle &a, const py::handle &b);
/// The label of a probability or level: format(p, ".6g").
std::string prob_label(double p);

// ---- paths --------------------------------------------------------------------------

/// True when nothing exists at `path`: the path readers then answer None.
bool path_missing(const Call &c, const py::handle &path);
/// os.path.join(dir, name).
py::object join(const Call &c, const py::handle &dir, const py::handle &name);
py::object join(const Call &c, const py::handle &dir, const char *name);
/// os.path.isdir(path).
bool is_dir(const Call &c, const py::handle &path);
/// os.path.isfile(path): a regular file, or a link to one. A folder or a pipe
/// in place of a file is a damaged file, and opening a pipe could block for ever.
bool is_regular_file(const Call &c, const py::handle &path);

// ---- files --------------------------------------------------------------------------

/// The file at `path` opened for unbuffered binary reading.
py::object open_unbuffered(const py::object &path);
/// `body()`, with `resource` closed afterwards on every path.
py::object closing(const py::object &resource, const std::function<py::object()> &body);
/// Bytes left between the position of `f` and the end of its regular file;
/// -1 when `f` is no plain file or cannot tell.
long long bytes_left(const py::object &f);
/// The first line of a text file; `fallback` when it is missing or has no lines.
py::object first_line(const Call &c, const py::object &path, const char *fallback);
/// What `_read_float64_auto` gives for `path` as one flat float64 array;
/// nothing when it gives None or no values.
std::optional<py::array_t<double>> float64_values(const Call &c,
                                                  const py::object &path);
/// What `read` gives, or None when the file's content cannot be taken (a size
/// that is no whole number of values, a count that is no number): a damaged
/// optional file counts as a missing one and never ends a collection.
py::object unless_malformed(const std::function<py::object()> &read);
/// `decoder(omba_read_binary_file(path))`; None for a damaged file. The values
/// read are let go as soon as they are decoded.
py::object decode_file(const Call &c, const py::object &path, const char *decoder);

// ---- the collector table ------------------------------------------------------------

/// A collector of one results folder: `name(results_dir: str) -> returns`.
struct Collector {
    const char *name;
    const char *returns;
    py::object (*body)(Call &);
};
/// Registers each collector with its one `results_dir` parameter.
void add_collectors(Table &t, std::initializer_list<Collector> collectors);

// ---- keys and tables ----------------------------------------------------------------

/// `:`, a whole axis in an index. Spelled out: a default-constructed py::slice
/// is a null handle in pybind11 before 3.0.
inline py::slice whole_axis() { return py::slice(py::none(), py::none(), py::none()); }
/// `a, b = pair`, with the interpreter's messages for another length.
std::pair<py::object, py::object> unpack_pair(const py::object &pair);

/// The keys of one dictionary: a name seen before gets ".1", ".2", ... (the
/// first free one), so entries of repeated names are all kept.
class UniqueKeys {
  public:
    explicit UniqueKeys(py::dict target) : d_(std::move(target)) {}
    /// The key under which `name` goes into the dictionary.
    py::object operator()(const py::object &name);

  private:
    py::dict d_, next_;
};

/// Table rows of labelled values: each row sets the columns it has, a column
/// is known by its label in first-seen order, and a row that lacks a label
/// has NaN there. Rows are matched to columns by label, never by position.
struct LabelledRows {
    py::list names;   ///< one row name per row, repeats kept
    py::dict columns; ///< label -> its position in first-seen order
    std::vector<std::vector<std::pair<py::ssize_t, double>>> rows;

    void start_row() { rows.emplace_back(); }
    /// Sets `column` of the current row; a label given twice keeps the later value.
    void set(const py::object &column, double value);
    /// The labels in first-seen order.
    py::list labels() const;
    /// The rows x len(order) matrix with the columns in `order` (every label
    /// once), NaN where a row has no value.
    py::array_t<double> values(const py::list &order) const;

  private:
    /// A position read from `columns`, checked against the columns made: a
    /// label's own code (its hash, its comparison) can reach the dict.
    py::ssize_t position(const py::handle &at) const;
    py::ssize_t made_ = 0; ///< columns made so far
};

// ---- summary column order -----------------------------------------------------------

/// Positions of the labels ending with `suffix`, ordered by the probability in
/// each label with the interpreter's stable sort (so NaN keys, from text that
/// is no number, land where sorted() puts them).
std::vector<Py_ssize_t> sorted_by_prob(const py::list &names, const char *suffix);

// ---- sparse matrices ----------------------------------------------------------------

/// `_scipy_coo((data, (rows, cols)), shape=shape)`.
py::object coo_matrix(const Call &c, const py::object &shape, const py::object &rows,
                      const py::object &cols, const py::object &data);
/// The sparse triplet dict {"rows", "cols", "data", "shape"}, keys in that order.
py::dict triplet_dict(const py::object &rows, const py::object &cols,
                      const py::object &data, const py::object &shape);
/// True for a sparse result of `_read_kavlet`: the triplet dict, or a matrix
/// with `toarray` that is no ndarray.
bool is_sparse_result(const py::handle &m);
/// The dense float64 matrix of a sparse result of `_read_kavlet`; nothing when
/// its parts do not fit together, an entry lies outside the shape, or the
/// dense form would hold more than `max_entries` values.
std::optional<ContiguousF64> densified(const Call &c, const py::object &m,
                                       long long max_entries);

// ---- the results dict ---------------------------------------------------------------

/// {"deviance.residuals": ...} of the results dict: the deviance residuals
/// move out of the DIC record `dic` into their own entry when `po` holds
/// ordinates.
py::dict deviance_residuals(const py::object &dic, const py::object &po);

} // namespace travex::collect
