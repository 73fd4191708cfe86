// Annotation texts: the parser that checks them against the known type names,
// and the entry test each one asks for.
#include "travex.hpp"

#include "function_spec.hpp"

#include <cctype>
#include <set>

namespace travex::detail {

namespace {

std::string strip(const std::string &s) {
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The names an annotation text may use. A misspelt one would otherwise pass
// as "any type" without anybody noticing.
const std::set<std::string> &known_type_names() {
    static const std::set<std::string> names = {
        "Any",         "Callable",    "Dict",         "Iterable",  "List",
        "Mapping",     "Optional",    "Path",         "Sequence",  "Tuple",
        "Union",       "None",        "bool",         "bytes",     "dict",
        "float",       "int",         "list",         "object",    "str",
        "tuple",       "np.ndarray",  "pd.DataFrame", "pd.Series", "sp.spmatrix",
        "os.PathLike", "SafetyError", "OmbaGraph",    "...",
    };
    return names;
}

// Checks that `t` is a well-formed type expression over the known names:
// NAME, NAME[expr, ...], expr | expr.
class AnnotationParser {
  public:
    explicit AnnotationParser(const std::string &text) : s_(text) {}
    bool valid() {
        if (!expr())
            return false;
        skip();
        return i_ == s_.size();
    }

  private:
    void skip() {
        while (i_ < s_.size() && s_[i_] == ' ')
            ++i_;
    }
    bool eat(char ch) {
        skip();
        if (i_ < s_.size() && s_[i_] == ch) {
            ++i_;
            return true;
        }
        return false;
    }
    bool name() {
        skip();
        size_t b = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) ||
                                  s_[i_] == '_' || s_[i_] == '.'))
            ++i_;
        return i_ > b && known_type_names().count(s_.substr(b, i_ - b)) > 0;
    }
    bool term() {
        if (!name())
            return false;
        if (eat('[')) {
            if (eat(']'))
                return true; // Tuple[()]-like empty forms are not used; allow "X[]"
            do {
                if (!expr())
                    return false;
            } while (eat(','));
            return eat(']');
        }
        return true;
    }
    bool expr() {
        do {
            if (!term())
                return false;
        } while (eat('|'));
        return true;
    }
    const std::string &s_;
    size_t i_ = 0;
};

} // namespace

// The declared type decides the entry test: exact str/dict/tuple, numbers
// converted, booleans by truth value, Optional[...] also lets None through.
Slot slot_of(const std::string &fn, Param &p) {
    Slot s;
    if (p.name.rfind("**", 0) == 0) {
        s.kind = Kind::VarKw;
        p.name = p.name.substr(2);
    } else if (p.name.rfind("*", 0) == 0) {
        s.kind = Kind::VarPos;
        p.name = p.name.substr(1);
    } else if (p.kwonly) {
        s.kind = Kind::KwOnly;
    }
    std::string t = strip(p.annotation);
    if (t.empty())
        return s;
    if (!AnnotationParser(t).valid())
        raise(PyExc_RuntimeError, "travex: " + fn + "(): unknown annotation text '" +
                                      p.annotation + "' for parameter '" + p.name +
                                      "'");
    if (starts_with(t, "Optional[") && t.back() == ']') {
        s.none_ok = true;
        t = strip(t.substr(9, t.size() - 10));
    } else if (t.size() > 7 && t.compare(t.size() - 7, 7, " | None") == 0) {
        s.none_ok = true;
        t = strip(t.substr(0, t.size() - 7));
    }
    if (t == "str")
        s.check = Check::Str;
    else if (t == "dict" || starts_with(t, "Dict[") || starts_with(t, "dict["))
        s.check = Check::Dict;
    else if (t == "tuple" || starts_with(t, "Tuple[") || starts_with(t, "tuple["))
        s.check = Check::Tuple;
    else if (t == "int")
        s.check = Check::Int;
    else if (t == "float")
        s.check = Check::Float;
    else if (t == "bool")
        s.check = s.none_ok ? Check::OptBool : Check::Bool;
    return s;
}

} // namespace travex::detail
