// The random-effect block: accepted models and their keys, entry copies, and
// the SPDE entries.
#include "safety.hpp"

#include "random_effects.hpp"

namespace travex::safety {

namespace {

// ---- accepted models and their keys -----------------------------------------------

struct ModelKeys {
    const char *model;
    std::vector<const char *> keys; ///< every key an entry of the model may carry
};

const std::vector<ModelKeys> &model_keys() {
    static const std::vector<ModelKeys> table = {
        {"iid",
         {"id", "model", "hyper", "n", "constr", "initial", "fixed", "diagonal"}},
        {"linear",
         {"id", "covariate", "model", "mean.linear", "prec.linear", "diagonal"}},
        {"clinear", {"id", "covariate", "model", "hyper", "range", "diagonal"}},
        {"z",
         {"id", "model", "hyper", "Z", "Cmatrix", "precision", "constr", "extraconstr",
          "diagonal"}},
        {"generic0",
         {"id", "model", "hyper", "Cmatrix", "n", "constr", "extraconstr", "diagonal"}},
        {"generic1",
         {"id", "model", "hyper", "Cmatrix", "n", "constr", "extraconstr", "diagonal"}},
        {"generic2",
         {"id", "model", "hyper", "Cmatrix", "n", "constr", "extraconstr", "diagonal"}},
        {"iidkd", {"id", "model", "hyper", "order", "n", "constr", "diagonal"}},
        {"rw1",
         {"id", "model", "hyper", "n", "constr", "cyclic", "scale.model", "values",
          "diagonal"}},
        {"rw2",
         {"id", "model", "hyper", "n", "constr", "cyclic", "scale.model", "values",
          "diagonal"}},
        {"seasonal",
         {"id", "model", "hyper", "n", "constr", "scale.model", "values", "extraconstr",
          "diagonal", "season.length"}},
        {"ar1",
         {"id", "model", "hyper", "constr", "cyclic", "values", "extraconstr",
          "diagonal"}},
        {"ar",
         {"id", "model", "hyper", "order", "constr", "values", "extraconstr",
          "diagonal"}},
        // The two areal rows differ: adjust.for.con.comp for besag only,
        // extraconstr for bym2 only.
        {"besag",
         {"id", "model", "hyper", "graph", "n", "constr", "scale.model",
          "adjust.for.con.comp", "diagonal", "rankdef", "values", "nrep", "replicate",
          "ngroup", "group", "control.group", "compute", "vb.correct"}},
        {"bym2",
         {"id", "model", "hyper", "graph", "n", "constr", "scale.model", "extraconstr",
          "diagonal", "rankdef", "values", "nrep", "replicate", "ngroup", "group",
          "control.group", "compute", "vb.correct"}},
    };
    return table;
}

/// The row of the model called `name` (already in its compared form), or null.
const ModelKeys *model_row(const py::handle &name) {
    for (const ModelKeys &row : model_keys())
        if (name.equal(py::str(row.model)))
            return &row;
    return nullptr;
}

// ---- entries ----------------------------------------------------------------------

/// A copy of one entry: the check and the writers work on copies, never on the
/// caller's own entries.
py::dict ensure_entry(const Call &c, const py::handle &entry) {
    return dict_copy(c, entry, "random effect specifications must be dicts.");
}

/// The block as a list of entry copies, in the order given. A dict without
/// "model" maps labels to entries; a label names an entry that has neither
/// an id nor a covariate.
py::list collect_entries(const Call &c, const py::object &block) {
    py::list entries;
    if (PyDict_Check(block.ptr()) && !block.contains(py::str("model"))) {
        for (py::handle item : block.attr("items")()) {
            py::object label = item[py::int_(0)];
            py::dict entry = ensure_entry(c, item[py::int_(1)]);
            if (dict_get(entry, "id").is_none() &&
                dict_get(entry, "covariate").is_none())
                entry["id"] = label;
            entries.append(entry);
        }
    } else if (PyList_Check(block.ptr()) || PyTuple_Check(block.ptr())) {
        for (py::handle item : block)
            entries.append(ensure_entry(c, item));
    } else {
        entries.append(ensure_entry(c, block));
    }
    return entries;
}

// ---- SPDE entries -----------------------------------------------------------------

/// The SPDE model object is recognised by its class's own name alone: it comes
/// from a package this module does not import.
bool is_spde_object(const py::handle &obj) {
    py::handle type(reinterpret_cast<PyObject *>(Py_TYPE(obj.ptr())));
    return py::object(type.attr("__name__")).equal(py::str("SPDE2PcMatern"));
}

bool is_2d_array_or_sparse(const Call &c, const py::handle &value) {
    if (py::object np = try_import("numpy"))
        if (py::isinstance(value, np.attr("ndarray")) &&
            py::object(value.attr("ndim")).equal(py::int_(2)))
            return true;
    return is_sparse(c, value);
}

void check_spde_entry(const Call &c, py::dict &entry) {
    const py::set allowed = text_set({"id", "model", "A.local", "__spde_object__"});
    refuse_keys_outside(c, entry, allowed,
                        "SPDE random effects only allow keys {{id, model, A.local}}; "
                        "found unexpected: {found}.");
    if (!entry.contains("id"))
        refuse(c, message("SPDE random effects require an 'id' key."));
    if (!entry.contains("A.local"))
        refuse(c, message("SPDE random effects require an 'A.local' projection "
                          "matrix."));
    if (!is_2d_array_or_sparse(c, entry["A.local"]))
        refuse(c, message("SPDE 'A.local' must be a 2D array or sparse matrix."));
    entry["__spde_object__"] = py::bool_(true);
}

// ---- ordinary entries -------------------------------------------------------------

void check_model_entry(const Call &c, py::dict &entry) {
    py::object name = normal_form(dict_get(entry, "model", py::str("")));
    const ModelKeys *row = model_row(name);
    if (!row) {
        py::list names;
        for (const ModelKeys &r : model_keys())
            names.append(py::str(r.model));
        refuse(c, message("random effects currently support only model in {}.")
                      .format(listed(names)));
    }
    // The writers read the name the check approved, not the caller's spelling.
    entry["model"] = name;
    const std::string model = row->model;
    const std::string unknown = "unknown key(s) {found} for '" + model +
                                "' random effect. Allowed keys: {allowed}.";
    refuse_keys_outside(c, entry, text_set(row->keys), unknown.c_str());

    py::object ident = dict_get(entry, "id");
    if (!truth(ident))
        ident = dict_get(entry, "covariate");
    if (ident.is_none())
        refuse(c, message("random effects must include an 'id' (or 'covariate' for "
                          "linear/clinear models)."));
    if (!entry.contains("id"))
        entry["id"] = ident;

    if (model == "clinear")
        check_clinear_range(c, entry);
    if (model == "z")
        check_z_model(c, entry);
    if (model == "seasonal")
        check_season_length(c, entry);
    if (model == "ar")
        check_ar_order(c, entry);
    if (starts_with(model, "generic"))
        check_generic_cmatrix(c, entry);
    check_random_hyper(c, entry, model);
}

// Every SPDE entry is checked before any ordinary one, and the caller's block is
// replaced only once every entry has passed.
py::object enforce_random_structure(Call &c) {
    py::object spec = model_of(c.dict("kwargs"));
    if (!PyDict_Check(spec.ptr()))
        return py::none();
    py::object block = dict_get(spec, "random");
    if (block.is_none())
        return py::none();
    // Owned items: see src/README.md, loops that run Python code. What was
    // checked is what is written back.
    const py::tuple held = snapshot(collect_entries(c, block));
    if (held.empty())
        refuse(c, message("empty random-effect specification is not allowed."));
    for (py::handle item : held) {
        py::dict entry = py::reinterpret_borrow<py::dict>(item);
        if (is_spde_object(dict_get(entry, "model")) ||
            truth(dict_get(entry, "__spde_object__")))
            check_spde_entry(c, entry);
    }
    for (py::handle item : held) {
        py::dict entry = py::reinterpret_borrow<py::dict>(item);
        if (!truth(dict_get(entry, "__spde_object__")))
            check_model_entry(c, entry);
    }
    spec[py::str("random")] = steal(PySequence_List(held.ptr()));
    return py::none();
}

} // namespace

void register_random_checks(Table &t) {
    t.add(Def{
        .name = sym::enforce_random_structure,
        .params = {{.name = "kwargs", .annotation = "Dict[str, Any]"}},
        .returns = "None",
        .body = enforce_random_structure,
    });
}

} // namespace travex::safety
