// Function objects: every module-level function is described once, and the
// description gives its argument parsing, its signature and its annotations.
#pragma once

#include "pybind.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace travex {

/// One parameter of a function description, written with designated
/// initializers: `{.name = "tmpdir", .annotation = "Optional[str]",
/// .dflt = py::none()}`. A leading "*" or "**" in the name makes it *args or
/// **kwargs. The annotation decides the entry test: exactly str, dict or tuple;
/// int and float converted as int() and float() do; bool by truth value;
/// Optional[bool] only True, False or None; anything else unchecked. An
/// annotation text the parser does not know fails the module's import.
struct Param {
    std::string name;
    std::string annotation{}; ///< empty: no annotation
    py::object dflt{};        ///< null handle: required
    bool kwonly = false;
};

class Call;
using Body = std::function<py::object(Call &)>;

/// The declarative description of one module-level function.
struct Def {
    std::string name;
    std::vector<Param> params{};
    std::string returns{}; ///< return annotation text; empty: none
    std::string doc{};     ///< empty: no docstring
    Body body{};
    std::string qualname{}; ///< empty: same as name
    /// The Python objects the body uses beyond its arguments, by name, as a
    /// closure's variables: `.held = {{"fn", fn}}`, read as `c.held("fn")`.
    /// The function object holds them where the garbage collector sees them,
    /// so a cycle through them is freed. A body captures no Python object
    /// itself: the collector cannot see into a C++ closure.
    std::vector<std::pair<std::string, py::object>> held{};
};

/// The checked and converted arguments of one call, read by parameter name,
/// and the module whose namespace the body reads at call time.
class Call {
  public:
    Call(py::module_ mod, const Def &def, std::vector<py::object> args)
        : mod_(std::move(mod)), def_(def), args_(std::move(args)) {}

    /// The argument of parameter `name`; an unknown name is a programming
    /// error (SystemError).
    const py::object &arg(std::string_view name) const;
    bool is_none(std::string_view name) const { return arg(name).is_none(); }
    /// A float parameter's value.
    double f64(std::string_view name) const;
    /// An int parameter's value; OverflowError when it does not fit.
    long long i64(std::string_view name) const;
    /// The truth value of the argument.
    bool flag(std::string_view name) const;
    /// A str parameter's value (None refused as a programming error).
    py::str str(std::string_view name) const;
    /// A dict parameter's value (None refused as a programming error).
    py::dict dict(std::string_view name) const;
    /// The object the description holds as `name` (`Def::held`); an unknown
    /// name is a programming error (SystemError).
    const py::object &held(std::string_view name) const;

    /// A module attribute as it is now (replaced names take effect at once).
    py::object ns(const char *name) const { return mod_.attr(name); }
    const py::module_ &module() const { return mod_; }
    const Def &def() const { return def_; }

  private:
    py::module_ mod_;
    const Def &def_;
    std::vector<py::object> args_;
};

/// Creates a function object for `def` that reads `mod`'s namespace.
py::object make_function(const py::module_ &mod, Def def);

/// True when `obj` is the function that was bound as `name` for `mod`
/// (not a replacement a caller put in the namespace).
bool is_own_function(const py::handle &obj, const py::module_ &mod, const char *name);

/// A body that is a plain function, not a closure: what `held_of_made` compares.
using BodyFn = py::object (*)(Call &);

/// The object held as `name` (`Def::held`) by `obj` when `obj` is a function
/// made for a module object of `mod`'s definition (`mod` or another import of
/// the same module) whose body is `body`; a null handle for anything else, a
/// function the collector has cleared included. Nothing made in Python passes:
/// the function type cannot be instantiated there, and the description it
/// is made from is out of reach.
py::object held_of_made(const py::handle &obj, const py::module_ &mod, BodyFn body,
                        std::string_view name);

/// What a module's topic files register (functions and named values: alias
/// tables, constants, exception types) before the module binds them in its
/// start-up order. Values computed at start-up (imports bound so far) are
/// read through `module()`.
class Table {
  public:
    explicit Table(py::module_ mod) : mod_(std::move(mod)) {}
    const py::module_ &module() const { return mod_; }
    /// The function `def` describes, bound later as `def.name`.
    void add(Def def);
    /// A named value, bound later as `name`.
    void add(const std::string &name, py::object value);
    /// Binds every entry in the order given. A name missing from the table,
    /// listed twice, or registered but not listed fails the import.
    void bind(const std::vector<std::string> &order);

  private:
    py::module_ mod_;
    std::vector<std::pair<std::string, py::object>> entries_;
};

} // namespace travex
