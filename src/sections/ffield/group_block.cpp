// Latent-field section: the group model and its hyperparameters.
#include "ffield.hpp"

namespace travex::sections::ffield {

namespace {

py::str switch_text(const py::handle &value) {
    return py::str(truth(value) ? "1" : "0");
}

/// The group model's default hyperparameters from the models database, deep
/// copied: the database may hand every caller the same dictionaries, and
/// completing them in place would carry one effect's values into the next.
py::object default_group_hyper(const Effect &e, const py::object &group_model) {
    py::object props = e.c.ns(sym::omba_model_properties)(
        group_model, "group", py::arg("stop_on_error") = false);
    if (!truth(props))
        return py::none();
    py::object hyper = props.attr("get")("hyper");
    if (!truth(hyper))
        return py::none();
    if (PyDict_Check(hyper.ptr())) {
        py::list values = steal(PySequence_List(hyper.attr("values")().ptr()));
        if (values.empty() || !PyDict_Check(values[0].ptr()))
            return py::none();
        hyper = values;
    }
    return py::module_::import("copy").attr("deepcopy")(hyper);
}

/// The group hyperparameters as a new list of their dictionaries: one
/// dictionary, or a list or tuple of them. Anything else would be dropped
/// without a word, so it is refused.
py::list hyper_list(const py::object &hyper) {
    py::list out;
    if (PyDict_Check(hyper.ptr())) {
        out.append(hyper);
        return out;
    }
    if (!PyList_Check(hyper.ptr()) && !PyTuple_Check(hyper.ptr()))
        raise(PyExc_ValueError,
              py::str(py::str("control.group: 'hyper' must be a dict or a list of "
                              "dicts, not {}.")
                          .format(Py_TYPE(hyper.ptr())->tp_name)));
    Py_ssize_t k = 0;
    for (py::handle h : hyper) {
        if (!PyDict_Check(h.ptr()))
            raise(PyExc_ValueError,
                  py::str(py::str("control.group: 'hyper' entry {} is {}, not a dict.")
                              .format(k, Py_TYPE(h.ptr())->tp_name)));
        out.append(h);
        ++k;
    }
    return out;
}

void write_group_graph(const Effect &e, const py::object &cg,
                       const py::object &named_model) {
    py::object g = cg.attr("get")("graph");
    if (is_one_of(e.c, named_model, {"besag"})) {
        if (g.is_none())
            raise(PyExc_ValueError,
                  "control.group$graph must be provided for group besag.");
        e.line("group.graph", graph_file(e, g));
    } else if (!g.is_none()) {
        raise(PyExc_ValueError, "group.graph must be NULL unless model is 'besag'.");
    }
}

} // namespace

void write_group_block(Effect &e) {
    if (e.is({"copy"}))
        return;
    const Call &c = e.c;
    if (e.get("control.group").is_none())
        e.spec["control.group"] = py::dict();
    py::object given = e.spec["control.group"];
    py::object cg = truth(given) ? given : py::object(py::dict());
    py::object get = cg.attr("get");

    // None takes the default too: the engine knows no group model "None".
    py::object group_model = get("model");
    if (group_model.is_none())
        group_model = py::str("iid");
    e.line("group.model", value_text(group_model));
    e.line("group.cyclic", switch_text(get("cyclic", false)));
    py::object scale_default = c.ns(sym::omba_getOption)("scale.model.default");
    e.line("group.scale.model", switch_text(get("scale.model", scale_default)));
    e.line("group.adjust.for.con.comp", switch_text(get("adjust.for.con.comp", true)));

    py::object named_model = get("model");
    if (is_one_of(c, named_model, {"ar"}))
        e.line("group.order", int_text(get("order", 0)));
    write_group_graph(e, cg, named_model);

    py::object hyper = get("hyper");
    if (!truth(hyper))
        hyper = default_group_hyper(e, group_model);
    py::object written = py::list();
    if (truth(hyper)) {
        py::list entries = hyper_list(hyper);
        if (!entries.empty()) {
            py::object ngroup = e.ngroup.is_none() ? py::int_(-1) : e.ngroup;
            written = c.ns(sym::omba_write_hyper)(
                entries, py::arg("file") = e.file, py::arg("prefix") = "group.",
                py::arg("data_dir") = e.data_dir, py::arg("ngroup") = ngroup);
        }
    }
    py::object(e.spec["control.group"])[py::str("hyper")] = written;
}

} // namespace travex::sections::ffield
