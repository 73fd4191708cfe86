// Hyperparameter blocks (`omba_write_hyper`): initial values, priors and
// their tables, transforms; and the default hyperparameters of random effects.
#include "sections.hpp"

#include <cmath>

namespace travex::sections {

namespace {

// ---- the hyperparameter block ----------------------------------------------------

/// The text of a bound inside R function text: "Inf", "-Inf", an integral
/// value without a point, else the shortest text that reads back.
py::str r_float(double x) {
    if (std::isinf(x))
        return py::str(x > 0 ? "Inf" : "-Inf");
    // int() of a NaN fails here with the interpreter's ValueError.
    py::object whole = steal(PyLong_FromDouble(x));
    if (std::trunc(x) == x)
        return str_of(whole);
    return py::str(float_repr(x));
}

const char *const kWrappedName =
    "omba_write_hyper.<locals>._bind_low_high_ngroup.<locals>.wrapped";

/// The body of a bound transform: the held bounds go in as keyword arguments
/// where the call leaves them out.
py::object call_bound(Call &w) {
    py::dict kwargs = w.dict("kwargs"); // made for this call alone
    // Held entries: see src/README.md, loops that run Python code.
    for (const auto &[key, value] : dict_items(w.held("bound")))
        if (!kwargs.contains(key))
            kwargs[key] = value;
    return steal(PyObject_Call(w.held("fn").ptr(), w.arg("args").ptr(), kwargs.ptr()));
}

/// A transform bound to the block's bounds and group count: the keyword
/// arguments low, high and ngroup are added where a call leaves them out.
/// `__wrapped__` leads the source lookup back to the user's callable, so a
/// second write of the same entries finds the same text. A transform bound
/// by an earlier write, through any module object of ours, is bound afresh
/// from the callable it holds: wrapping it again would grow a chain of
/// wrappers with every write.
py::object bind_low_high_ngroup(const Call &c, const py::object &given, double low,
                                double high, const py::object &ngroup) {
    if (!PyCallable_Check(given.ptr()))
        return given;
    py::object fn = held_of_made(given, c.module(), call_bound, "fn");
    if (!fn)
        fn = given;
    py::dict bound;
    bound["low"] = py::float_(low);
    bound["high"] = py::float_(high);
    bound["ngroup"] = ngroup;
    py::object wrapped = make_function(
        c.module(), Def{.name = sym::wrapped,
                        .params = {{.name = "*args"}, {.name = "**kwargs"}},
                        .body = call_bound,
                        .qualname = kWrappedName,
                        .held = {{"fn", fn}, {"bound", bound}}});
    wrapped.attr("__wrapped__") = fn;
    return wrapped;
}

const char *const kRenamedPriors[][2] = {
    {"pc.prec", "pcprec"},     {"pc.cor0", "pccor0"}, {"pc.cor1", "pccor1"},
    {"pc.sn", "pcsn"},         {"pc.dof", "pcdof"},   {"pc.alphaw", "pcalphaw"},
    {"pc.mgamma", "pcmgamma"},
};

/// The entry's prior as text: "" when it is missing or empty. Emptiness is
/// judged by length where the value has one, so an array never meets a truth
/// test.
py::str prior_text(const py::handle &value) {
    if (absent_or_empty(value))
        return py::str("");
    return str_of(value);
}

/// True when `s` is empty once surrounding white space is removed.
bool is_blank(const py::handle &s) { return py::len(stripped(s)) == 0; }

/// One block being written: the arguments as the call holds them.
struct Block {
    const Call &c;
    py::object file, prefix, data_dir, ngroup;
    double low, high; ///< replaced for the rest of the call by a tail prior
};

/// One entry of a block: its key suffix and its look-ups.
class Entry {
  public:
    Entry(Block &b, py::object entry, py::str suffix)
        : b_(b), entry_(std::move(entry)), get_(entry_.attr("get")),
          suffix_(std::move(suffix)) {}

    py::object get(const char *key) const { return get_(key); }
    py::object get(const char *key, const py::object &dflt) const {
        return get_(key, dflt);
    }
    void set(const char *key, const py::object &value) { entry_[py::str(key)] = value; }
    /// Appends prefix + key + suffix + " = " + value.
    void line(const char *key, const py::handle &value) const {
        py::object full = b_.prefix + py::str(key) + suffix_;
        write_key_line(b_.c, b_.file, full, value);
    }

