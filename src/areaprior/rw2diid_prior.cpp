// The rw2-iid prior: `pc_rw2diid_phi` through 2-D transforms on a torus.
#include "areaprior.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace travex::areaprior {

namespace {

constexpr int64_t kLargestTransform = 4096;

/// The extents the lattice may be extended to: 8 to 4096 with no prime
/// factor above 5, ascending (fast transform sizes).
std::vector<int64_t> transform_sizes() {
    std::vector<int64_t> sizes;
    for (int64_t a = 1; a <= kLargestTransform; a *= 2)
        for (int64_t b = a; b <= kLargestTransform; b *= 3)
            for (int64_t c = b; c <= kLargestTransform; c *= 5)
                if (c >= 8)
                    sizes.push_back(c);
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

/// The forward (or inverse) 2-D transform scaled by 1/sqrt(number of cells).
py::object dft2(const py::object &np, const py::object &x, bool inverse) {
    py::object X = np.attr("fft").attr(inverse ? "ifft2" : "fft2")(x);
    return X / np.attr("sqrt")(x.attr("size"));
}

// The nearest-neighbour operator on the r x c torus, convolved with itself
// through the transforms: the first row of the second-order structure matrix,
// up to the factor 1/N.
py::object rw2_base(const py::object &np, py::ssize_t r, py::ssize_t c) {
    py::array_t<double> b1 = new_f64({r, c});
    double *b = b1.mutable_data();
    std::fill(b, b + r * c, 0.0);
    b[0] = 4.0;
    b[1] = b[c] = b[(r - 1) * c] = b[c - 1] = -1.0;
    py::object F = dft2(np, b1, false);
    py::object B = np.attr("real")(dft2(np, F * F, true));
    return B * np.attr("sqrt")(b1.attr("size"));
}

/// The lattice's (rows, columns): one number n is (int(n), int(n)), anything
/// else is converted to integers and must be a pair.
std::array<int64_t, 2> lattice_size(const Call &c) {
    py::object np = c.ns(sym::np);
    py::object size = c.arg("size");
    if (truth(np.attr("isscalar")(size))) {
        py::object side = int_of(size); // truncates a float, parses a text
        size = py::make_tuple(side, side);
    }
    py::array sz =
        as_ndarray(np.attr("asarray")(size, py::arg("dtype") = np.attr("int_")));
    // A 2 x 2 array or a triple once passed, its first two entries taken as
    // the sides.
    expect_shape(sz, {2}, "`size`, one number or a pair (rows, columns),");
    auto sides = converted<py::array_t<int64_t, py::array::forcecast>>(sz);
    return {sides.at(0), sides.at(1)};
}

py::object pc_rw2diid_phi(Call &c) {
    py::object np = c.ns(sym::np);
    const std::array<int64_t, 2> size = lattice_size(c);
    static const std::vector<int64_t> table = transform_sizes();
    int64_t extent[2];
    for (int k = 0; k < 2; ++k) {
        // The target floor(1.55 * side), at least 1, compared as a double:
        // a huge side would wrap around if converted back to an integer.
        const double t = std::floor(1.55 * static_cast<double>(size[k]));
        // Refused rather than shrunk: a torus smaller than the lattice is a
        // different model.
        if (t > static_cast<double>(kLargestTransform))
            raise(PyExc_ValueError,
                  "`size` too large: the extended lattice needs more than " +
                      std::to_string(kLargestTransform) + " rows or columns.");
        extent[k] = *std::lower_bound(table.begin(), table.end(),
                                      t < 1 ? int64_t{1} : static_cast<int64_t>(t));
    }
    py::object B = rw2_base(np, extent[0], extent[1]);

    // Scale so that the mean marginal variance, the mean of 1/eigenvalue over
    // all cells with 0 for the constant mode, is 1.
    py::object eig = np.attr("real")(dft2(np, B, false));
    py::object inv = eig.attr("copy")();
    inv.attr("flat")[py::int_(0)] = py::float_(1.0); // the constant mode: no 1/0
    inv = np.attr("reciprocal")(inv);
    inv.attr("flat")[py::int_(0)] = py::float_(0.0);
    py::object s = np.attr("mean")(inv);
    py::object e_values =
        np.attr("maximum")(0.0, np.attr("real")(dft2(np, s * B, false)))
            .attr("ravel")();
    return c.ns(sym::areaprior_phi)(
        py::arg("eigenvalues") = e_values, py::arg("marginal_variances") = 1.0,
        py::arg("return_as_table") = c.arg("return_as_table"),
        py::arg("debug") = c.arg("debug"), py::arg("alpha") = c.arg("alpha"),
        py::arg("u") = c.arg("u"), py::arg("lambda_") = c.arg("lambda_"),
        py::arg("rankdef") = 1);
}

} // namespace

const char *const kRw2diidPriorDoc =
    R"doc(Penalised-complexity prior of the mixing parameter phi of the rw2-iid model.

The second-order random walk is placed on a lattice that wraps around in
both directions, whose eigenvalues come from two-dimensional Fourier
transforms; the scaled eigenvalues are handed to areaprior_phi, which
computes the prior. Each side of that lattice is the smallest number from
8 to 4096 without a prime factor above 5 that is at least 1.55 times the
side of `size` (rounded down).

Parameters
----------
size : int or (int, int)
    Lattice size: one number for a square lattice (int() of it is taken,
    so a float is truncated and a text parsed), or a pair (rows, columns),
    taken as numpy integers. Sides of 0 or less make the smallest lattice.
alpha : float
    Probability that the distance lies below d(u), in (0, 1).
u : float, optional
    The phi threshold of that rule, in (0, 1).
lambda_ : float or None, optional
    The rate of the exponential law, overriding `alpha` and `u`.
return_as_table : bool, optional
    Return the table instead of a function.
debug : bool, optional
    Passed on; nothing is printed.

Returns
-------
dict or callable
    What areaprior_phi returns: the table {"type", "theta", "logprior"}
    or a function giving the log density of phi.

Raises
------
ValueError
    `alpha` or `u` not in (0, 1) when `lambda_` is None; `lambda_` not
    positive; a `size` above 2643 per side (the lattice would need more
    than 4096 rows or columns), one that is neither a number nor a pair
    (a list of one or three, a 2 x 2 array), or a text int() cannot read.
OverflowError
    A side too large for a numpy integer.
TypeError
    `size` is None or of a type int() refuses; `alpha`, `u` or `lambda_`
    is not a number.
)doc";

void register_rw2diid_prior(Table &t) {
    t.add(Def{
        .name = sym::pc_rw2diid_phi,
        .params =
            {
                {.name = "size", .annotation = "Union[int, Tuple[int, int]]"},
                {.name = "alpha", .annotation = "float"},
                {.name = "u", .annotation = "float", .dflt = py::float_(0.5)},
                {.name = "lambda_",
                 .annotation = "Optional[float]",
                 .dflt = py::none()},
                {.name = "return_as_table",
                 .annotation = "bool",
                 .dflt = py::bool_(false)},
                {.name = "debug", .annotation = "bool", .dflt = py::bool_(false)},
            },
        .doc = kRw2diidPriorDoc,
        .body = pc_rw2diid_phi,
    });
}

} // namespace travex::areaprior
