// `omba_ffield_section`: the working copy of a random effect and the order of
// its step groups.
#include "ffield.hpp"

namespace travex::sections::ffield {

// Reads the working copy, not the caller's dict, so the defaults filled in by set_up are seen; an
// absent key gives None, which the step groups test with is_none.
py::object Effect::get(const char *key) const { return spec.attr("get")(key); }

py::object Effect::get(const char *key, const py::object &dflt) const {
    return spec.attr("get")(key, dflt);
}

// An entry without "model" gives None here, which matches none of the names, so every
// model-specific group writes nothing for it.
bool Effect::is(std::initializer_list<const char *> names) const {
    return is_one_of(c, get("model"), names);
}

// Each call appends one line at once, so the order of calls across the step groups is the order of
// lines in the section.
void Effect::line(const char *key, const py::handle &value) const {
    write_key_line(c, file, py::str(key), value);
}

// Each call takes a fresh data file, so two matrices of one section, such as several generic3
// Cmatrix entries, never share a name; the model file gets the name, not the full path.
py::str Effect::kavlet_file(const py::handle &obj) const {
    const DataFile data = fresh_data_file(c, data_dir);
    c.ns(sym::omba_write_kavlet_file)(obj, py::arg("filename") = data.path);
    return data.name;
}

namespace {

/// The working copy of the entry with the defaults filled in; nothing is
/// written yet. Keys the caller gave keep their values.
Effect set_up(Call &c) {
    // The spec is a new dict built from random_spec, so the defaults filled in below add no keys
    // to the caller's dict. The label stays None until the defaults are in place.
    Effect e{.c = c,
             .file = c.arg("file"),
             .file_loc = c.arg("file_loc"),
             .data_dir = c.arg("data_dir"),
             .spec = new_dict(c.arg("random_spec")),
             .n = c.arg("n"),
             .nrep = c.arg("nrep"),
             .ngroup = c.arg("ngroup"),
             .only_hyperparam = c.flag("only_hyperparam"),
             .label = py::none()};
    // A missing model is passed to the properties lookup as "", not None.
    py::object props =
        c.ns(sym::omba_model_properties)(e.get("model", py::str("")), "latent");
    // Filled only when the key is absent: a "constr" the caller gave, None included, is kept. This
    // must run before the diagonal default, which reads "constr".
    if (!contains(e.spec, "constr"))
        e.spec["constr"] = props.attr("get")("constr", false);
    // For example, rw1 with constr True gets 1e-4; rw1 with constr False gets 0.0, and iid gets
    // 0.0 whatever its constr. A "diagonal" of None is replaced as if it were absent.
    if (e.get("diagonal").is_none()) {
        const bool intrinsic = e.is({"rw1", "rw2", "besag", "bym", "bym2", "besag2",
                                     "rw2d", "rw2diid", "seasonal"});
        const bool small = intrinsic && truth(e.get("constr", py::bool_(false)));
        e.spec["diagonal"] = py::float_(small ? 1e-4 : 0.0);
    }
    // A missing, None or empty "hyper" takes the model's defaults; a non-empty one is kept as
    // given.
    if (!truth(e.get("hyper")))
        e.spec["hyper"] = c.ns(sym::_default_random_hyper)(e.get("model"));
    // The label is the entry's "id", or "" when there is none; the header and error texts use it.
    e.label = e.get("id", py::str(""));
    return e;
}

// Runs the step groups in a fixed order, and each appends its own lines, so moving a call moves
// its lines in the section. The returned spec holds what the groups stored in it: the written
// "hyper" list and the "control.group" dict.
py::object ffield_section(Call &c) {
    Effect e = set_up(c);
    // This group must run first because it writes the section header line that the later lines
    // belong under.
    write_common_keys(e);
    write_range_keys(e);
    // Replaces spec["hyper"] with the list omba_write_hyper returns, after any bym2 prior table
    // has rewritten the second entry.
    write_hyper_keys(e);
    write_size_keys(e);
    // Fills spec["control.group"] for every model but copy.
    write_group_block(e);
    write_graph_keys(e);
    write_z_keys(e);
    write_matrix_keys(e);
    write_slm_keys(e);
    write_ar1c_keys(e);
    write_compute_keys(e);
    write_rgeneric_keys(e);
    write_cgeneric_keys(e);
    write_closing_keys(e);
    return e.spec;
}

} // namespace

} // namespace travex::sections::ffield