  private:
    Block &b_;
    py::object entry_, get_;
    py::str suffix_;
};

/// The float64 n x 2 table of abscissae and ordinates given inline; an odd
/// last value has no partner and is left out.
py::object inline_table(const Call &c, const py::handle &tab) {
    py::list values;
    for (py::handle piece : c.ns(sym::re).attr("split")("[ \t\n\r]+", tab))
        if (!is_blank(piece))
            values.append(float_of(piece));
    const py::ssize_t n = static_cast<py::ssize_t>(values.size()) / 2;
    py::object np = c.ns(sym::np);
    py::object f64 = np.attr("float64");
    auto column = [&](py::ssize_t from) {
        return np.attr("asarray")(values[py::slice(from, from + n, 1)],
                                  py::arg("dtype") = f64);
    };
    py::object x = column(0), y = column(n);
    return np.attr("column_stack")(py::make_tuple(x, y));
}

/// The prior text cleaned for the model file: leading blanks, trailing
/// semicolons and the blanks after them go, "return (" becomes "return(".
py::object clean_prior(const Call &c, const py::object &text) {
    py::object t = re_sub(c, "^[ \t]+", "", text);
    t = re_sub(c, ";*[ \t]*$", "", t);
    return re_sub(c, "return[ \t]+\\(", "return(", t);
}

/// `t` after its first six characters ("table:"), stripped.
py::object after_table_tag(const py::object &t) {
    return stripped(steal(PyUnicode_Substring(t.ptr(), 6, PY_SSIZE_T_MAX)));
}

/// Writes the prior line; returns the lowercase prior, renamed.
py::object write_prior(Block &b, const Entry &e) {
    const Call &c = b.c;
    const py::str raw = prior_text(e.get("prior"));
    py::object t = clean_prior(c, raw.attr("replace")("\n", ""));
    py::object lower = t.attr("lower")();
    // Names are compared without surrounding blanks: " PC.Prec ;" is the
    // pc.prec prior, and a tail prior's bounds must not hang on a blank.
    py::object name = stripped(lower);
    for (const auto &row : kRenamedPriors) {
        if (name.equal(py::str(row[0]))) {
            t = lower = name = py::str(row[1]);
            break;
        }
    }
    if (!truth(lower.attr("startswith")("table:"))) {
        e.line("prior", c.ns(sym::omba_trim_family)(t));
        return name;
    }
    py::object tab = after_table_tag(t);
    if (truth(tab.attr("startswith")("$ombadatadir/")) ||
        leading_data_dir(c, tab, b.data_dir) >= 0) {
        e.line("prior", py::str("table: ") + tab);
        return name;
    }
    // A line break between two numbers separates them; removed, it would join
    // "3\n10" into 310.
    py::object spaced = clean_prior(c, raw.attr("replace")("\n", " "));
    if (truth(spaced.attr("lower")().attr("startswith")("table:")))
        tab = after_table_tag(spaced);
    py::object table = inline_table(c, tab);
    const DataFile data = fresh_data_file(c, b.data_dir);
    c.ns(sym::omba_write_kavlet_file)(table, py::arg("filename") = data.path);
    e.line("prior", py::str("table: ") + data.name);
    return name;
}

/// Writes the parameters line; a tail prior with three or more parameters
/// sets the bounds for the rest of the block.
void write_params(Block &b, const Entry &e, const py::object &prior) {
    py::object params = e.get("param", py::list());
    const bool sequence = PyList_Check(params.ptr()) || PyTuple_Check(params.ptr());
    if (!params.is_none() && !sequence) {
        py::list one;
        one.append(params);
        params = one;
    }
    py::list texts;
    if (!params.is_none()) {
        py::object spell = b.c.ns(sym::_format_number);
        for (py::handle value : py::iter(params))
            texts.append(spell(float_of(value)));
    }
    e.line("parameters", py::str(" ").attr("join")(texts));
    const bool tail =
        prior.equal(py::str("pcgevtail")) || prior.equal(py::str("pcegptail"));
    if (tail && !params.is_none() && py::len(params) >= 3) {
        b.low = as_double(params[py::int_(1)]);
        b.high = as_double(params[py::int_(2)]);
    }
}

/// The R function text of the dotted key, or of the "_" key with its label
/// when the dotted one is missing or None; "" when there is none.
py::str transform_text(const Call &c, const Entry &e, const char *dotted,
                       const char *underscored) {
    py::object convert = c.ns(sym::_callable_to_r_function);
    py::object value = e.get(dotted);
    py::object text = !value.is_none()
                          ? convert(value)
                          : convert(e.get(underscored), py::arg("label") = underscored);
    return text.is_none() ? py::str("") : expect_str(text);
}

void write_transforms(Block &b, const Entry &e) {
    const Call &c = b.c;
    py::str to = transform_text(c, e, "to.theta", "to_theta");
    py::str from = transform_text(c, e, "from.theta", "from_theta");
    // Computed for every entry: a NaN bound fails here even without a
    // placeholder.
    py::object ngroup = py::str("ngroup=") + py::str(b.ngroup);
    py::object low = py::str("low=") + r_float(b.low);
    py::object high = py::str("high=") + r_float(b.high);
    auto fill = [&](const py::str &text) {
        return text.attr("replace")("REPLACE.ME.ngroup", ngroup)
            .attr("replace")("REPLACE.ME.low", low)
            .attr("replace")("REPLACE.ME.high", high);
    };
    if (!is_blank(to))
        e.line("to.theta", fill(to));
    if (!is_blank(from))
        e.line("from.theta", fill(from));
}

void write_entry(Block &b, Entry &e) {
    py::object spell = b.c.ns(sym::_format_number);
    py::object initial = e.get("initial");
    if (!initial.is_none())
        e.line("initial", spell(initial));
    py::object fixed = e.get("fixed");
    if (!fixed.is_none())
        e.line("fixed", spell(fixed));
    // None is no id: 0, as for a missing one, rather than the text "None".
    py::object hyperid = e.get("hyperid");
    e.line("hyperid", spell(hyperid.is_none() ? py::object(py::int_(0)) : hyperid));
    py::object prior = write_prior(b, e);
    write_params(b, e, prior);
    write_transforms(b, e);
    // The entry keeps its own texts; callables learn this block's bounds.
    e.set("from.theta",
          bind_low_high_ngroup(b.c, e.get("from.theta"), b.low, b.high, b.ngroup));
    e.set("to.theta",
          bind_low_high_ngroup(b.c, e.get("to.theta"), b.low, b.high, b.ngroup));
}

py::object write_hyper(Call &c) {
    const py::object &hyper = c.arg("hyper");
    if (!hyper.is_none() && !PyList_CheckExact(hyper.ptr()))
        raise(PyExc_TypeError, msg_arg_type("hyper", "list", hyper.ptr()));
    if (hyper.is_none() || PyList_GET_SIZE(hyper.ptr()) == 0)
        return py::list();
    Block b{.c = c,
            .file = c.arg("file"),
            .prefix = c.arg("prefix"),
            .data_dir = c.is_none("data_dir")
                            ? expect_str(c.ns(sym::os).attr("getcwd")())
                            : c.arg("data_dir"),
            .ngroup = c.arg("ngroup"),
            .low = c.f64("low"),
            .high = c.f64("high")};
    const bool single = PyList_GET_SIZE(hyper.ptr()) == 1;
    // Fetched afresh by index: see src/README.md, loops that run Python code.
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(hyper.ptr()); ++k) {
        py::object item =
            py::reinterpret_borrow<py::object>(PyList_GET_ITEM(hyper.ptr(), k));
        Entry e(b, item, single ? py::str("") : str_of(py::int_(k)));
        write_entry(b, e);
    }
    return hyper;
}

// ---- defaults of random effects ---------------------------------------------------

/// The 17 lines of a clinear transform; `finite` and `lower_only` are the
/// returns of the two finite-bound cases.
py::str clinear_text(const char *finite, const char *lower_only) {
    const std::string lines[] = {
        "function (x, REPLACE.ME.low, REPLACE.ME.high) ",
        "{",
        "    if (all(is.infinite(c(low, high))) || low == high) {",
        "        stopifnot(low < high)",
        "        return(x)",
        "    }",
        "    else if (all(is.finite(c(low, high)))) {",
        "        stopifnot(low < high)",
        std::string("        ") + finite,
        "    }",
        "    else if (is.finite(low) && is.infinite(high) && high > low) {",
        std::string("        ") + lower_only,
        "    }",
        "    else {",
        "        stop(\"Condition not yet implemented\")",
        "    }",
        "}",
    };
    std::string text;
    for (const std::string &line : lines)
        text += (text.empty() ? "" : "<<NEWLINE>>") + line;
    return py::str(text);
}

py::list default_entry(double initial, int hyperid, const char *prior, double p1,
                       double p2, const py::str &to, const py::str &from) {
    py::dict d;
    d["initial"] = py::float_(initial);
    d["fixed"] = py::bool_(false);
    d["hyperid"] = py::int_(hyperid);
    d["prior"] = py::str(prior);
    py::list param;
    param.append(py::float_(p1));
    param.append(py::float_(p2));
    d["param"] = param;
    d["to.theta"] = to;
    d["from.theta"] = from;
    py::list out;
    out.append(d);
    return out;
}

py::object default_random_hyper(Call &c) {
    if (c.is_none("model"))
        return py::list();
    py::object model = c.arg("model").attr("lower")();
    if (model.equal(py::str("iid")))
        return default_entry(4.0, 1001, "loggamma", 1.0, 5e-05,
                             py::str("function (x) <<NEWLINE>>log(x)"),
                             py::str("function (x) <<NEWLINE>>exp(x)"));
    if (model.equal(py::str("clinear")))
        return default_entry(
            1.0, 37001, "normal", 1.0, 10.0,
            clinear_text("return(log(-(low - x)/(high - x)))", "return(log(x - low))"),
            clinear_text("return(low + exp(x)/(1 + exp(x)) * (high - low))",
                         "return(low + exp(x))"));
    return py::list();
}

} // namespace

