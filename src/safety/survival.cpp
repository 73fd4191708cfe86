// The survival response: its fields and their values.
#include "float_values.hpp"

namespace travex::safety {

namespace {

// The fields of a survival response, in the order they are checked.
constexpr const char *kTimes[] = {"time", "lower", "upper"};
constexpr const char *kEvent = "event";

/// response.get(field); a lookup that fails is refused like a field that
/// cannot be read: skipping it would pass values nobody looked at.
py::object field_of(const Call &c, const py::handle &response, const char *field) {
    return refuse_on_error(
        c, [&] { return msg_not_numeric(py::str(field)); },
        [&] { return dict_get(response, field); });
}

py::object enforce_survival_response(Call &c) {
    if (!has_any(family_names(c),
                 {"exponentialsurv", "gammasurv", "lognormalsurv", "weibullsurv",
                  "loglogisticsurv", "mgammasurv", "qloglogisticsurv", "gompertzsurv",
                  "dgompertzsurv", "fmrisurv", "coxph"}))
        return py::none();
    py::object response = c.ns(sym::_get_response_object)(c.arg("kwargs"));
    if (response.is_none())
        refuse(c, message("survival likelihoods require the response to be built via "
                          "travex.surv.omba_surv(...)."));
    if (!truth(c.ns(sym::is_omba_surv)(response)))
        refuse(c, message("survival likelihoods require the response to be an "
                          "omba_surv(...) object."));
    // Other survival responses carry no fields to check.
    if (!PyDict_Check(response.ptr()))
        return py::none();
    py::object times[3];
    for (size_t i = 0; i < 3; ++i)
        times[i] = field_of(c, response, kTimes[i]);
    py::object events = field_of(c, response, kEvent);
    // Read through the module's float-list conversion, numpy or not: a field
    // that cannot be read is refused, never passed unchecked. NaN is no time.
    for (size_t i = 0; i < 3; ++i) {
        if (times[i].is_none())
            continue;
        FloatValues values = float_values(c, kTimes[i], times[i]);
        py::list bad =
            offending(values, [](double v) { return !(v >= 0.0 && std::isfinite(v)); });
        if (!bad.empty())
            refuse(c, message("survival '{}' values must be non-negative and finite; "
                              "found invalid entries (showing up to 5): {}")
                          .format(kTimes[i], bad));
    }
    if (events.is_none())
        return py::none();
    FloatValues values = float_values(c, kEvent, events);
    py::list bad = offending(values, [](double v) {
        return !(v == 0.0 || v == 1.0 || v == 2.0 || v == 3.0 || v == 4.0);
    });
    if (!bad.empty())
        refuse(c, message("survival event indicators must be in {{0, 1, 2, 3, 4}}; "
                          "found invalid entries (showing up to 5): {}")
                      .format(bad));
    return py::none();
}

} // namespace

void register_survival(Table &t) {
    t.add(Def{
        .name = sym::enforce_survival_response,
        .params = family_check_params(),
        .returns = "None",
        .body = enforce_survival_response,
    });
}

} // namespace travex::safety
