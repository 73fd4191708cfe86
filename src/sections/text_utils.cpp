// Text utilities of the writers: trimming, pasting, name fixing, case-blind
// comparison, `omba_text2vector` and `match_arg`.
#include "sections.hpp"

namespace travex::sections {

namespace {

// Both a and b arrive already evaluated, since Python evaluates arguments before the call; truth()
// picks the branch and the chosen object is returned unconverted.
py::object ifelse(Call &c) { return truth(c.arg("cond")) ? c.arg("a") : c.arg("b"); }

py::object one_of(Call &c) {
    for (py::handle choice : c.arg("choices")) {
        // x is the left operand, so its __eq__ is tried first. The result goes through truth(), so
        // an array result raises instead of counting as a match. The loop stops at the first equal
        // choice, and an empty choices gives False.
        if (truth(steal(PyObject_RichCompare(c.arg("x").ptr(), choice.ptr(), Py_EQ))))
            return py::bool_(true);
    }
    return py::bool_(false);
}

// Each part is turned to text before joining, so ["a", 1, None] gives "a1None"; an empty parts
// gives the empty text.
py::object paste(Call &c) {
    py::list texts;
    for (py::handle item : c.arg("parts"))
        texts.append(as_text(item));
    return py::str("").attr("join")(texts);
}

py::object strcasecmp(Call &c) {
    // The None check runs before strip_lower, so two None values compare False, not True.
    if (c.arg("a").is_none() || c.arg("b").is_none())
        return py::bool_(false);
    return py::bool_(strip_lower(c.arg("a")).equal(strip_lower(c.arg("b"))));
}

py::object trim(Call &c) {
    // One substitution removes both the leading and the trailing run, since the alternation
    // matches at either end; Python's \s on a str matches Unicode whitespace.
    return expect_str(re_sub(c, "^\\s+|\\s+$", "", c.arg("s")));
}

// omba_trim is looked up in the module's namespace at each call rather than called directly, so a
// rebinding of omba_trim takes effect here too.
py::object trim_family(Call &c) { return expect_str(c.ns(sym::omba_trim)(c.arg("s"))); }

// Runs of separators become "_" one pass at a time: the "_" made for blanks
// is a word character to the second pass.
py::object namefix(Call &c) {
    py::object s = re_sub(c, "^\\s+|\\s+$", "", c.arg("s"));
    s = re_sub(c, "[ \\t\\r\\n]+", "_", s);
    // Trace for "a - b": trimming leaves it unchanged, the blank pass gives "a_-_b", and this pass
    // turns the single "-" into "_", giving "a___b"; ":" and "." survive both passes.
    return expect_str(re_sub(c, "[^\\w:\\.]+", "_", s));
}

py::object text2vector(Call &c) {
    py::object np = c.ns(sym::np);
    py::object f64 = np.attr("float64");
    const py::object &text = c.arg("text");
    if (PyUnicode_Check(text.ptr())) {
        // The text is stripped first, yet a leading comma still leaves an empty first token: ",1,
        // 2" splits into "", "1", "2", and the empty token is skipped below.
        py::object tokens = c.ns(sym::re).attr("split")("[ ,\\t]+", stripped(text));
        py::list values;
        for (py::handle token : tokens) {
            if (PyUnicode_GET_LENGTH(token.ptr()) == 0)
                continue;
            // PyFloat_FromString reads each token as float() would, so "1e3", "-inf" and "nan"
            // pass and any other text fails the call.
            values.append(steal(PyFloat_FromString(token.ptr())));
        }
        // An empty or all-separator text leaves values empty and gives an empty float64 array.
        return np.attr("array")(values, py::arg("dtype") = f64);
    }
    // asarray: a subclass such as numpy's matrix would stay two-dimensional.
    if (py::isinstance(text, np.attr("ndarray")))
        return np.attr("asarray")(text.attr("astype")(f64, py::arg("order") = "C"))
            .attr("reshape")(-1);
    try {
        // PySequence_List takes any iterable, so a dict gives its keys and a set its members;
        // ravel then flattens nested sequences of equal lengths.
        py::object items = steal(PySequence_List(text.ptr()));
        return np.attr("array")(items, py::arg("dtype") = f64).attr("ravel")();
    } catch (py::error_already_set &e) {
        // Only errors that is_ordinary accepts are rewritten as the fixed ValueError, with the
        // caught error handed to raise_in_handler; any other error propagates unchanged.
        if (!is_ordinary(e))
            throw;
        raise_in_handler(PyExc_ValueError,
                         py::str("omba_text2vector: unsupported input type."), e,
                         false);
    }
}

py::object checked_choice(py::object choice) {
    // None passes unchecked; any other choice must be a str, so a non-str match becomes a
    // TypeError here rather than a wrong return value.
    if (!choice.is_none())
        expect_str(choice);
    return choice;
}

py::object match_arg(Call &c) {
    const py::object &x = c.arg("x"), &choices = c.arg("choices");
    // None picks the first choice by indexing, so choices must support [0]; an empty choices
    // raises IndexError here.
    if (x.is_none())
        return checked_choice(choices[py::int_(0)]);
    py::object x_low = strip_lower(x);
    std::vector<py::object> all, lowered;
    for (py::handle choice : choices) {
        all.push_back(py::reinterpret_borrow<py::object>(choice));
        // Each choice is lower-cased once here, so a choice without lower() fails before any
        // matching starts.
        lowered.push_back(choice.attr("lower")());
    }
    // Exact matches are tried before prefixes, so with choices "gam" and "gamma" the text "GAM"
    // gives "gam" even though it begins both.
    for (size_t k = 0; k < all.size(); ++k)
        if (x_low.equal(lowered[k]))
            return checked_choice(all[k]);
    std::vector<py::object> matches;
    for (size_t k = 0; k < all.size(); ++k)
        if (truth(lowered[k].attr("startswith")(x_low)))
            matches.push_back(all[k]);
    // Trace with choices "gaussian", "gamma", "poisson": " Pois " gives "poisson". "ga" begins two
    // choices, so it gives "gaussian" only when several_ok is true and otherwise falls through to
    // the error.
    if (matches.size() == 1 || (matches.size() >= 2 && truth(c.arg("several_ok"))))
        return checked_choice(matches[0]);
    // "default" is checked only after matching fails, so a choice that begins with "default" wins
    // over the first choice.
    if (x_low.equal(py::str("default")))
        return checked_choice(choices[py::int_(0)]);
    raise(PyExc_ValueError,
          py::str("match_arg: '") + x + py::str("' not in ") + py::str(choices));
}

} // namespace

// The Raises sections below describe the errors the bodies above produce, so a change to a body's
// checks calls for the matching doc text to change.
const char *const kIfelseDoc =
    R"doc(One of two values, chosen by the truth value of a condition.

Parameters
----------
cond : bool
    The condition; any object, taken by its truth value.
a : object
    The result when `cond` is true.
b : object
    The result when `cond` is false.

Returns
-------
object
    `a` or `b` itself.

Raises
------
ValueError, TypeError
    The truth value of `cond` cannot be taken (a numpy array of several
    values gives ValueError).
)doc";

