// Start-up pieces: the binary readers bound from wherever they are found, the
// module logger, and `_Z_FALLBACK`.
#include "collect.hpp"

#include <dlfcn.h>

namespace travex::collect {

namespace {

constexpr const char *kHelperNames[] = {sym::omba_read_binary_file,
                                        sym::omba_interpret_vector,
                                        sym::omba_interpret_vector_list};

constexpr const char *kMissingMessage =
    "travex binary helpers are unavailable; reinstall 'travex' or provide a compatible "
    "'binary' module to enable result collection.";

/// `from .binary import <the three names>`: the binary module of our own
/// package; ImportError when there is no package, no such module or a name
/// is absent.
std::vector<py::object> import_from_package(const py::module_ &m) {
    py::str name = m.attr("__name__");
    py::dict globals;
    globals["__name__"] = name;
    // An empty package makes the relative import fail as it does for a
    // module loaded outside any package.
    globals["__package__"] = name.attr("rpartition")(".")[py::int_(0)];
    py::tuple fromlist(3);
    for (size_t i = 0; i < 3; ++i)
        fromlist[i] = py::str(kHelperNames[i]);
    py::object binary = steal(PyImport_ImportModuleLevel("binary", globals.ptr(),
                                                         nullptr, fromlist.ptr(), 1));
    std::vector<py::object> found;
    for (const char *helper : kHelperNames) {
        if (!has_attr(binary, helper)) {
            py::object where = attr_or(binary, "__file__", py::str("unknown location"));
            std::string msg = "cannot import name '" + std::string(helper) + "' from ";
            msg += repr(binary.attr("__name__")) + " (" + to_std(py::str(where)) + ")";
            raise(PyExc_ImportError, msg);
        }
        found.push_back(binary.attr(helper));
    }
    return found;
}

/// The file this extension module was loaded from, as the loader named it.
py::str own_file() {
    Dl_info info;
    void *own_code = reinterpret_cast<void *>(&bind_binary_helpers);
    if (!dladdr(own_code, &info) || !info.dli_fname)
        raise(PyExc_ImportError, "cannot locate the collect module's own file");
    return steal(PyUnicode_DecodeFSDefault(info.dli_fname));
}

/// The module named binary whose file lies in `dir`, loaded from that file;
/// None when there is none or it needs a module that is not installed. Only
/// that folder is looked in: the search path is left alone, so no other
/// module called binary can be picked up.
py::object load_sibling(const py::module_ &m, const py::object &dir) {
    py::object path = m.attr(sym::os).attr("path");
    if (!py::isinstance<py::str>(dir) || py::len(dir) == 0 ||
        !path.attr("isdir")(dir).cast<bool>())
        return py::none();
    py::module_ machinery = py::module_::import("importlib.machinery");
    py::module_ util = py::module_::import("importlib.util");
    // Extension modules first, then sources: the order the import system
    // tries within one folder. Owned items: see src/README.md, loops that run
    // Python code.
    py::tuple suffixes = snapshot(machinery.attr("EXTENSION_SUFFIXES") +
                                  machinery.attr("SOURCE_SUFFIXES"));
    for (py::handle suffix : suffixes) {
        py::object file = path.attr("join")(dir, py::str("binary") + suffix);
        if (!path.attr("isfile")(file).cast<bool>())
            continue;
        // A module it needs is not installed: no usable binary module, so
        // the stub is bound; any other failure is the import's error.
        py::object mod = py::none();
        try_optional_of(PyExc_ModuleNotFoundError, [&] {
            py::object found = util.attr("spec_from_file_location")("binary", file);
            py::object loaded = util.attr("module_from_spec")(found);
            found.attr("loader").attr("exec_module")(loaded);
            mod = loaded;
        });
        return mod;
    }
    return py::none();
}

py::object missing(Call &) { raise(PyExc_RuntimeError, kMissingMessage); }

} // namespace

void bind_binary_helpers(py::module_ &m) {
    m.attr(sym::_HAS_BINARY_HELPERS) = true;
    std::vector<py::object> helpers;
    try_optional_of(PyExc_ImportError, [&] { helpers = import_from_package(m); });
    if (!helpers.empty()) {
        for (size_t i = 0; i < helpers.size(); ++i)
            m.attr(kHelperNames[i]) = helpers[i];
        return;
    }

    import_modules(m, {sym::importlib, sym::sys});
    py::object module_dir = m.attr(sym::os).attr("path").attr("dirname")(own_file());
    m.attr(sym::_MODULE_DIR) = module_dir;
    py::list candidates;
    candidates.append(module_dir);
    m.attr(sym::_CANDIDATE_PATHS) = candidates;
    py::object binary_mod = py::none();
    // Owned items: see src/README.md, loops that run Python code.
    for (py::handle dir : snapshot(candidates)) {
        m.attr(sym::_path) = dir;
        binary_mod = load_sibling(m, py::reinterpret_borrow<py::object>(dir));
        if (!binary_mod.is_none())
            break;
    }
    m.attr(sym::binary_mod) = binary_mod;
    if (binary_mod.is_none()) {
        m.attr(sym::_HAS_BINARY_HELPERS) = false;
        py::object stub =
            make_function(m, Def{.name = sym::_missing,
                                 .params = {{.name = "*_args"}, {.name = "**_kwargs"}},
                                 .body = missing});
        m.attr(sym::_missing) = stub;
        for (const char *helper : kHelperNames)
            m.attr(helper) = stub;
        return;
    }
    for (const char *helper : kHelperNames)
        m.attr(helper) = binary_mod.attr(helper);
}

py::object module_logger(const py::module_ &m) {
    py::object logging = m.attr(sym::logging);
    py::object log = logging.attr("getLogger")(m.attr("__name__"));
    log.attr("addHandler")(logging.attr("NullHandler")());
    return log;
}

void register_startup(Table &t) {
    // Standard-normal quantiles: the float64 values of the decimal texts,
    // fixed rather than computed so that every build agrees to the last digit.
    py::dict z;
    z[py::float_(0.025)] = py::float_(-1.959963984540054);
    z[py::float_(0.5)] = py::float_(0.0);
    z[py::float_(0.975)] = py::float_(1.959963984540054);
    t.add(sym::_Z_FALLBACK, std::move(z));
}

} // namespace travex::collect
