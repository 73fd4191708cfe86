// The rules of each random-effect model: ranges, matrices and their
// dimensions, periods and orders.
#include "safety.hpp"

#include "random_effects.hpp"

#include <cmath>

namespace travex::safety {

namespace {

// ---- matrices ---------------------------------------------------------------------

/// The dimensions of an array or sparse matrix, as the ints of its shape.
std::vector<py::object> dims_of(const py::handle &arr) {
    py::tuple shape = tuple_of(arr.attr("shape"));
    std::vector<py::object> dims;
    for (py::handle d : shape)
        dims.push_back(py::reinterpret_borrow<py::object>(d));
    return dims;
}

bool is_square(const std::vector<py::object> &dims) {
    return dims.size() == 2 && dims[0].equal(dims[1]);
}

/// numpy.asarray(value), numpy imported now. A failed conversion (numpy
/// missing included) is refused with `refusal`, the error as its cause.
py::object array_or_refuse(const Call &c, const py::handle &value,
                           const char *refusal) {
    return refuse_on_error(
        c, [&] { return message(refusal); },
        [&] { return py::module_::import("numpy").attr("asarray")(value); });
}

/// The dimensions of a matrix the z rules read: a sparse one as it is, anything
/// else through numpy, as `array_or_refuse` converts it.
std::vector<py::object> matrix_dims(const Call &c, const py::object &value,
                                    const char *refusal) {
    return dims_of(is_sparse(c, value) ? value : array_or_refuse(c, value, refusal));
}

// ---- whole numbers ----------------------------------------------------------------

bool is_numpy_bool(const py::handle &value) {
    py::object np = try_import("numpy");
    return np && py::isinstance(value, np.attr("bool_"));
}

/// `value` as a whole number: an integer, a finite float without a fraction,
/// or text spelling an integer. A truth value, a fraction or an infinity is no
/// period or order, and is refused with `refusal` as any unconvertible value is.
py::object whole_number(const Call &c, const py::object &value, const char *refusal) {
    if (PyBool_Check(value.ptr()) || is_numpy_bool(value))
        refuse(c, message(refusal));
    py::object n;
    try {
        if (PyUnicode_Check(value.ptr()))
            n = int_of(value);
        else if (PyIndex_Check(value.ptr()))
            n = steal(PyNumber_Index(value.ptr()));
        else {
            const double x = as_double(real_float(value));
            if (std::isfinite(x) && std::trunc(x) == x)
                n = int_of(value);
        }
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError))
            throw;
        refuse_from(c, message(refusal), e);
    }
    if (!n)
        refuse(c, message(refusal));
    return n;
}

/// The entry's `key` as `whole_number` reads it; absent or None is refused
/// with `missing`.
py::object required_whole(const Call &c, const py::dict &entry, const char *key,
                          const char *missing, const char *refusal) {
    py::object value = dict_get(entry, key);
    if (value.is_none())
        refuse(c, message(missing));
    return whole_number(c, value, refusal);
}

} // namespace

// ---- clinear ----------------------------------------------------------------------

void check_clinear_range(const Call &c, const py::dict &entry) {
    py::object rng = dict_get(entry, "range");
    if (rng.is_none())
        return;
    if (!(PyList_Check(rng.ptr()) || PyTuple_Check(rng.ptr())) || py::len(rng) != 2)
        refuse(c, message("clinear 'range' must be a two-value sequence (low, high)."));
    const char *numeric = "clinear 'range' entries must be numeric.";
    const double low = float_or_refuse(c, rng[py::int_(0)], numeric);
    const double high = float_or_refuse(c, rng[py::int_(1)], numeric);
    if (!(low < high) || std::isnan(low) || std::isnan(high))
        refuse(c, message("clinear 'range' requires low < high (NaN not allowed)."));
    if (std::isinf(low) && low < 0 && std::isfinite(high))
        refuse(c, message("clinear 'range' with (-Inf, high) where high is finite is "
                          "not supported by R-OMBA. Use (low, Inf), (low, high) both "
                          "finite, or (-Inf, Inf)."));
}

// ---- z ----------------------------------------------------------------------------

