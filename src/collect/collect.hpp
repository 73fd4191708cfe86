#pragma once
#include "travex.hpp"

#include <functional>
#include <optional>

namespace travex::collect {

/// Binds `omba_read_binary_file`, `omba_interpret_vector` and
/// `omba_interpret_vector_list`: from the package's `binary`, else from the
/// binary module file beside this one, else the refusing stub `_missing`.
void bind_binary_helpers(py::module_ &m);
/// The module's logger, with one NullHandler attached.
py::object module_logger(const py::module_ &m);

/// `_Z_FALLBACK`.
void register_startup(Table &t);
/// `_read_lines`, `_read_bytes`, `_read_int32s`, `_read_float64s`,
/// `_read_float64_auto`, `_read_numeric_text_or_binary`.
void register_raw_readers(Table &t);
/// `_to_xy_df`, `_fmt_prob`, `_ensure_quant_mode_columns`, `_omba_num`.
void register_summary_tables(Table &t);
/// `_read_quantcdf_block`, `_read_mode_block`.
void register_block_readers(Table &t);
/// `_interpret_vector_pairs`, `_interpret_vector_list`,
/// `_reshape_matrix_rowwise`, `_read_pbm_pixels`, `_scipy_or_dict`.
void register_reshaping(Table &t);
/// `_resolve_latest_model_dir`, `_resolve_results_dir_like_R`.
void register_results_dir(Table &t);
/// `_collect_size`, `_read_kld_column`.
void register_block_records(Table &t);
/// `_read_kavlet`.
void register_kavlet(Table &t);
/// `_collect_fixed`, `_collect_lincomb`, `_collect_random_like`,
/// `_collect_random`, `_collect_spde2_blc`, `_collect_spde3_blc`.
void register_fixed_random(Table &t);
/// `_collect_predictor`.
void register_predictor(Table &t);
/// `_collect_misc_configs`, `_read_r_string`, `_collect_misc_configs_preopt`.
void register_configs(Table &t);
/// `_collect_dic`, `_collect_cpo`, `_collect_gcpo`, `_collect_po`,
/// `_collect_waic_from_po`.
void register_criteria(Table &t);
/// `_collect_mlik`, `_collect_q`, `_collect_graph`.
void register_pictures_graph(Table &t);
/// `_collect_misc`.
void register_misc(Table &t);
/// `_collect_hyperpar`.
void register_hyperpar(Table &t);
/// `_collect_model_matrix`.
void register_model_matrix(Table &t);
/// `collect_omba_results`.
void register_assembly(Table &t);

// ---- shared by the readers --------------------------------------------------

/// Values a reader makes up (NaN) for entries that a size stated in a file
/// asks for but the file does not hold. More is a damaged size: a few bytes
/// must not take all the memory there is.
constexpr long long kMaxFill = 1LL << 24;
/// Values of the dense form of a stored sparse matrix (1 GiB of float64); a
/// larger shape is taken for damage rather than allocated.
constexpr long long kMaxDense = 1LL << 27;

/// True when nothing exists at `path`: the path readers then answer None.
bool path_missing(const Call &c, const py::handle &path);
/// os.path.join(dir, name).
py::object join(const Call &c, const py::handle &dir, const py::handle &name);
py::object join(const Call &c, const py::handle &dir, const char *name);
/// os.path.isdir(path).
bool is_dir(const Call &c, const py::handle &path);
/// A collector of one results folder: `name(results_dir: str) -> returns`.
struct Collector {
    const char *name;
    const char *returns;
    py::object (*body)(Call &);
};
/// Registers each collector with its one `results_dir` parameter.
void add_collectors(Table &t, std::initializer_list<Collector> collectors);
/// What `_read_float64_auto` gives for `path` as one flat float64 array;
/// nothing when it gives None or no values.
std::optional<py::array_t<double>> float64_values(const Call &c,
                                                   const py::object &path);
/// The file at `path` opened for unbuffered binary reading.
py::object open_unbuffered(const py::object &path);
/// `body()`, with `resource` closed afterwards on every path.
py::object closing(const py::object &resource, const std::function<py::object()> &body);
/// Bytes left between the position of `f` and the end of its regular file;
/// -1 when `f` is no plain file or cannot tell.
long long bytes_left(const py::object &f);
/// `:`, a whole axis in an index. Spelled out: a default-constructed py::slice
/// is a null handle in pybind11 before 3.0.
inline py::slice whole_axis() { return py::slice(py::none(), py::none(), py::none()); }
/// `a % b` of two Python numbers, with the interpreter's errors.
py::object remainder(const py::handle &a, const py::handle &b);
/// The label of a probability or level: format(p, ".6g").
std::string prob_label(double p);
/// Positions of the labels ending with `suffix`, ordered by the probability in
/// each label with the interpreter's stable sort (so NaN keys, from text that
/// is no number, land where sorted() puts them).
std::vector<Py_ssize_t> sorted_by_prob(const py::list &names, const char *suffix);
/// `_scipy_coo((data, (rows, cols)), shape=shape)`.
py::object coo_matrix(const Call &c, const py::object &shape, const py::object &rows,
                      const py::object &cols, const py::object &data);
/// The sparse triplet dict {"rows", "cols", "data", "shape"}, keys in that order.
py::dict triplet_dict(const py::object &rows, const py::object &cols,
                      const py::object &data, const py::object &shape);
/// `a, b = pair`, with the interpreter's messages for another length.
std::pair<py::object, py::object> unpack_pair(const py::object &pair);
/// The first line of a text file; `fallback` when it is missing or has no lines.
py::object first_line(const Call &c, const py::object &path, const char *fallback);
/// What `read` gives, or None when the file's content cannot be taken (a size
/// that is no whole number of values, a count that is no number): a damaged
/// optional file counts as a missing one and never ends a collection.
py::object unless_malformed(const std::function<py::object()> &read);
/// `decoder(omba_read_binary_file(path))`; None for a damaged file. The values
/// read are let go as soon as they are decoded.
py::object decode_file(const Call &c, const py::object &path, const char *decoder);
/// True for a sparse result of `_read_kavlet`: the triplet dict, or a matrix
/// with `toarray` that is no ndarray.
bool is_sparse_result(const py::handle &m);
/// The dense float64 matrix of a sparse result of `_read_kavlet`; nothing when
/// its parts do not fit together, an entry lies outside the shape, or the
/// dense form would hold more than `max_entries` values.
std::optional<ContiguousF64> densified(const Call &c, const py::object &m,
                                       long long max_entries);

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
};

} // namespace travex::collect
