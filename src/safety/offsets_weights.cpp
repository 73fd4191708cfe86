// Offset and weights values.
#include "float_values.hpp"

namespace travex::safety {

namespace {

/// Tests the values of kwargs[key], whatever the likelihood: the first five
/// that `bad` picks are quoted after `refusal`.
template <class Bad>
void check_values(Call &c, const char *key, Bad bad, const char *refusal) {
    py::object value = dict_get(c.dict("kwargs"), key);
    if (value.is_none())
        return;
    // Reading an iterator here would leave it empty for the model files.
    refuse_one_shot(c, value, key);
    FloatValues values;
    read_floats(c, value, values, msg_not_numeric(py::str(key)));
    py::list found = offending(values, bad);
    if (!found.empty())
        refuse(c, message(refusal).format(found));
}

py::object enforce_offset_values(Call &c) {
    check_values(
        c, "offset", [](double v) { return !std::isfinite(v); },
        "'offset' must contain finite values (no NaN/Inf); found invalid entries "
        "(showing up to 5): {}");
    return py::none();
}

py::object enforce_weights_values(Call &c) {
    // NaN fails the first test; 0.0 and -0.0 the second.
    check_values(
        c, "weights", [](double v) { return !std::isfinite(v) || v <= 0.0; },
        "'weights' must be strictly positive (> 0) and finite; found invalid entries "
        "(showing up to 5): {}");
    return py::none();
}

} // namespace

void register_offsets_weights(Table &t) {
    t.add(Def{
        .name = sym::enforce_offset_values,
        .params = {{.name = "kwargs", .annotation = "Dict[str, Any]"}},
        .returns = "None",
        .doc = "Validate that offset values are finite (no NaN/Inf).\n\n"
               "    The offset is added to the linear predictor and must be a numeric "
               "vector\n"
               "    with finite values. This applies to all likelihood families.\n    ",
        .body = enforce_offset_values,
    });
    t.add(Def{
        .name = sym::enforce_weights_values,
        .params = {{.name = "kwargs", .annotation = "Dict[str, Any]"}},
        .returns = "None",
        .doc = "Validate that weights values are strictly positive and finite.\n\n"
               "    Weights multiply the log-likelihood contribution of each "
               "observation.\n"
               "    They must be strictly positive (> 0) and finite.\n    ",
        .body = enforce_weights_values,
    });
}

} // namespace travex::safety
