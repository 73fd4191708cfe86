// What Python asks of a user's value, answered as the interpreter answers:
// dict.get, `in`, len(), int(), operator.index(), float(), str(), dict(),
// strip(), and scipy's test for a sparse matrix.
#pragma once

#include "function.hpp"
#include "pybind.hpp"
#include "sym.hpp"

#include <string>

namespace travex {

/// mapping.get(key, dflt): a plain dict is read directly (a stored key whose
/// comparison with `key` fails raises, as dict.get() does), anything else
/// through its own `get`, so an object without one fails as the lookup would.
py::object dict_get(const py::handle &mapping, const py::handle &key,
                    const py::object &dflt = py::none());
py::object dict_get(const py::handle &mapping, const char *key,
                    const py::object &dflt = py::none());
/// `item in container`, with the container's own errors.
bool contains(const py::handle &container, const py::handle &item);
bool contains(const py::handle &container, const char *item);
/// len(obj), with len()'s errors.
Py_ssize_t length(const py::handle &obj);
/// len(obj), or -1 when asking raised an error of type `dropped` (TypeError:
/// the object has no length); any other error propagates.
Py_ssize_t length_if_sized(const py::handle &obj, PyObject *dropped = PyExc_TypeError);
/// int(value), with the interpreter's errors.
py::object int_of(const py::handle &value);
/// `given` as operator.index() takes it; anything else is a TypeError
/// "<what> must be an int, not <type>".
py::object index_of(const py::handle &given, const std::string &what);
/// str(int(value)), with int()'s own errors.
py::str int_text(const py::handle &value);
/// float(value), with the interpreter's errors.
py::object float_of(const py::handle &value);
/// float(value) as a double, with float()'s own errors.
double as_double(const py::handle &value);
/// str(obj) as the interpreter makes it: a str subclass goes through its own
/// __str__ too (py::str would keep such an object as it is).
py::str str_of(const py::handle &obj);
/// dict(obj): always a new plain dict (py::dict would borrow a dict as is).
py::dict new_dict(const py::handle &obj);
/// s.strip()
py::object stripped(const py::handle &s);
/// An int as long long; values past that range become its nearest end.
long long clamped_ll(const py::handle &v);
/// The calling module's optional-scipy flag by its truth value as it is now:
/// `_HAVE_SCIPY` unless the module spells it otherwise.
bool has_scipy(const Call &c, const char *flag = sym::_HAVE_SCIPY);
/// `<flag> and sp.issparse(x)` in the calling module, as an `if` reads it:
/// both by their truth value, so a replaced `issparse` may answer with any
/// object. `flag` is the module's optional-scipy flag (`_HAVE_SCIPY` unless
/// the module spells it otherwise).
bool is_sparse(const Call &c, const py::handle &x, const char *flag = sym::_HAVE_SCIPY);

} // namespace travex
