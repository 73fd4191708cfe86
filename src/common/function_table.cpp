// Registration: the table a module's topic files fill, bound in the module's
// start-up order.
#include "travex.hpp"

#include <algorithm>
#include <set>

namespace travex {

// The name is copied first because the Def is moved into make_function's by-value parameter, and
// `def.name` must not be read after that move.
void Table::add(Def def) {
    std::string name = def.name;
    add(name, make_function(mod_, std::move(def)));
}

// A repeated registration raises RuntimeError, which fails the module's import.
void Table::add(const std::string &name, py::object value) {
    for (const auto &e : entries_)
        if (e.first == name)
            raise(PyExc_RuntimeError, "travex: '" + name + "' is registered twice");
    entries_.emplace_back(name, std::move(value));
}

// Duplicates in the list and unlisted entries are rejected before anything is bound. A listed name
// with no entry is only found inside the binding loop, so names earlier in `order` are already
// bound when that error is raised.
void Table::bind(const std::vector<std::string> &order) {
    std::set<std::string> listed;
    for (const std::string &name : order)
        if (!listed.insert(name).second)
            raise(PyExc_RuntimeError, "travex: '" + name + "' is listed twice");
    for (const auto &e : entries_)
        if (!listed.count(e.first))
            raise(PyExc_RuntimeError,
                  "travex: '" + e.first +
                      "' is registered but not on the start-up list");
    for (const std::string &name : order) {
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const auto &e) { return e.first == name; });
        if (it == entries_.end())
            raise(PyExc_RuntimeError,
                  "travex: '" + name + "' is on the start-up list but not registered");
        mod_.attr(name.c_str()) = it->second;
    }
}

} // namespace travex