const char *const kOneOfDoc =
    R"doc(Tell whether a value equals one of the choices.

Parameters
----------
x : object
    The value, compared with == (so "A" is not "a", and 1 equals True).
choices : iterable
    The choices; a str is iterated by its characters.

Returns
-------
bool
    True at the first choice equal to `x`.

Raises
------
TypeError
    `choices` cannot be iterated.
ValueError
    A comparison whose truth value cannot be taken (a numpy array).
)doc";

const char *const kPasteDoc =
    R"doc(Join the texts of the parts without a separator.

Parameters
----------
parts : iterable
    The parts; each is turned into text with str() (None gives "None").

Returns
-------
str
    The joined text.

Raises
------
TypeError
    `parts` cannot be iterated.
)doc";

const char *const kStrcasecmpDoc =
    R"doc(Compare two texts ignoring case and the blanks around them.

Parameters
----------
a, b : str or None
    The texts.

Returns
-------
bool
    True when both are texts equal after stripping and lower-casing; False
    when either is None.

Raises
------
TypeError
    `a` or `b` is neither a str nor None.
)doc";

const char *const kTrimDoc =
    R"doc(Remove the whitespace at both ends of a text.

Parameters
----------
s : str
    The text.

Returns
-------
str
    The text without leading and trailing whitespace (blanks, tabs, line
    breaks and other Unicode whitespace).

Raises
------
TypeError
    `s` is not exactly a str.
)doc";

const char *const kTrimFamilyDoc =
    R"doc(Remove the whitespace at both ends of a likelihood name.

The module's omba_trim does the work, as found at call time.

Parameters
----------
s : str
    The name.

Returns
-------
str
    The trimmed name; the case is kept.

Raises
------
TypeError
    `s` is not exactly a str.
)doc";

const char *const kNamefixDoc =
    R"doc(Make a text usable as a name: whitespace and punctuation become "_".

The ends are trimmed; each run of blanks, tabs and line breaks becomes one
"_"; then each run of characters that are neither word characters (Unicode
letters, digits, "_") nor ":" or "." becomes one "_". So "a - b" gives
"a___b".

Parameters
----------
s : str
    The text.

Returns
-------
str
    The fixed name.

