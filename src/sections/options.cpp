// Package options, the platform and version queries, and the reordering
// names and codes.
#include "sections.hpp"

namespace travex::sections {

namespace {

// The tables are built at each call: callers may change what they get.
py::dict option_table() {
    // Each call returns a new dict, so a caller that changes the result does not affect later
    // lookups.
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
    // The engine codes of the reordering methods. "default" is -1, and name2code also uses -1 for
    // an unknown name.
    t["default"] = -1;
    t["natural"] = 0;
    t["amd"] = 1;
    t["metis"] = 2;
    t["mmd"] = 3;
    return t;
}

// dict.get returns None for a name that is not in the table.
py::object get_option(Call &c) { return option_table().attr("get")(c.arg("name")); }

py::object os_type(Call &c) {
    // Both texts are lowercased, so the tests below compare lowercase prefixes and names.
    std::string plat = to_std(c.ns(sym::sys).attr("platform").attr("lower")());
    std::string machine = to_std(c.ns(sym::platform).attr("machine")().attr("lower")());
    // The tests are prefix tests, so "win32" gives "windows", while "cygwin" does not start with
    // "win" and falls through to "unknown".
    if (starts_with(plat, "win"))
        return py::str("windows");
    if (starts_with(plat, "linux"))
        return py::str("linux");
    // The platform "darwin" must match exactly. The machine name then picks between "mac.arm64"
    // and "mac".
    if (plat == "darwin")
        return py::str(machine == "arm64" || machine == "aarch64" ? "mac.arm64"
                                                                  : "mac");
    return py::str("unknown");
}

py::object os_32or64bit(Call &c) {
    py::object maxsize = c.ns(sym::sys).attr("maxsize");
    // A 64-bit build has sys.maxsize 2**63 - 1, above 4294967296, and gives "64". A 32-bit build
    // has 2**31 - 1 and gives "32".
    return py::str(maxsize > py::int_(4294967296LL) ? "64" : "32");
}

py::object version(Call &c) {
    const py::object &which = c.arg("which");
    // The match is exact and case-sensitive, so "Version" returns "unknown".
    if (which.equal(py::str("version")))
        return py::str("travex-sections 0.1.0");
    if (which.equal(py::str("date"))) {
        // The UTC date; now(utc) rather than the deprecated utcnow().
        py::object dt = c.ns(sym::_dt);
        py::object now =
            dt.attr("datetime").attr("now")(dt.attr("timezone").attr("utc"));
        // The date is formatted as year, month and day with dashes, for example "YYYY-MM-DD".
        return now.attr("strftime")("%Y-%m-%d");
    }
    return py::str("unknown");
}

py::object name2code(Call &c) {
    // Blanks and case are removed before the lookup, so " AMD " gives 1. Any other name gives -1,
    // the same code as "default".
    py::object key = strip_lower(c.arg("name"));
    return reorderings().attr("get")(key, -1);
}

py::object code2name(Call &c) {
    // The reverse table is rebuilt at each call from reorderings(). Its codes are unique, so no
    // name is lost in the reversal; for example, 2 gives "metis".
    py::dict reverse;
    for (auto item : reorderings())
        reverse[item.second] = item.first;
    return reverse.attr("get")(c.arg("code"), "default");
}

} // namespace

const char *const kGetOptionDoc =
    R"doc(Look up one of the package options.

The options and their values: "scale.model.default" (True), "smtp"
("default"), "numa" (False), "internal.opt" (True) and "save.memory"
(False). The table is made anew at each call.

Parameters
----------
name : str
    The option's name.

Returns
-------
object
    The option's value; None for a name that is not an option.

Raises
------
TypeError
    `name` is not exactly a str.
)doc";

const char *const kOsTypeDoc =
    R"doc(Name the operating system the interpreter runs on.

Parameters
----------
    It takes no arguments.

Returns
-------
str
    "windows" when sys.platform starts with "win", "linux" when it starts
    with "linux", "mac.arm64" on "darwin" with an arm64 or aarch64 machine,
    "mac" on other "darwin" machines, else "unknown".

Raises
------
TypeError
    An argument is given.
)doc";

const char *const kOs32or64bitDoc =
    R"doc(Tell whether the interpreter is a 32-bit or a 64-bit build.

Parameters
----------
    It takes no arguments.

Returns
-------
str
    "64" when sys.maxsize is above 2**32, else "32".

Raises
------
TypeError
    An argument is given.
)doc";

const char *const kVersionDoc =
    R"doc(The version of the section writers, or today's date.

Parameters
----------
which : str, optional
    "version" or "date".

Returns
-------
str
    "travex-sections 0.1.0" for "version"; the current UTC date as
    "YYYY-MM-DD" for "date"; "unknown" for anything else.

Raises
------
TypeError
    `which` is not exactly a str.
)doc";

const char *const kCaldrixFeaturesDoc =
    R"doc(Tell whether the engine's optional solver features are enabled.

Parameters
----------
    It takes no arguments.

Returns
-------
bool
    Always False.

Raises
------
TypeError
    An argument is given.
)doc";

const char *const kReorderingName2CodeDoc =
    R"doc(The engine's code of a reordering method.

Parameters
----------
name : str
    "default", "natural", "amd", "metis" or "mmd"; blanks around it and the
    case do not matter.

Returns
-------
int
    -1 for "default", 0 for "natural", 1 for "amd", 2 for "metis", 3 for
    "mmd"; -1 for any other name.

Raises
------
TypeError
    `name` is not exactly a str.
)doc";

const char *const kReorderingCode2NameDoc =
    R"doc(The name of a reordering method from its engine code.

Parameters
----------
code : int
    -1, 0, 1, 2 or 3; a float or bool is converted with int() first (2.7
    gives 2).

Returns
-------
str
    "default", "natural", "amd", "metis" or "mmd"; "default" for any other
    code.

Raises
------
TypeError
    `code` is not a number.
ValueError
    `code` is a NaN (int() of it).
OverflowError
    `code` is an infinite float (int() of it).
)doc";

void register_options(Table &t) {
    t.add(Def{.name = sym::omba_getOption,
              .params = {{.name = "name", .annotation = "str"}},
              .returns = "Any",
              .doc = kGetOptionDoc,
              .body = get_option});
    t.add(Def{.name = sym::omba_os_type,
              .returns = "str",
              .doc = kOsTypeDoc,
              .body = os_type});
    t.add(Def{.name = sym::omba_os_32or64bit,
              .returns = "str",
              .doc = kOs32or64bitDoc,
              .body = os_32or64bit});
    t.add(Def{
        .name = sym::omba_version,
        .params = {{.name = "which", .annotation = "str", .dflt = py::str("version")}},
        .returns = "str",
        .doc = kVersionDoc,
        .body = version});
    // The function ignores its Call and always returns False.
    t.add(Def{.name = sym::omba_enabled_Caldrix_features,
              .returns = "bool",
              .doc = kCaldrixFeaturesDoc,
              .body = [](Call &) -> py::object { return py::bool_(false); }});
    t.add(Def{.name = sym::omba_reorderings_name2code,
              .params = {{.name = "name", .annotation = "str"}},
              .returns = "int",
              .doc = kReorderingName2CodeDoc,
              .body = name2code});
    t.add(Def{.name = sym::omba_reorderings_code2name,
              .params = {{.name = "code", .annotation = "int"}},
              .returns = "str",
              .doc = kReorderingCode2NameDoc,
              .body = code2name});
}

} // namespace travex::sections
