// Python semantics through the interpreter: the texts and rules the C++
// standard library spells differently.
#pragma once

#include "pybind.hpp"

#include <string>
#include <utility>
#include <vector>

namespace travex {

std::string to_std(const py::handle &str_obj);              ///< str -> UTF-8
std::string repr(const py::handle &obj);                    ///< repr(obj)
std::string float_repr(double x);                           ///< repr(float(x))
std::string format(const py::handle &obj, const char *fmt); ///< format(obj, fmt)
/// Whether `size` bytes at `text` are what the strict UTF-8 decoder takes:
/// no overlong forms, no surrogates, nothing above U+10FFFF. Bytes that are
/// not fail at the first bad sequence, where the decoder would first copy
/// the whole input into its error.
bool is_strict_utf8(const char *text, size_t size);
/// Python's round(x) to an integral double (halves to even).
double py_round(double x);
/// int(round(x)) with the interpreter's errors for NaN and infinities.
double checked_round(double x);
/// One line on sys.stdout, as print() writes it.
void print_line(const std::string &line);
/// print(text): one line of Python text on sys.stdout (text a C string cannot
/// carry, such as the undecodable bytes of a path, stays as it is).
void print_line(const py::handle &text);
/// The truth value of `obj`, with the object's own errors passed on.
bool truth(const py::handle &obj);
/// The interpreter's spelling of `x` with one format code ('r', 'f', 'g', ...),
/// precision and Py_DTSF_* flags.
std::string spell(double x, char code, int precision, int flags = 0);
/// `obj` itself when it is a str (subclasses too), else str(obj).
py::object as_text(const py::handle &obj);
/// s.strip().lower(): the form in which names and words are compared.
py::object strip_lower(const py::handle &s);
/// True when `s` begins with `prefix`.
inline bool starts_with(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}
/// sorted(items): a new list.
py::list sorted_list(const py::handle &items);
/// The entries of dict `d` as they are now, each key and value held: a loop
/// over them survives code it runs (a key's __eq__, a value's conversion)
/// that changes or empties the dict.
std::vector<std::pair<py::object, py::object>> dict_items(const py::handle &d);
/// tuple(items): a plain tuple of the items, with tuple()'s errors (a tuple
/// subclass becomes a plain tuple, where py::tuple would keep it as it is).
py::tuple tuple_of(const py::handle &items);
/// tuple(items) for a loop whose body runs Python code: the items as they are
/// now, held by a tuple, which that code cannot change as it may change the
/// list they came from (src/README.md, loops that run Python code).
inline py::tuple snapshot(const py::handle &items) { return tuple_of(items); }
/// The heap type `desc` describes, made on its first request (under the GIL)
/// into `made`, where it stays: one per extension module.
PyTypeObject *type_once(PyTypeObject *&made, PyType_Spec &desc);
/// A built-in type (float, dict, object, ...) as an object.
inline py::object type_object(PyTypeObject &type) {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&type));
}

} // namespace travex
