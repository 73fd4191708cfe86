// The hyperparameters of a random effect: their names, positions and count
// by model.
#include "safety.hpp"

#include "random_effects.hpp"

namespace travex::safety {

namespace {

/// How many hyperparameters a model has, and the names its positions go by.
struct HyperRow {
    const char *model;
    long long min_count, max_count;
    /// Names in the order refusals list them, each with its 1-based position.
    std::vector<std::pair<const char *, int>> names;
};

const std::vector<HyperRow> &hyper_rows() {
    static const std::vector<HyperRow> rows = [] {
        const std::vector<std::pair<const char *, int>> prec = {{"prec", 1},
                                                                {"precision", 1}};
        auto with = [&](std::vector<std::pair<const char *, int>> more) {
            auto names = prec;
            names.insert(names.end(), more.begin(), more.end());
            return names;
        };
        std::vector<HyperRow> out = {
            {"iid", 1, 1, prec},
            {"clinear", 1, 1, {{"beta", 1}, {"b", 1}}},
            {"z", 1, 1, prec},
            {"generic0", 1, 1, prec},
            {"generic1", 2, 2, with({{"beta", 2}, {"b", 2}})},
            {"generic2", 2, 2, with({{"prec.random", 2}})},
            {"iidkd", 1, 299, {}},
            {"rw1", 1, 1, prec},
            {"rw2", 1, 1, prec},
            {"seasonal", 1, 1, prec},
            {"ar1", 1, 3, with({{"rho", 2}, {"mean", 3}})},
            {"ar", 1, 11,
             with({{"pacf1", 2},
                   {"pacf2", 3},
                   {"pacf3", 4},
                   {"pacf4", 5},
                   {"pacf5", 6},
                   {"pacf6", 7},
                   {"pacf7", 8},
                   {"pacf8", 9},
                   {"pacf9", 10},
                   {"pacf10", 11}})},
            {"besag", 1, 1, prec},
            {"bym2", 1, 2, with({{"phi", 2}})},
        };
        return out;
    }();
    return rows;
}

const HyperRow *hyper_row(const std::string &model) {
    for (const HyperRow &row : hyper_rows())
        if (model == row.model)
            return &row;
    return nullptr;
}

/// Refuses `count` entries (a Python int) outside the model's range.
void check_count(const Call &c, const HyperRow &row, const py::object &count) {
    if (count >= py::int_(row.min_count) && count <= py::int_(row.max_count))
        return;
    if (row.min_count == row.max_count)
        refuse(c, message("{} model expects exactly {} hyperparameter entr{}; got {}.")
                      .format(row.model, row.min_count,
                              row.min_count == 1 ? "y" : "ies", count));
    refuse(c, message("{} model expects between {} and {} hyperparameter entries; "
                      "got {}.")
                  .format(row.model, row.min_count, row.max_count, count));
}

/// The 1-based position a dictionary key names: one of the model's names, or
/// "theta<k>" ("theta" alone is 1), in any letter case.
py::object position_of(const Call &c, const HyperRow &row, const py::object &key) {
    py::object lower = key.attr("lower")();
    for (const auto &[name, position] : row.names)
        if (lower.equal(py::str(name)))
            return py::int_(position);
    py::object position;
    if (truth(lower.attr("startswith")("theta"))) {
        py::object suffix = steal(PySequence_GetSlice(lower.ptr(), 5, PY_SSIZE_T_MAX));
        if (py::len(suffix) == 0) {
            position = py::int_(1);
        } else {
            try_optional_of(PyExc_ValueError, [&] { position = int_of(suffix); });
        }
    }
    if (!position) {
        py::list quoted;
        for (const auto &named : row.names)
            quoted.append(py::str("'{}'").format(named.first));
        py::object known =
            quoted.empty() ? py::str("'theta1'") : py::str(", ").attr("join")(quoted);
        refuse(c, message("{} model 'hyper' has unknown key '{}'. Use semantic names "
                          "like {} or positional names like 'theta1', 'theta2', etc.")
                      .format(row.model, key, known));
    }
    if (position < py::int_(1))
        refuse(c, message("{} model 'hyper' key '{}' maps to invalid position {}.")
                      .format(row.model, key, position));
    return position;
}

/// A dictionary "hyper" as the positional list it names; positions no key names
/// hold empty dicts, and a later key for the same position wins. Every key is
/// checked and the count tested before the list is made, so a key such as
/// theta999999999999 costs nothing.
py::list positional_list(const Call &c, const HyperRow &row, const py::object &hyper) {
    std::vector<std::pair<py::object, py::object>> slots;
    py::object longest = py::int_(0);
    for (py::handle item : hyper.attr("items")()) {
        py::object position = position_of(c, row, item[py::int_(0)]);
        if (position > longest)
            longest = position;
        slots.emplace_back(position, item[py::int_(1)]);
    }
    check_count(c, row, longest);
    py::list out;
    for (long long i = 0, n = longest.cast<long long>(); i < n; ++i)
        out.append(py::dict());
    for (const auto &[position, value] : slots)
        out[position.cast<long long>() - 1] = value;
    return out;
}

} // namespace

void check_random_hyper(const Call &c, py::dict &entry, const std::string &model) {
    py::object hyper = dict_get(entry, "hyper");
    const HyperRow *row = hyper_row(model);
    if (hyper.is_none() || !row) // linear entries never carry "hyper"
        return;
    if (PyDict_Check(hyper.ptr()))
        hyper = positional_list(c, *row, hyper);
    if (!PyList_Check(hyper.ptr()))
        refuse(c, message("{} model 'hyper' must be a list of dicts or a dict with "
                          "semantic names.")
                      .format(row->model));
    check_count(c, *row, py::int_(py::len(hyper)));
    const std::string only =
        model + " model 'hyper' only allows {allowed}; found {found}.";
    py::list checked;
    for (py::handle item : hyper) {
        // As dict() makes one: a mapping copied, or a sequence of pairs.
        py::object copy = new_dict(item);
        refuse_keys_outside(c, copy, text_set({"prior", "param", "initial", "fixed"}),
                            only.c_str());
        checked.append(copy);
    }
    entry["hyper"] = checked;
}

} // namespace travex::safety