Raises
------
TypeError
    `s` is not exactly a str.
)doc";

const char *const kText2vectorDoc =
    R"doc(Numbers from a text, a sequence or an array, as a flat float64 array.

Parameters
----------
text : str, sequence of float or numpy.ndarray
    A text of numbers separated by blanks, commas or tabs (as float() reads
    them: "1e3", "-inf", "nan"); an array of any shape, flattened in row
    order; or any other iterable, made a list and converted by numpy
    (nested sequences of equal lengths are flattened). numpy's conversion
    decides the values: None gives NaN, True 1.0, a numeric text its
    number; a dict gives its keys, a set its members, bytes their byte
    values.

Returns
-------
numpy.ndarray
    A new one-dimensional float64 array (empty for a text without
    numbers).

Raises
------
ValueError
    A token that float() cannot read, or an array of texts that are not
    numbers; "omba_text2vector: unsupported input type." for a value that
    is not iterable (None, a number), ragged nested sequences, or a
    sequence holding values numpy cannot make a float (a text that is not
    a number, a complex number, an object).
TypeError
    An array of objects that are not numbers.
)doc";

const char *const kMatchArgDoc =
    R"doc(Pick the choice that a possibly abbreviated text names.

The text is stripped and lower-cased and compared with each choice
lower-cased: an exact match wins, else the only choice it begins (or, with
`several_ok`, the first of several). A text "default" that matches nothing
gives the first choice.

Parameters
----------
x : str or None
    The text; None gives the first choice.
choices : sequence of str
    The choices, in order.
several_ok : bool, optional
    Accept a text that begins several choices; read by its truth value.

Returns
-------
str or None
    The matching choice as given in `choices` (None when the first choice
    is None and `x` is None).

Raises
------
ValueError
    "match_arg: '<x>' not in <choices>" when no choice or several match.
IndexError
    `choices` is empty and `x` is None or "default".
AttributeError
    A choice that is not a str (it has no lower()).
TypeError
    `x` is neither a str nor None, or the match is a value other than a
    str or None.
)doc";

void register_text(Table &t) {
    // Each Def binds one body under its sym constant; the params list gives the Python signature
    // in order, and match_arg's several_ok is the only parameter with a default.
    t.add(Def{.name = sym::omba_ifelse,
              .params = {{.name = "cond", .annotation = "bool"},
                         {.name = "a", .annotation = "Any"},
                         {.name = "b", .annotation = "Any"}},
              .returns = "Any",
              .doc = kIfelseDoc,
              .body = ifelse});
    t.add(Def{.name = sym::omba_one_of,
              .params = {{.name = "x", .annotation = "Any"},
                         {.name = "choices", .annotation = "Sequence[Any]"}},
              .returns = "bool",
              .doc = kOneOfDoc,
              .body = one_of});
    t.add(Def{.name = sym::omba_paste,
              .params = {{.name = "parts", .annotation = "Sequence[Any]"}},
              .returns = "str",
              .doc = kPasteDoc,
              .body = paste});
    t.add(Def{.name = sym::omba_strcasecmp,
              .params = {{.name = "a", .annotation = "Optional[str]"},
                         {.name = "b", .annotation = "Optional[str]"}},
              .returns = "bool",
              .doc = kStrcasecmpDoc,
              .body = strcasecmp});
    t.add(Def{.name = sym::omba_trim,
              .params = {{.name = "s", .annotation = "str"}},
              .returns = "str",
              .doc = kTrimDoc,
              .body = trim});
    // Registered after omba_trim, but trim_family resolves omba_trim only when called, so the
    // order of these two calls does not matter.
    t.add(Def{.name = sym::omba_trim_family,
              .params = {{.name = "s", .annotation = "str"}},
              .returns = "str",
              .doc = kTrimFamilyDoc,
              .body = trim_family});
    t.add(Def{.name = sym::omba_namefix,
              .params = {{.name = "s", .annotation = "str"}},
              .returns = "str",
              .doc = kNamefixDoc,
              .body = namefix});
    t.add(Def{.name = sym::omba_text2vector,
              .params = {{.name = "text",
                          .annotation = "Union[str, Sequence[float], np.ndarray]"}},
              .returns = "np.ndarray",
              .doc = kText2vectorDoc,
              .body = text2vector});
    t.add(Def{.name = sym::match_arg,
              .params = {{.name = "x", .annotation = "Optional[str]"},
                         {.name = "choices", .annotation = "Sequence[str]"},
                         {.name = "several_ok",
                          .annotation = "bool",
                          .dflt = py::bool_(false)}},
              .returns = "Optional[str]",
              .doc = kMatchArgDoc,
              .body = match_arg});
}

} // namespace travex::sections