const char *const kWriteHyperDoc =
    R"doc(Append the key lines of one list of hyperparameters to the model file.

For each entry, in order: "initial" and "fixed" when given, "hyperid",
"prior", "parameters", and "to.theta" and "from.theta" when given, each
key preceded by `prefix` and followed by the entry's position when there
are several entries. A "table:" prior whose text holds the numbers is
written as a kavlet file in `data_dir`; transforms given as Python
functions are written as R function text, and in the written text the
placeholders REPLACE.ME.ngroup, REPLACE.ME.low and REPLACE.ME.high are
filled in. The lines are appended as they are made: after an error the
lines already written stay.

Parameters
----------
hyper : list of dict or None
    The hyperparameter entries (keys "initial", "fixed", "hyperid",
    "prior", "param", "to.theta" or "to_theta", "from.theta" or
    "from_theta"). The entries are changed: see Returns.
file : str
    Path of the model file, appended to.
prefix : str, optional
    Text put in front of every key, such as "link." or "group.".
data_dir : str or None, optional
    The data directory for table priors; None means the current directory.
ngroup : int, optional
    Group count for the ngroup placeholder.
low, high : float, optional
    Bounds for the low and high placeholders; a pcgevtail or pcegptail
    prior sets them from its parameters.

Returns
-------
list
    `hyper` itself, each entry's "to.theta" and "from.theta" set to what
    its own "to.theta" and "from.theta" held (None when missing; a text
    unchanged, placeholders included), a callable replaced by one that
    passes the block's low, high and ngroup as keyword arguments where a
    call leaves them out (its `__wrapped__` is the callable); a new empty
    list when `hyper` is None or empty. Written again with the same
    arguments, the entries give the same lines: a callable that an earlier
    write replaced (through this module or another import of it) is bound
    anew from the callable it holds, to this block's bounds, and never
    wrapped twice.

