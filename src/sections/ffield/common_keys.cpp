// Latent-field section: the header, model, covariates, constraints and the
// other keys every effect has.
#include "ffield.hpp"

namespace travex::sections::ffield {

namespace {

const char *const kPathArgs[] = {"results_dir",   "file_cov",         "file_loc",
                                 "file_id_names", "file_extraconstr", "file_weights"};

/// The texts of the header and of the entry's own keys, each made once and
/// checked before the first line: a line break in any of them would start a
/// line of its own in the model file, and a "!" in the section name would end
/// the header early. A refused text leaves the model file untouched.
struct CommonTexts {
    py::str header;
    py::object model, same_as, of, precision; ///< null where no line is written
    py::object transform[2];                  ///< spde2, spde3
};

py::object optional_text(const Effect &e, const char *key, bool written) {
    py::object v = e.get(key);
    if (!written || v.is_none())
        return py::object();
    py::str text = value_text(v);
    refuse_line_break(text, key);
    return text;
}

CommonTexts common_texts(const Effect &e) {
    const Call &c = e.c;
    for (const char *arg : kPathArgs)
        if (!c.is_none(arg))
            refuse_line_break(c.arg(arg), arg);
    CommonTexts t;
    t.header = expect_str(c.ns(sym::omba_secsep)(e.label));
    if (PyUnicode_Check(e.label.ptr()) &&
        PyUnicode_FindChar(e.label.ptr(), '!', 0, PY_SSIZE_T_MAX, 1) >= 0)
        raise(PyExc_ValueError,
              "section name must not contain '!': " + travex::repr(e.label));
    t.model = value_text(e.get("model"));
    refuse_line_break(t.model, "model");
    t.same_as = optional_text(e, "same.as", true);
    t.of = optional_text(e, "of", e.is({"copy", "scopy"}));
    t.precision = optional_text(
        e, "precision",
        e.is({"copy", "scopy", "sigm", "revsigm", "log1exp", "fgn", "intslope"}));
    t.transform[0] =
        optional_text(e, "spde2.transform", !e.get("spde2.prefix").is_none());
    t.transform[1] =
        optional_text(e, "spde3.transform", !e.get("spde3.prefix").is_none());
    return t;
}

/// Copies the files of an SPDE prefix into the data directory and names the
/// copy; returns false when the entry has no such prefix.
bool write_spde_prefix(const Effect &e, const char *key) {
    py::object prefix = e.get(key);
    if (prefix.is_none())
        return false;
    py::object copied = e.c.ns(sym::omba_copy_dir_for_section_spde)(prefix, e.data_dir);
    e.line(key, path_text(copied, "omba_copy_dir_for_section_spde()"));
    return true;
}

} // namespace

void write_common_keys(Effect &e) {
    const Call &c = e.c;
    const CommonTexts t = common_texts(e);
    c.ns(sym::_writeln)(e.file, t.header + py::str("\n"));
    e.line("dir", c.arg("results_dir"));
    e.line("type", py::str("ffield"));
    e.line("model", t.model);
    if (t.same_as)
        e.line("same.as", t.same_as);

    e.line("covariates", c.arg("file_cov"));
    if (!c.is_none("file_id_names"))
        e.line("id.names", c.arg("file_id_names"));
    py::object diagonal = e.get("diagonal");
    if (!diagonal.is_none())
        e.line("diagonal", value_text(diagonal));
    py::object boolean = c.ns(sym::omba_write_boolean_field);
    boolean("constraint", e.get("constr"), e.file);
    boolean("si", e.get("si"), e.file);
    if (!c.is_none("file_extraconstr"))
        e.line("extraconstraint", c.arg("file_extraconstr"));

    if (!c.is_none("file_weights") && !e.get("weights").is_none())
        e.line("weights", c.arg("file_weights"));
    write_spde_prefix(e, "spde.prefix");
    if (write_spde_prefix(e, "spde2.prefix") && t.transform[0])
        e.line("spde2.transform", t.transform[0]);
    if (write_spde_prefix(e, "spde3.prefix") && t.transform[1])
        e.line("spde3.transform", t.transform[1]);

    if (t.of)
        e.line("of", t.of);
    if (t.precision)
        e.line("precision", t.precision);
}

} // namespace travex::sections::ffield
