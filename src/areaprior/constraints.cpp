// Graph components and the sum-to-zero constraints built from them.
#include "areaprior.hpp"

#include <algorithm>
#include <cmath>

namespace travex::areaprior {

namespace {

// Depth-first search with an explicit stack. Neighbours of u are the columns
// with a nonzero off-diagonal entry in row u (NaN is no edge); a matrix with
// more columns than rows reaches nodes it has no row for, which numpy's
// indexing refuses. Other ranks go through numpy and fail there.
py::object connected_components(Call &c) {
    py::object np = c.ns(sym::np);
    py::object A = c.ns(sym::_to_dense)(c.arg("Q"));
    const py::ssize_t n = A.attr("shape")[py::int_(0)].cast<py::ssize_t>();
    std::function<void(py::ssize_t, std::vector<py::ssize_t> &)> neighbours;

    ContiguousF64 M;
    py::object B;
    if (A.attr("ndim").cast<int>() == 2) {
        M = contiguous_f64(A);
        // A comes from the replaceable `_to_dense`: row u is read for every
        // u < n, so the array must have the rows its shape claimed.
        if (M.ndim() != 2 || M.shape(0) != n)
            expect_shape(M, {n, M.ndim() == 2 ? M.shape(1) : n}, "_to_dense(Q)");
        neighbours = [&M](py::ssize_t u, std::vector<py::ssize_t> &out) {
            const py::ssize_t m = M.shape(1);
            const double *row = M.data() + u * m;
            for (py::ssize_t v = 0; v < m; ++v)
                if (v != u && std::fabs(row[v]) > 0.0)
                    out.push_back(v);
        };
    } else {
        B = np.attr("greater")(np.attr("abs")(A), 0).attr("astype")(np.attr("int8"));
        np.attr("fill_diagonal")(B, 0);
        neighbours = [&B, &np](py::ssize_t u, std::vector<py::ssize_t> &out) {
            py::object idx = np.attr("nonzero")(B[py::int_(u)])[py::int_(0)];
            for (py::handle v : idx)
                out.push_back(v.cast<py::ssize_t>());
        };
    }

    std::vector<char> seen(static_cast<size_t>(n), 0);
    std::vector<py::ssize_t> stack, nodes, nbrs;
    py::list comps;
    for (py::ssize_t s = 0; s < n; ++s) {
        if (seen[s])
            continue;
        stack.assign(1, s);
        nodes.assign(1, s);
        seen[s] = 1;
        while (!stack.empty()) {
            const py::ssize_t u = stack.back();
            stack.pop_back();
            nbrs.clear();
            neighbours(u, nbrs);
            for (py::ssize_t v : nbrs) {
                if (v >= n)
                    raise_out_of_bounds(v, 0, n);
                if (seen[v])
                    continue;
                seen[v] = 1;
                stack.push_back(v);
                nodes.push_back(v);
            }
        }
        std::sort(nodes.begin(), nodes.end());
        py::array_t<int64_t> comp(static_cast<py::ssize_t>(nodes.size()));
        std::copy(nodes.begin(), nodes.end(), comp.mutable_data());
        comps.append(std::move(comp));
    }
    return comps;
}

// One sum-to-zero row per component of two or more regions (adjusted), or a
// single row over all regions; singletons are counted, never constrained.
py::object bym_constr(Call &c) {
    py::object np = c.ns(sym::np);
    py::object float64 = np.attr("float64");
    const py::ssize_t n =
        c.ns(sym::_to_dense)(c.arg("Q")).attr("shape")[py::int_(0)].cast<py::ssize_t>();
    // Owned items: see src/README.md, loops that run Python code.
    py::tuple comps = snapshot(c.ns(sym::_connected_components_from_Q)(c.arg("Q")));
    py::list sizes;
    py::ssize_t cc_n1 = 0, cc_n2 = 0;
    for (py::handle comp : comps) {
        const py::ssize_t len = py::len(comp);
        sizes.append(len);
        cc_n1 += len == 1;
        cc_n2 += len >= 2;
    }
    py::dict constr;
    py::ssize_t rankdef;
    if (c.flag("adjust_for_con_comp")) {
        py::object A =
            np.attr("zeros")(py::make_tuple(cc_n2, n), py::arg("dtype") = float64);
        py::ssize_t row = 0;
        for (py::handle comp : comps) {
            if (py::len(comp) < 2)
                continue;
            A[py::make_tuple(row, comp)] = py::float_(1.0);
            ++row;
        }
        constr["A"] = A;
        constr["e"] = np.attr("zeros")(cc_n2, py::arg("dtype") = float64);
        rankdef = cc_n2;
    } else {
        constr = sum_to_zero(np, n);
        rankdef = cc_n1 + 1;
    }
    py::dict out;
    out["rankdef"] = py::int_(rankdef);
    out["constr"] = constr;
    out["cc_n"] = np.attr("array")(sizes, py::arg("dtype") = np.attr("int_"));
    out["cc_n1"] = py::int_(cc_n1);
    out["cc_n2"] = py::int_(cc_n2);
    return out;
}

} // namespace

const char *const kBymConstrDoc =
    R"doc(Sum-to-zero constraints of a BYM structure matrix and their rank deficiency.

Only the off-diagonal nonzero pattern of Q counts: it defines the graph
whose connected components are found.

Parameters
----------
Q : array_like
    Square structure matrix of order n: anything numpy turns into a
    float64 array. A scipy sparse matrix is refused (ValueError or
    TypeError, by its format).
adjust_for_con_comp : bool, optional
    True: one sum-to-zero constraint per connected component of two or
    more regions. False: a single constraint over all regions.

Returns
-------
dict
    "rankdef" (int): with adjustment the number of constraints, without
    it the number of one-region components plus 1; "constr": {"A": float64
    array (k, n), "e": k zeros}; "cc_n": the sizes of all components,
    ordered by their smallest region; "cc_n1" and "cc_n2": the numbers of
    components of one region and of two or more.

Raises
------
ValueError
    numpy cannot convert Q to float64 (text), or Q has one dimension.
IndexError
    Q has no dimensions (None, a number) or more columns than rows.
TypeError
    Q holds objects that are not numbers.
)doc";

void register_constraints(Table &t) {
    t.add(Def{
        .name = sym::_connected_components_from_Q,
        .params = {{.name = "Q", .annotation = "np.ndarray"}},
        .returns = "List[np.ndarray]",
        .body = connected_components,
    });
    t.add(Def{
        .name = sym::bym_constr_internal,
        .params =
            {
                {.name = "Q", .annotation = "np.ndarray"},
                {.name = "adjust_for_con_comp",
                 .annotation = "bool",
                 .dflt = py::bool_(true)},
            },
        .returns = "Dict[str, object]",
        .doc = kBymConstrDoc,
        .body = bym_constr,
    });
}

} // namespace travex::areaprior
