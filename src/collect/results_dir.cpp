// `_resolve_latest_model_dir` and `_resolve_results_dir_like_R`: finding the
// latest model folder and its completed results directory.
#include "collect.hpp"

#include <algorithm>
#include <cstdio>

namespace travex::collect {

namespace {

// Numbered results folders are "results.files-" and a ten-digit counter
// from 0 to this bound.
constexpr long kMaxCounter = 1000000;
constexpr const char kNumberedStem[] = "results.files-";
constexpr Py_ssize_t kStemLength = sizeof kNumberedStem - 1;
constexpr Py_ssize_t kDigits = 10;

struct Paths {
    py::object isdir, exists, join;
};

Paths paths_of(const Call &c) {
    py::object path = c.ns(sym::os).attr("path");
    return {path.attr("isdir"), path.attr("exists"), path.attr("join")};
}

/// `dir` is a directory holding the completion marker ".ok".
bool is_complete(const Paths &p, const py::object &dir) {
    return p.isdir(dir).cast<bool>() && p.exists(p.join(dir, ".ok")).cast<bool>();
}

py::object resolve_latest_model_dir(Call &c) {
    const py::object &entry = c.arg("entry");
    Paths p = paths_of(c);
    if (!p.isdir(entry).cast<bool>())
        return py::none();
    // Owned items: see src/README.md, loops that run Python code.
    py::tuple names = snapshot(c.ns(sym::os).attr("listdir")(entry));
    py::object re = c.ns(sym::re);
    py::object escaped = re.attr("escape")(c.arg("prefix"));
    py::object pattern =
        re.attr("compile")(py::str("^") + escaped + py::str("(?:-(\\d+))?$"));
    // The highest run number wins; among equal numbers the one listed last,
    // as a stable sort on the number followed by taking the last would give.
    py::object best_run, best_path;
    for (py::handle name : names) {
        py::object match = pattern.attr("match")(name);
        if (match.is_none())
            continue;
        py::object full = p.join(entry, name);
        if (!p.isdir(full).cast<bool>())
            continue;
        py::object digits = match.attr("group")(1);
        py::object run = digits.is_none() ? py::int_(0) : py::object(py::int_(digits));
        if (!best_run || run >= best_run) {
            best_run = run;
            best_path = full;
        }
    }
    return best_path ? best_path : entry;
}

/// The counter of a name "results.files-" + ten ASCII digits, or -1.
long counter_of(const py::handle &name) {
    PyObject *s = name.ptr();
    if (!PyUnicode_Check(s) || PyUnicode_GET_LENGTH(s) != kStemLength + kDigits)
        return -1;
    for (Py_ssize_t i = 0; i < kStemLength; ++i)
        if (PyUnicode_READ_CHAR(s, i) != static_cast<Py_UCS4>(kNumberedStem[i]))
            return -1;
    long k = 0;
    for (Py_ssize_t i = kStemLength; i < kStemLength + kDigits; ++i) {
        const Py_UCS4 ch = PyUnicode_READ_CHAR(s, i);
        if (ch < '0' || ch > '9')
            return -1;
        k = 10 * k + static_cast<long>(ch - '0');
    }
    return k <= kMaxCounter ? k : -1;
}

/// `cand` + "-" + the counter in ten digits, as the numbered folder is named.
py::object numbered(const py::object &cand, long k) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "-%010ld", k);
    return cand + py::str(digits);
}

py::object resolve_results_dir(Call &c) {
    const py::object &base = c.arg("base");
    Paths p = paths_of(c);
    if (!p.isdir(base).cast<bool>())
        return py::none();
    if (p.exists(p.join(base, ".ok")).cast<bool>())
        return base;
    py::object cand = p.join(base, "results.files");
    if (is_complete(p, cand))
        return cand;

    // One listing tells which numbered folders exist; trying those in counter
    // order finds what trying all 1,000,001 names would. A folder that can
    // be entered but not listed is probed name by name.
    std::vector<long> counters;
    py::object names;
    if (try_optional([&] { names = c.ns(sym::os).attr("listdir")(base); })) {
        for (py::handle name : names) {
            const long k = counter_of(name);
            if (k >= 0)
                counters.push_back(k);
        }
        std::sort(counters.begin(), counters.end());
    } else {
        counters.resize(kMaxCounter + 1);
        for (long k = 0; k <= kMaxCounter; ++k)
            counters[k] = k;
    }
    for (long k : counters) {
        py::object dir = numbered(cand, k);
        if (is_complete(p, dir))
            return dir;
    }
    return py::none();
}

} // namespace

void register_results_dir(Table &t) {
    t.add(Def{.name = sym::_resolve_latest_model_dir,
              .params = {{.name = "entry", .annotation = "str"},
                         {.name = "prefix",
                          .annotation = "str",
                          .dflt = py::str("omba.model")}},
              .returns = "Optional[str]",
              .body = resolve_latest_model_dir});
    t.add(Def{.name = sym::_resolve_results_dir_like_R,
              .params = {{.name = "base", .annotation = "str"}},
              .returns = "Optional[str]",
              .body = resolve_results_dir});
}

} // namespace travex::collect
