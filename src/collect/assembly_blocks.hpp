// What the entry point `collect_omba_results` (assembly.cpp) shares with
// assembly_blocks.cpp: the debug lines of a call, the latent, hyperparameter,
// mode and log blocks it reads around the collectors, and their merge into
// the results dict.
#pragma once
#include "collect.hpp"

namespace travex::collect {

/// The step lines of one call: "[collect] " + the message, with `debug` only.
struct Debug {
    bool on;
    void operator()(const py::object &msg) const {
        if (on)
            print_line(py::str("[collect] ") + as_text(msg));
    }
    void operator()(const char *msg) const { (*this)(py::str(msg)); }
};

/// `d.get(key)` of a misc dict that may be None or empty (then None).
py::object misc_entry(const py::object &misc, const char *key);

/// The blocks of the latent field and the criteria, which `only_hyperparam`
/// skips.
struct LatentBlocks {
    py::object fixed, lincomb, derived, dic = py::none(), cpo, gcpo, po,
                                        waic = py::none();
    py::object random, predictor, spde2, spde3;
};

/// Every latent block read from `res_dir`, the derived matrices of `misc`
/// labelled on the way.
LatentBlocks collect_latent(const Call &c, const Debug &dbg, const py::object &res_dir,
                            const py::object &misc);
/// The latent blocks of a call that skips them: every key, no values.
LatentBlocks skipped_latent();

/// The hyperparameter blocks: read only when there is a theta mode.
struct HyperBlocks {
    py::object hyperpar, joint = py::none();
    long long nhyper = 0;
};

HyperBlocks collect_hyper(const Call &c, const Debug &dbg, const py::object &res_dir,
                          const py::object &theta_mode, const py::object &misc);

/// A mode vector without its first stored value; empty when the file is
/// missing or empty.
py::object mode_vector(const Call &c, const py::object &path);

/// The lines of both log files, a separator after the first one's.
py::list logfile_lines(const Call &c);

/// The blocks read from the results directory outside the latent and
/// hyperparameter ones, in the order the results dict takes them.
struct OtherBlocks {
    py::object mlik, q, graph, offset, log, misc, mode, version, model_matrix,
        cpu_intern;
};

/// The results dict: every block merged in its place, then "ok" and
/// "cpu.intern".
py::dict assemble_results(const LatentBlocks &b, const HyperBlocks &h,
                          const py::dict &residuals, const OtherBlocks &o);

} // namespace travex::collect