Raises
------
TypeError
    `hyper` is neither exactly a list nor None (a tuple is refused),
    `file` or `prefix` not exactly a str, `data_dir` neither a str nor
    None, `ngroup`, `low` or `high` not a number (nothing is written); a
    parameter of a type float() refuses (after the lines before it).
ValueError
    A parameter or table value that is not a number; a NaN bound.
AttributeError
    An entry that is not a dict.
OSError
    The model file or a table file cannot be written.
)doc";

void register_hyper(Table &t) {
    t.add(Def{
        .name = sym::omba_write_hyper,
        .params =
            {{.name = "hyper", .annotation = "Optional[List[Dict[str, Any]]]"},
             {.name = "file", .annotation = "str"},
             {.name = "prefix", .annotation = "str", .dflt = py::str("")},
             {.name = "data_dir", .annotation = "Optional[str]", .dflt = py::none()},
             {.name = "ngroup", .annotation = "int", .dflt = py::int_(-1)},
             {.name = "low", .annotation = "float", .dflt = py::float_(-INFINITY)},
             {.name = "high", .annotation = "float", .dflt = py::float_(INFINITY)}},
        .returns = "List[Dict[str, Any]]",
        .doc = kWriteHyperDoc,
        .body = write_hyper});
    t.add(Def{.name = sym::_default_random_hyper,
              .params = {{.name = "model", .annotation = "Optional[str]"}},
              .returns = "List[Dict[str, Any]]",
              .body = default_random_hyper});
}

} // namespace travex::sections