namespace {

/// precision: positive and finite.
void check_z_precision(const Call &c, const py::object &precision) {
    // A float or int is read as it is: an int too large for a float is the
    // interpreter's OverflowError, not a refusal.
    const double p =
        PyFloat_CheckExact(precision.ptr()) || PyLong_CheckExact(precision.ptr())
            ? as_double(precision)
            : float_or_refuse(c, precision, "z model 'precision' must be numeric.");
    if (!std::isfinite(p) || p <= 0.0)
        refuse(c, message("z model 'precision' must be a positive, finite number."));
}

/// extraconstr: constraints A x = e on the field of the n observations and the
/// m effects, so A needs n + m columns and e one value per row of A.
void check_z_constraints(const Call &c, const py::object &extra,
                         const std::vector<py::object> &z) {
    if (!PyDict_Check(extra.ptr()))
        refuse(c, message("z model 'extraconstr' must be a dict with keys 'A' and "
                          "'e'."));
    refuse_keys_outside(c, extra, text_set({"A", "e"}),
                        "z model 'extraconstr' only allows keys 'A' and 'e'; found "
                        "{found}.");
    py::object A = dict_get(extra, "A");
    py::object e = dict_get(extra, "e");
    if (A.is_none())
        refuse(c, message("z model 'extraconstr' requires 'A' matrix."));
    std::vector<py::object> a = matrix_dims(
        c, A, "z model 'extraconstr' 'A' must be convertible to a numpy array.");
    if (a.size() == 1) // one constraint, given as a vector
        a = {py::int_(1), a[0]};
    if (a.size() != 2)
        refuse(c, message("z model 'extraconstr' 'A' must be a 1D or 2D array."));
    py::object expected = steal(PyNumber_Add(z[0].ptr(), z[1].ptr()));
    if (!a[1].equal(expected))
        refuse(c, message("z model 'extraconstr' 'A' must have {} columns (n={} + "
                          "m={}) to match the augmented latent field; got {}.")
                      .format(expected, z[0], z[1], a[1]));
    if (e.is_none())
        return;
    py::object e_arr = array_or_refuse(
        c, e, "z model 'extraconstr' 'e' must be convertible to a numpy array.");
    py::object np = py::module_::import("numpy");
    py::object length = dims_of(np.attr("atleast_1d")(e_arr)).at(0);
    if (!length.equal(a[0]))
        refuse(c, message("z model 'extraconstr' 'e' length ({}) must match number of "
                          "rows in 'A' ({}).")
                      .format(length, a[0]));
}

} // namespace

void check_z_model(const Call &c, const py::dict &entry) {
    py::object Z = dict_get(entry, "Z");
    if (Z.is_none())
        refuse(c, message("z model requires 'Z' design matrix."));
    std::vector<py::object> z =
        matrix_dims(c, Z, "z model 'Z' must be convertible to a numpy array.");
    if (z.size() != 2)
        refuse(c, message("z model 'Z' must be a 2D matrix (n_obs × "
                          "n_random_effects)."));
    py::object C = dict_get(entry, "Cmatrix");
    if (!C.is_none()) {
        std::vector<py::object> cm =
            matrix_dims(c, C,
                        "z model 'Cmatrix' must be convertible to a numpy "
                        "array.");
        if (!is_square(cm))
            refuse(c, message("z model 'Cmatrix' must be square (m × m)."));
        if (!cm[0].equal(z[1]))
            refuse(c, message("z model 'Cmatrix' dimension must match number of "
                              "columns in 'Z'."));
    }
    py::object precision = dict_get(entry, "precision");
    if (!precision.is_none())
        check_z_precision(c, precision);
    py::object extra = dict_get(entry, "extraconstr");
    if (!extra.is_none())
        check_z_constraints(c, extra, z);
}

// ---- seasonal, ar, generic --------------------------------------------------------

void check_season_length(const Call &c, const py::dict &entry) {
    py::object m = required_whole(
        c, entry, "season.length",
        "seasonal model requires 'season.length' parameter (the periodicity m of the "
        "seasonal component).",
        "seasonal 'season.length' must be a positive integer.");
    if (m < py::int_(2))
        refuse(c, message("seasonal 'season.length' must be at least 2."));
}

void check_ar_order(const Call &c, const py::dict &entry) {
    py::object p = required_whole(c, entry, "order",
                                  "ar model requires 'order' parameter (the "
                                  "autoregressive order p, must be 1-10).",
                                  "ar 'order' must be a positive integer (1-10).");
    if (p < py::int_(1) || p > py::int_(10))
        refuse(c, message("ar 'order' must be between 1 and 10 (inclusive); got {}.")
                      .format(p));
}

// scipy.sparse is looked up here at each call, whatever the module found at
// start-up. Only an import error means it is not installed: then the matrix
// goes through numpy, whose errors reach the caller.
void check_generic_cmatrix(const Call &c, const py::dict &entry) {
    py::object C = dict_get(entry, "Cmatrix");
    if (C.is_none())
        refuse(c, message("generic/generic0/1/2 models require 'Cmatrix'."));
    py::object sp_check = try_import("scipy.sparse", PyExc_ImportError);
    const bool sparse = sp_check && truth(sp_check.attr("issparse")(C));
    const std::vector<py::object> dims =
        sparse ? dims_of(C) : dims_of(py::module_::import("numpy").attr("asarray")(C));
    if (!is_square(dims))
        refuse(c, message("generic* model 'Cmatrix' must be a square matrix."));
}

} // namespace travex::safety
