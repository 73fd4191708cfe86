// Flags, float lists and observation counts, and the response of the call
// found in its data.
#include "float_values.hpp"

namespace travex::safety {

namespace {

// ---- flags ------------------------------------------------------------------------

py::object is_truthy(Call &c) {
    const py::object &value = c.arg("value");
    if (PyUnicode_Check(value.ptr())) {
        py::object word = strip_lower(value);
        for (const char *yes : {"1", "true", "yes", "y", "on", "t"})
            if (word.equal(py::str(yes)))
                return py::bool_(true);
        return py::bool_(false);
    }
    return py::bool_(truth(value));
}

// ---- flat float lists -------------------------------------------------------------

/// Input that numpy reads where float() refuses it takes the plain route, which
/// refuses it: complex numbers (numpy drops the imaginary component), also as
/// items of an object array, and an object array holding None (numpy reads NaN).
bool numpy_too_lenient(const py::object &arr) {
    py::object kind = arr.attr("dtype").attr("kind");
    if (kind.equal(py::str("c")))
        return true;
    if (!kind.equal(py::str("O")))
        return false;
    for (py::handle item : arr.attr("reshape")(-1))
        if (item.is_none() || is_complex_number(item))
            return true;
    return false;
}

/// numpy's reading of `values` as a flat float list; a null handle when numpy
/// is missing or cannot read it, so the plain route decides.
py::object float_list_by_numpy(const py::handle &values) {
    py::object arr = try_asarray(values);
    if (!arr)
        return {};
    if (!truth(arr.attr("size")))
        return py::list();
    if (numpy_too_lenient(arr))
        return {};
    // Out of memory here, the plain route would run out too: the caller
    // refuses the values.
    py::object floats;
    try_optional_if([](const py::handle &error) { return !out_of_memory(error); },
                    [&] {
                        floats = arr.attr("astype")(type_object(PyFloat_Type))
                                     .attr("reshape")(-1)
                                     .attr("tolist")();
                    });
    return floats;
}

/// Runs `read`; an ordinary error it raises becomes the could-not-interpret
/// refusal, with that error as its cause.
template <class Read>
py::object reading_numbers(const Call &c, const py::handle &name, Read read) {
    return refuse_on_error(c, [&] { return msg_not_numeric(name); }, read);
}

bool is_collection(const py::handle &v) {
    PyObject *o = v.ptr();
    if (PyList_Check(o) || PyTuple_Check(o) || PySet_Check(o))
        return true;
    return !is_text(v) && has_attr(v, "__iter__");
}

py::object float_list(Call &c) {
    const py::object &name = c.arg("name");
    const py::object &values = c.arg("values");
    try {
        if (py::object by_numpy = float_list_by_numpy(values))
            return by_numpy;
    } catch (py::error_already_set &e) {
        refuse_if_out_of_memory(c, msg_not_numeric(name), e);
        throw;
    }
    if (!is_collection(values))
        return reading_numbers(c, name, [&] {
            py::list one;
            one.append(real_float(values));
            return py::object(std::move(one));
        });
    py::object iter =
        reading_numbers(c, name, [&] { return steal(PyObject_GetIter(values.ptr())); });
    // Reading an iterator would empty it for every later check of the call.
    if (iter.is(values))
        refuse(c, msg_one_shot(name));
    return reading_numbers(c, name, [&] {
        refuse_unbounded(values);
        py::list out;
        for (py::handle item : py::reinterpret_borrow<py::iterator>(iter))
            out.append(real_float(item));
        return py::object(std::move(out));
    });
}

// ---- observation counts -----------------------------------------------------------

/// len(value), or a null handle when asking for it fails with an ordinary
/// error.
py::object length_of(const py::handle &value) {
    const Py_ssize_t n = length_if_sized(value, PyExc_Exception);
    return n >= 0 ? py::object(py::int_(n)) : py::object();
}

// The first dimension, never a flattened element count: a matrix of r rows
// is r observations, and an array is never copied into a list to count it.
py::object coerce_length(Call &c) {
    const py::object &value = c.arg("value");
    if (value.is_none())
        return py::none();
    if (!is_text(value))
        if (py::object n = length_of(value))
            return n;
    if (py::object arr = try_asarray(value))
        if (arr.attr("ndim").cast<long>() >= 1)
            return py::int_(arr.attr("shape")[py::int_(0)]);
    const py::object refused = c.ns(sym::SafetyError);
    py::object probed;
    if (try_optional_of(refused.ptr(), [&] {
            probed = py::int_(py::len(c.ns(sym::_as_float_list)("_probe", value)));
        }))
        return probed;
    py::object n = length_of(value);
    return n ? n : py::none();
}

/// Scalars and texts carry no observation count of their own.
bool is_scalar_or_text(const py::handle &v) {
    if (is_text(v))
        return true;
    if (py::isinstance(v, py::module_::import("numbers").attr("Number")))
        return true;
    bool scalar = false;
    try_optional([&] { scalar = attr_or(v, "ndim", py::none()).equal(py::int_(0)); });
    return scalar;
}

py::object infer_observation_count(Call &c) {
    const py::dict kwargs = c.dict("kwargs");
    py::object data = dict_get(kwargs, "data");
    if (py::object pd = try_import("pandas"))
        if (py::isinstance(data, pd.attr("DataFrame")))
            return py::int_(py::len(data));
    py::object coerce = c.ns(sym::_coerce_length);
    auto count = [&](const py::handle &v) -> py::object {
        return is_scalar_or_text(v) ? py::none() : coerce(v);
    };
    const bool data_is_dict = PyDict_Check(data.ptr());
    if (data_is_dict) {
        for (py::handle v : data.attr("values")()) {
            py::object n = count(v);
            if (!n.is_none())
                return n;
        }
    } else {
        // A dict's own length counts its columns, not its rows: never used.
        py::object n = count(data);
        if (!n.is_none())
            return n;
    }
    py::object model = model_of(kwargs);
    if (!PyDict_Check(model.ptr()))
        return py::none();
    py::object response = dict_get(model, "response");
    const bool named = PyUnicode_Check(response.ptr());
    if (named && data_is_dict && data.contains(response))
        return count(data[response]);
    if (named || response.is_none())
        return py::none();
    return coerce(response);
}

// ---- the response -----------------------------------------------------------------

py::object get_response_object(Call &c) {
    const py::dict kwargs = c.dict("kwargs");
    py::object model = model_of(kwargs);
    if (!PyDict_Check(model.ptr()))
        return py::none();
    py::object response = dict_get(model, "response");
    if (response.is_none())
        return py::none();
    py::object data = dict_get(kwargs, "data");
    py::object pd = try_import("pandas");
    if (!pd)
        pd = py::none();
    py::object found;
    if (PyUnicode_Check(response.ptr())) {
        // Made anew for each call: it reads this call's data and pandas.
        Body lookup = [](Call &l) -> py::object {
            const py::object &name = l.arg("name");
            const py::object &data = l.held("data"), &pd = l.held("pd");
            if (data.is_none())
                return py::none();
            if (!pd.is_none() && py::isinstance(data, pd.attr("DataFrame")))
                return data.attr("columns").contains(name) ? py::object(data[name])
                                                           : py::none();
            if (PyDict_Check(data.ptr()))
                return data.attr("get")(name);
            return py::none();
        };
        py::object lookup_by_name = make_function(
            c.module(), Def{
                            .name = sym::lookup_by_name,
                            .params = {{.name = "name", .annotation = "str"}},
                            .returns = "Optional[Any]",
                            .body = std::move(lookup),
                            .qualname = "_get_response_object.<locals>.lookup_by_name",
                            .held = {{"data", data}, {"pd", pd}},
                        });
        found = lookup_by_name(response);
    } else if (PyTuple_Check(response.ptr()) && py::len(response) == 2) {
        found = response[py::int_(1)];
    } else {
        found = response;
    }
    // Every later check reads the response again; an iterator would be empty.
    refuse_one_shot(c, found, "response");
    return found;
}

py::object extract_response_array(Call &c) {
    py::object response = c.ns(sym::_get_response_object)(c.arg("kwargs"));
    if (response.is_none())
        return py::none();
    if (py::object arr = try_asarray(response)) {
        if (!truth(arr.attr("size")))
            return py::list();
        return arr.attr("reshape")(-1);
    }
    // A new list, never the caller's own: py::list() hands a list back as it is.
    if (!is_text(response) && has_attr(response, "__iter__"))
        return steal(PySequence_List(response.ptr()));
    return response;
}

} // namespace

void register_conversions(Table &t) {
    t.add(Def{
        .name = sym::_is_truthy,
        .params = {{.name = "value", .annotation = "Any"}},
        .returns = "bool",
        .doc = "Best-effort coercion of user-supplied flags to booleans.",
        .body = is_truthy,
    });
    // The two float-list conversions are one conversion under two names.
    for (auto [name, doc] : {
             std::pair{sym::_normalize_positive_sequence,
                       "Return a flat list of floats, raising SafetyError on "
                       "conversion issues."},
             std::pair{sym::_as_float_list,
                       "Coerce values to a flat list of floats, mirroring OMBA "
                       "expectations."},
         })
        t.add(Def{
            .name = name,
            .params = {{.name = "name", .annotation = "str"},
                       {.name = "values", .annotation = "Any"}},
            .returns = "Iterable[float]",
            .doc = doc,
            .body = float_list,
        });
    t.add(Def{
        .name = sym::_coerce_length,
        .params = {{.name = "value", .annotation = "Any"}},
        .returns = "Optional[int]",
        .body = coerce_length,
    });
    t.add(Def{
        .name = sym::_infer_observation_count,
        .params = {{.name = "kwargs", .annotation = "Dict[str, Any]"}},
        .returns = "Optional[int]",
        .body = infer_observation_count,
    });
    t.add(Def{
        .name = sym::_get_response_object,
        .params = {{.name = "kwargs", .annotation = "Dict[str, Any]"}},
        .returns = "Optional[Any]",
        .body = get_response_object,
    });
    t.add(Def{
        .name = sym::_extract_response_array,
        .params = {{.name = "kwargs", .annotation = "Dict[str, Any]"}},
        .returns = "Optional[Any]",
        .body = extract_response_array,
    });
}

} // namespace travex::safety
