// Latent-field section: range, scale.model and adjust.for.con.comp.
#include "ffield.hpp"

#include <cmath>

namespace travex::sections::ffield {

namespace {

/// The text of a range bound: "Inf" or "-Inf", a whole number without a
/// decimal point at any magnitude, else the shortest float text. NaN is
/// refused by int() with its own error.
py::str r_float_val(const py::handle &v) {
    py::object f = float_of(v);
    const double x = PyFloat_AS_DOUBLE(f.ptr());
    if (std::isinf(x))
        return py::str(x > 0 ? "Inf" : "-Inf");
    py::object whole = int_of(f);
    if (truth(steal(PyObject_RichCompare(f.ptr(), whole.ptr(), Py_EQ))))
        return str_of(whole);
    return str_of(f);
}

/// The truth of the entry's `key` when it holds the key (None counts as
/// false), else `dflt`.
bool setting(const Effect &e, const char *key, bool dflt) {
    if (!e.spec.contains(py::str(key)))
        return dflt;
    return truth(e.spec[py::str(key)]);
}

} // namespace

void write_range_keys(Effect &e) {
    if (e.is({"clinear", "copy", "mec", "meb"})) {
        py::object rng = e.get("range");
        if (rng.is_none())
            rng = py::make_tuple(0, 0);
        e.line("range.low ", r_float_val(rng[py::int_(0)]));
        e.line("range.high", r_float_val(rng[py::int_(1)]));
    }
    if (e.is({"rw1", "rw2", "besag", "bym", "bym2", "besag2", "rw2d", "rw2diid",
              "seasonal"})) {
        const bool sc = setting(e, "scale.model", e.is({"bym2"}));
        e.line("scale.model", py::str(sc ? "1" : "0"));
    }
    if (e.is({"besag", "bym", "bym2", "besag2"})) {
        // bym2 is always adjusted for its connected components.
        const bool adj = e.is({"bym2"}) || setting(e, "adjust.for.con.comp", true);
        e.line("adjust.for.con.comp", py::str(adj ? "1" : "0"));
    }
}

} // namespace travex::sections::ffield
