// Per-observation values read as flat runs of doubles, by numpy's buffer
// when it has one, else item by item.
#include "float_values.hpp"

#include <string>

namespace travex::safety {

namespace {

/// The kinds numpy reads as real numbers exactly: bool, signed, unsigned, float.
bool real_kind(const std::string &kind) {
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
}

std::string kind_of(const py::handle &arr) {
    return to_std(arr.attr("dtype").attr("kind"));
}

/// numpy's array of `value` as flat float64 when numpy gives it a real numeric
/// type, so the conversion is exact and cannot fail; otherwise false, and the
/// float-list conversion decides. numpy is looked up now: it may be missing.
bool numeric_buffer(const py::handle &value, FloatValues &out) {
    py::object arr = try_asarray(value);
    if (!arr || !real_kind(kind_of(arr)))
        return false;
    // C order, as the flattened list reads; a float64 C-contiguous array is
    // used as it is, without a copy.
    out.use(arr);
    return true;
}

} // namespace

void FloatValues::use(const py::handle &arr) {
    ContiguousF64 a = contiguous_f64(arr);
    buffer = a.data();
    count = static_cast<size_t>(a.size());
    owner = std::move(a);
}

bool numpy_floats(const py::handle &value, FloatValues &out) {
    py::object np = try_import("numpy");
    if (!np)
        return false;
    // numpy's plain reading first: a numeric array is used as it is, and a
    // complex one is refused before a float cast drops its imaginary part.
    if (py::object arr = try_asarray(value)) {
        const std::string kind = kind_of(arr);
        if (kind == "c")
            raise_complex(reinterpret_cast<PyTypeObject *>(
                py::object(arr.attr("dtype").attr("type")).ptr()));
        // The float cast below would keep the real part of a complex object.
        if (kind == "O")
            for (py::handle item : arr.attr("reshape")(-1))
                if (is_complex_number(item))
                    raise_complex(Py_TYPE(item.ptr()));
        if (real_kind(kind)) {
            out.use(arr);
            return true;
        }
    }
    // Texts, objects and None (NaN) as a float cast reads them; pandas' own
    // conversion of a Series with missing values is asked for float64 here.
    out.use(np.attr("asarray")(value, py::arg("dtype") = np.attr("float64")));
    return true;
}

void refuse_unbounded(const py::handle &values) {
    if (PyObject_Size(values.ptr()) < 0) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError))
            throw py::error_already_set();
        clear_error_of();
    }
}

void item_floats(const py::handle &values, FloatValues &out) {
    if (is_text(values)) {
        out.copy.push_back(as_double(real_float(values)));
        return;
    }
    py::object iter = steal(PyObject_GetIter(values.ptr()));
    refuse_unbounded(values);
    for (py::handle item : py::reinterpret_borrow<py::iterator>(iter))
        out.copy.push_back(as_double(real_float(item)));
}

bool out_of_memory(const py::handle &error) {
    return PyErr_GivenExceptionMatches(error.ptr(), PyExc_MemoryError) != 0;
}

void refuse_if_out_of_memory(const Call &c, const py::str &unreadable,
                             py::error_already_set &e) {
    if (out_of_memory(e.value()))
        refuse_from(c, unreadable, e);
}

bool read_floats(const Call &c, const py::handle &value, FloatValues &out,
                 const py::str &unreadable, bool numpy_decides) {
    bool by_numpy = false;
    refuse_on_error(
        c, [&] { return unreadable; },
        [&] {
            // numpy's failure passes to the item reading, unless numpy decides or
            // ran out of memory: then it is refused as the item reading's would be.
            if (try_optional_if(
                    [&](const py::handle &error) {
                        return !numpy_decides && !out_of_memory(error);
                    },
                    [&] { by_numpy = numpy_floats(value, out); }) &&
                by_numpy)
                return;
            item_floats(value, out);
        });
    return by_numpy;
}

FloatValues float_values(const Call &c, const char *name, const py::handle &value) {
    refuse_one_shot(c, value, name);
    FloatValues out;
    py::object convert = c.ns(sym::_as_float_list);
    try {
        if (is_own_function(convert, c.module(), sym::_as_float_list) &&
            numeric_buffer(value, out))
            return out;
    } catch (py::error_already_set &e) {
        refuse_if_out_of_memory(c, msg_not_numeric(py::str(name)), e);
        throw;
    }
    return list_values(convert(name, value));
}

FloatValues list_values(const py::handle &floats) {
    FloatValues out;
    for (py::handle v : floats)
        out.copy.push_back(number_as_double(v));
    return out;
}

bool any_present(const FloatValues &values) {
    return any_value(values, [](double v) { return !std::isnan(v); });
}

py::str array_text(const py::list &values) {
    py::module_ np = py::module_::import("numpy");
    return str_of(np.attr("array")(values, py::arg("dtype") = np.attr("float64")));
}

} // namespace travex::safety