namespace travex::sections {

// Becomes the documentation of the function that register_ffield adds below.
const char *const kFfieldSectionDoc =
    R"doc(Append the latent-field section of one random effect to the model file.

Writes one "ffield" section named by the effect's "id": its model,
covariates, constraints, scaling, hyperparameters, sizes, group block,
graph and the keys of its model (z, slm, ar1c, generic3, rgeneric, cgeneric,
SPDE and others), with the matrices, graphs and data files they name
written or copied into `data_dir`. The lines are appended as they are
made: after an error the lines already written stay.

`random_spec` is copied first (a shallow copy) and the defaults
("constr", "diagonal", "hyper", "control.group") are filled into the copy,
but these objects of the caller's are changed:

- each dict in the "hyper" list of `random_spec`, and in the "hyper" of
  its "control.group", gets "to.theta" and "from.theta" set, as
  omba_write_hyper sets them;
- a "control.group" dict of the caller's (an empty one too) gets "hyper":
  a new list of the group hyperparameter entries that were written (its
  own dicts, or copies of the group model's defaults), [] when none were
  (a "copy" effect has no group block and changes no "control.group");
- for a bym2 effect with a "graph" whose second "hyper" entry has the
  prior "pc", that entry's "prior" becomes "table: " and the name of the
  prior table written to `data_dir` (or "none", with a warning, when the
  table cannot be made) and its "param" an empty list.

Parameters
----------
file : str
    Path of the model file, appended to.
file_loc : str or None
    Name of the locations file.
file_cov : str
    Name of the covariate file.
file_id_names : str or None
    Name of the file of id names.
n : int
    Size of the effect.
nrep, ngroup : int or None
    Numbers of replicates and groups (None counts as 1).
file_extraconstr, file_weights : str or None
    Names of the extra-constraint and weights files.
random_spec : dict
    The random effect (its "model", "id", "hyper", "constr", "graph",
    "control.group", and the model's own keys).
results_dir : str
    The folder of the effect's results.
only_hyperparam : bool
    Write "compute = 0"; read by its truth value.
data_dir : str
    The data directory.

Returns
-------
dict
    The completed copy of `random_spec`; its "hyper" is the list that was
    written (the caller's own list when one was given) and its
    "control.group" the caller's dict, or a new one.

Raises
------
TypeError
    Checked before anything is written: `file`, `file_cov`, `results_dir`
    or `data_dir` is not exactly a str, an optional name neither a str nor
    None, `random_spec` not exactly a dict, `n`, `nrep` or `ngroup` not a
    number, or a "model" that is a value other than a str. After some
    lines are written: a missing "model", a "hyper" that is not a list,
    or a switch such as "constr" that is not True, False or None.
ValueError
    Settings the model cannot take (a missing group graph, a group "hyper"
    that is not a dict or a list of dicts, a scale on a model without
    one, and the like), or a value that is not a number where one is
    needed.
AttributeError
    After some lines are written: an entry of "hyper" that is not a dict,
    as omba_write_hyper raises it (for a bym2 effect with a graph, its
    second entry already when its prior is read).
KeyError
    A required key of the model's own settings is missing, such as the
    "cgeneric" description of a cgeneric model.
RuntimeError
    A cgeneric model on a platform without shared libraries.
OSError
    The model file or a data file cannot be written or copied.
)doc";

void register_ffield(Table &t) {
    // Declares the thirteen parameters with their annotations, the return type and the doc text,
    // and binds ffield_section as the body that runs the section.
    t.add(Def{.name = sym::omba_ffield_section,
              .params = {{.name = "file", .annotation = "str"},
                         {.name = "file_loc", .annotation = "Optional[str]"},
                         {.name = "file_cov", .annotation = "str"},
                         {.name = "file_id_names", .annotation = "Optional[str]"},
                         {.name = "n", .annotation = "int"},
                         {.name = "nrep", .annotation = "Optional[int]"},
                         {.name = "ngroup", .annotation = "Optional[int]"},
                         {.name = "file_extraconstr", .annotation = "Optional[str]"},
                         {.name = "file_weights", .annotation = "Optional[str]"},
                         {.name = "random_spec", .annotation = "Dict[str, Any]"},
                         {.name = "results_dir", .annotation = "str"},
                         {.name = "only_hyperparam", .annotation = "bool"},
                         {.name = "data_dir", .annotation = "str"}},
              .returns = "Dict[str, Any]",
              .doc = kFfieldSectionDoc,
              .body = ffield::ffield_section});
}

} // namespace travex::sections
