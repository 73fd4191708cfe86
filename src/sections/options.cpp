// Package options, the platform and version queries, and the reordering
// names and codes.
#include "sections.hpp"

namespace travex::sections {

namespace {

// The tables are built at each call: callers may change what they get.
py::dict option_table() {
    py::dict t;
    t["scale.model.default"] = true;
    t["smtp"] = "default";
    t["numa"] = false;
    t["internal.opt"] = true;
    t["save.memory"] = false;
    return t;
}

py::dict reorderings() {
    py::dict t;
    t["default"] = -1;
    t["natural"] = 0;
    t["amd"] = 1;
    t["metis"] = 2;
    t["mmd"] = 3;
    return t;
}

py::object get_option(Call &c) { return option_table().attr("get")(c.arg("name")); }

py::object os_type(Call &c) {
    std::string plat = to_std(c.ns(sym::sys).attr("platform").attr("lower")());
    std::string machine = to_std(c.ns(sym::platform).attr("machine")().attr("lower")());
    if (starts_with(plat, "win"))
        return py::str("windows");
    if (starts_with(plat, "linux"))
        return py::str("linux");
    if (plat == "darwin")
        return py::str(machine == "arm64" || machine == "aarch64" ? "mac.arm64"
                                                                  : "mac");
    return py::str("unknown");
}

py::object os_32or64bit(Call &c) {
    py::object maxsize = c.ns(sym::sys).attr("maxsize");
    return py::str(maxsize > py::int_(4294967296LL) ? "64" : "32");
}

py::object version(Call &c) {
    const py::object &which = c.arg("which");
    if (which.equal(py::str("version")))
        return py::str("travex-sections 0.1.0");
    if (which.equal(py::str("date"))) {
        // The UTC date; now(utc) rather than the deprecated utcnow().
        py::object dt = c.ns(sym::_dt);
        py::object now =
            dt.attr("datetime").attr("now")(dt.attr("timezone").attr("utc"));
        return now.attr("strftime")("%Y-%m-%d");
    }
    return py::str("unknown");
}

py::object name2code(Call &c) {
    py::object key = strip_lower(c.arg("name"));
    return reorderings().attr("get")(key, -1);
}

py::object code2name(Call &c) {
    py::dict reverse;
    for (auto item : reorderings())
        reverse[item.second] = item.first;
    return reverse.attr("get")(c.arg("code"), "default");
}

} // namespace

void register_options(Table &t) {
    t.add(Def{.name = sym::omba_getOption,
              .params = {{.name = "name", .annotation = "str"}},
              .returns = "Any",
              .body = get_option});
    t.add(Def{.name = sym::omba_os_type, .returns = "str", .body = os_type});
    t.add(Def{.name = sym::omba_os_32or64bit, .returns = "str", .body = os_32or64bit});
    t.add(Def{.name = sym::omba_version,
              .params = {{.name = "which", .annotation = "str",
                          .dflt = py::str("version")}},
              .returns = "str",
              .body = version});
    t.add(Def{.name = sym::omba_enabled_Caldrix_features,
              .returns = "bool",
              .body = [](Call &) -> py::object { return py::bool_(false); }});
    t.add(Def{.name = sym::omba_reorderings_name2code,
              .params = {{.name = "name", .annotation = "str"}},
              .returns = "int",
              .body = name2code});
    t.add(Def{.name = sym::omba_reorderings_code2name,
              .params = {{.name = "code", .annotation = "int"}},
              .returns = "str",
              .body = code2name});
}

} // namespace travex::sections
