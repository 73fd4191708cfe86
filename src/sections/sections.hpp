// travex.sections writes the engine's model file and its data directory. This
// header is the module's index and every one of its files includes it first:
// the topic files in start-up order, what they share (model_file.hpp,
// section_values.cpp, little-endian output), and the blocks that part files
// write for their topic (sem.cpp, cloglike.cpp, gcpo.cpp).
#pragma once
#include "travex.hpp"

#include "sym.hpp"

#include "model_file.hpp"

#include <climits>

namespace travex::sections {

// ---- topic files: each registers its functions; module.cpp binds the names -------

void register_options(Table &t);    ///< options.cpp: option defaults, platform, version
void register_lines(Table &t);      ///< lines.cpp: `_writeln`, separators, numbers
void register_names(Table &t);      ///< names.cpp: `omba_dir_create`, `omba_tempfile`
void register_text(Table &t);       ///< text_utils.cpp: text utilities, `match_arg`
void register_matrices(Table &t);   ///< matrices.cpp: dense and sparse matrices
void register_kavlet(Table &t);     ///< kavlet_writer.cpp: `omba_write_kavlet_file`
void register_graph(Table &t);      ///< graph_writer.cpp, graph_forms.cpp: graph files
void register_adjacency(Table &t);  ///< adjacency.cpp: `omba_graph_to_adjacency`
void register_control(Table &t);    ///< control_keys.cpp: key aliases, control defaults
void register_models_db(Table &t);  ///< models_db.cpp: links and model properties
void register_bmatrix(Table &t);    ///< bmatrix.cpp: `omba_parse_Bmatrix` and its test
void register_hyper(Table &t);      ///< hyper_block.cpp: hyperparameter blocks
void register_transforms(Table &t); ///< transforms.cpp: transforms as R function text
void register_data_section(Table &t); ///< data_section.cpp (with sem.cpp, cloglike.cpp)
void register_copies(Table &t);       ///< copies.cpp: user files into the data dir
void register_cgeneric(Table &t);     ///< cgeneric_data.cpp: `omba_write_cgeneric_data`
void register_problem_section(Table &t);   ///< problem_section.cpp (with gcpo.cpp)
void register_omba_section(Table &t);      ///< omba_section.cpp: `omba_omba_section`
void register_predictor_section(Table &t); ///< predictor_section.cpp, lp.scale
void register_linear_section(Table &t);    ///< linear_section.cpp, fixed-effect priors
void register_mode_update(Table &t);       ///< mode_update.cpp: mode and update
void register_expert_section(Table &t);    ///< expert_section.cpp
void register_solver_sections(Table &t);   ///< solver_sections.cpp: pardiso ... numa
void register_lincomb_section(Table &t);   ///< lincomb_section.cpp
void register_ffield(Table &t);            ///< ffield/: `omba_ffield_section`

// ---- numbers and optional value lines (section_values.cpp) ---------------------

/// True for an int, a float (subclasses, bool, too) or a numpy number or bool.
bool is_number(const Call &c, const py::handle &x);

/// Appends key + " = " + str(value) unless `value` is None.
void write_value_if_set(const Call &c, const py::handle &file, const char *key,
                        const py::handle &value);
/// The same for numbers or lists of them (cdf, quantiles): numpy scalars and
/// arrays are written as the Python numbers and lists they hold.
void write_numbers_if_set(const Call &c, const py::handle &file, const char *key,
                          const py::handle &value);

// ---- the likelihood section (data_section.cpp; sem.cpp, cloglike.cpp) -------------

/// One likelihood section while it is written: the call, the model file, the
/// likelihood's name and settings, and the data directory of the call.
struct LikelihoodSection {
    const Call &c;
    py::object file, family, control, data_dir;
    /// Appends key + " = " + value through the module's `_writeln`.
    void line(const char *key, const py::handle &value) const;
    /// True when the likelihood is `name` (the module's `omba_one_of`).
    bool is(const char *name) const;
};
void write_sem_block(const LikelihoodSection &s);      ///< sem.cpp
void write_cloglike_block(const LikelihoodSection &s); ///< cloglike.cpp

// ---- the problem section's gcpo block (gcpo.cpp) -----------------------------------

/// Appends the gcpo lines of the "OMBA.Model" section to `file` and writes
/// their data files under fresh names in `data_dir`.
void write_gcpo_block(const Call &c, const py::handle &file, const py::handle &data_dir,
                      const py::dict &gcpo);

// ---- little-endian output -------------------------------------------------------

/// Host int32 values as little-endian bytes, in place.
inline void to_little_endian(std::vector<int32_t> &v) {
    if (!host_little_endian())
        byteswap4(v.data(), v.size());
}
/// Appends n int32 or float64 values to `buf` as little-endian bytes.
template <class T> void append_le(std::string &buf, const T *v, size_t n) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    const size_t at = buf.size();
    buf.append(reinterpret_cast<const char *>(v), n * sizeof(T));
    if (!host_little_endian()) {
        if constexpr (sizeof(T) == 4)
            byteswap4(buf.data() + at, n);
        else
            byteswap8(buf.data() + at, n);
    }
}
/// True when the value lies in the int32 range.
inline bool fits_i32(long long v) { return v >= INT32_MIN && v <= INT32_MAX; }

} // namespace travex::sections
