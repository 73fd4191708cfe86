// Latent-field section: dmatern, generic3 and Cmatrix keys.
#include "ffield.hpp"

#include <string>

namespace travex::sections::ffield {

namespace {

void write_dmatern_locations(const Effect &e) {
    if (!e.is({"dmatern"}))
        return;
    py::object loc = e.c.ns(sym::_ensure_matrix)(e.spec[py::str("locations")]);
    e.line("dmatern.locations", e.kavlet_file(loc));
}

void write_generic3_keys(const Effect &e) {
    if (!e.is({"generic3"}))
        return;
    py::object list = e.get("Cmatrix");
    if (!(PyList_Check(list.ptr()) || PyTuple_Check(list.ptr())) ||
        PySequence_Size(list.ptr()) == 0)
        raise(PyExc_ValueError, "generic3: Cmatrix must be a non-empty list");
    // Owned items: see src/README.md, loops that run Python code.
    py::tuple items = snapshot(list);
    e.line("generic3.n", int_text(e.get("n")));
    e.line("generic3.m", str_of(py::int_(items.size())));
    py::object convert = e.c.ns(sym::_ensure_sparse_or_matrix);
    for (size_t k = 0; k < items.size(); ++k) {
        const std::string key = "generic3.Cmatrix." + std::to_string(k);
        e.line(key.c_str(), e.kavlet_file(convert(items[k])));
    }
}

// A text names the user's own file, copied as it is; anything else is a matrix.
// An empty name names no file: written, it would leave "Cmatrix = None".
void write_cmatrix_key(const Effect &e) {
    if (e.is({"z", "generic3"}))
        return;
    py::object value = e.get("Cmatrix");
    if (value.is_none())
        return;
    if (PyUnicode_Check(value.ptr())) {
        if (PyUnicode_GET_LENGTH(value.ptr()) == 0)
            raise(PyExc_ValueError, "Cmatrix: an empty string names no file");
        py::object copied = e.c.ns(sym::omba_copy_file_for_section)(value, e.data_dir);
        e.line("Cmatrix", path_text(copied, "omba_copy_file_for_section()"));
        return;
    }
    e.line("Cmatrix", e.kavlet_file(e.c.ns(sym::_ensure_sparse_or_matrix)(value)));
}

} // namespace

void write_matrix_keys(Effect &e) {
    write_dmatern_locations(e);
    write_generic3_keys(e);
    write_cmatrix_key(e);
}

} // namespace travex::sections::ffield
