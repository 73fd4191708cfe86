// The latent-field section: one call writes one random effect as a section of
// key lines, group after group, each group in a file of its own.
#pragma once

#include "../sections.hpp"

namespace travex::sections::ffield {

/// format(value, ""): the text of a value on a key line (None as "None").
inline py::str value_text(const py::handle &value) {
    return py::reinterpret_steal<py::str>(
        steal(PyObject_Format(value.ptr(), py::str("").ptr())).release());
}

/// One latent-field section while it is written: the call, its arguments as
/// the wrapper converted them, and the working copy of the random effect.
struct Effect {
    const Call &c;
    py::object file, file_loc, data_dir;
    py::dict spec;              ///< the working copy, returned by the call
    py::object n, nrep, ngroup; ///< int; int or None; int or None
    bool only_hyperparam;
    py::object label; ///< the entry's "id": "" when absent

    /// spec.get(key) and spec.get(key, dflt).
    py::object get(const char *key) const;
    py::object get(const char *key, const py::object &dflt) const;
    /// True when the entry's model (None when absent) is one of `names`.
    bool is(std::initializer_list<const char *> names) const;
    /// Appends key + " = " + value + "\n" to the model file.
    void line(const char *key, const py::handle &value) const;
    /// Writes `obj` as a kavlet file under a fresh name in the data directory
    /// and returns that name as the model file writes it.
    py::str kavlet_file(const py::handle &obj) const;
};

/// Writes `graph` as a binary graph file in the data directory and returns
/// that file's name as the model file writes it (graph_keys.cpp).
py::str graph_file(const Effect &e, const py::handle &graph);

// The step groups, in the order the section runs them. Each tests its own
// condition and writes nothing when it does not hold.
void write_common_keys(Effect &e);  ///< header to "precision"
void write_range_keys(Effect &e);   ///< range, scale.model, adjust.for.con.comp
void write_hyper_keys(Effect &e);   ///< the bym2 prior table, the hyperparameters
void write_size_keys(Effect &e);    ///< nrow/ncol or n, nrep, ngroup
void write_group_block(Effect &e);  ///< the group model and its hyperparameters
void write_graph_keys(Effect &e);   ///< scopy, cyclic, season, graph, locations
void write_z_keys(Effect &e);       ///< the z model's matrices
void write_matrix_keys(Effect &e);  ///< dmatern, generic3, Cmatrix
void write_slm_keys(Effect &e);     ///< the slm model's matrices
void write_ar1c_keys(Effect &e);    ///< the ar1c model's matrices
void write_compute_keys(Effect &e); ///< compute, scale
void write_rgeneric_keys(Effect &e);
void write_cgeneric_keys(Effect &e);
void write_closing_keys(Effect &e); ///< order, vb.correct, the end, A.local

} // namespace travex::sections::ffield
