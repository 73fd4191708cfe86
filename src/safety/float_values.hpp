// Per-observation values (exposure, trials, responses, offsets, weights,
// survival fields) read as flat runs of doubles, and the scans that find the
// offending ones.
#pragma once
#include "safety.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace travex::safety {

// Up to this many offending values are quoted in a refusal.
constexpr size_t kShown = 5;

/// A flat run of doubles: the buffer of a float64 array that `owner` keeps
/// alive, or a copy the check owns.
struct FloatValues {
    py::object owner{};
    const double *buffer = nullptr;
    size_t count = 0;
    std::vector<double> copy{};

    const double *data() const { return owner ? buffer : copy.data(); }
    size_t size() const { return owner ? count : copy.size(); }
    /// Reads `arr` through its C-contiguous float64 form (a copy only when it
    /// has another type or layout).
    void use(const py::handle &arr);
};

/// numpy's flat float64 reading of `value`, as np.asarray(value, dtype=float)
/// flattened in C order (text read as numbers, None as NaN). False when numpy
/// cannot be imported; conversion errors propagate, and complex input is
/// refused with a TypeError instead of losing its imaginary part.
bool numpy_floats(const py::handle &value, FloatValues &out);
/// Raises len()'s OverflowError when `values` holds more items than a list can
/// index (range(10**20)): reading them would only end when memory runs out.
void refuse_unbounded(const py::handle &values);
/// float() of each item of `values`, in iteration order. A text is one value,
/// never its characters; a value that cannot be iterated fails with the
/// interpreter's TypeError.
void item_floats(const py::handle &values, FloatValues &out);
/// True for a MemoryError: values numpy could not hold are never read again
/// one by one, which needs at least as much memory (a double each).
bool out_of_memory(const py::handle &error);
/// Ends the check when numpy's reading of its values ran out of memory:
/// reading them one by one needs at least as much (a double each), so they
/// are refused with `unreadable`, the MemoryError as the cause. Any other
/// error is left to the caller.
void refuse_if_out_of_memory(const Call &c, const py::str &unreadable,
                             py::error_already_set &e);
/// `value` read by numpy when it can, else item by item; a failure of the item
/// reading is refused with `unreadable`, the error as its cause. With
/// `numpy_decides`, a numpy that is present but cannot read the value is
/// refused the same way instead of falling back. True when numpy read it.
bool read_floats(const Call &c, const py::handle &value, FloatValues &out,
                 const py::str &unreadable, bool numpy_decides = false);
/// `value` (E, Ntrials, a survival field) as the flat float list the module's
/// `_as_float_list` makes of it, without building that list for numeric
/// arrays, lists and Series. An iterator is refused before anything reads it:
/// it would reach the later checks of the call empty.
FloatValues float_values(const Call &c, const char *name, const py::handle &value);

/// The doubles of a flat float list that a module function returned (one a
/// caller may have replaced), in its order.
FloatValues list_values(const py::handle &floats);

/// The first values that `bad` picks (at most `shown`, at most five), in their
/// order, as a list of floats. `bad` takes a value, or a value and its index.
template <class Bad>
py::list offending(const FloatValues &values, Bad bad, size_t shown = kShown) {
    double found[kShown];
    shown = std::min(shown, kShown);
    size_t count = 0;
    const double *v = values.data();
    const size_t n = values.size();
    {
        // A pure scan of memory held by `values` (the caller's array is
        // referenced by it, so it stays alive while the lock is released).
        py::gil_scoped_release nogil;
        for (size_t i = 0; i < n && count < shown; ++i) {
            bool hit;
            if constexpr (std::is_invocable_v<Bad, double, size_t>)
                hit = bad(v[i], i);
            else
                hit = bad(v[i]);
            if (hit)
                found[count++] = v[i];
        }
    }
    py::list out;
    for (size_t i = 0; i < count; ++i)
        out.append(py::float_(found[i]));
    return out;
}

/// True when `bad` picks some value; one pass that stops at the first.
template <class Bad> bool any_value(const FloatValues &values, Bad bad) {
    return !offending(values, bad, 1).empty();
}

/// True when some value is not NaN: the checks of response values pass a
/// response whose every value is missing.
bool any_present(const FloatValues &values);

/// numpy's printed form of `values` as a float64 array ([-2. -1.]).
py::str array_text(const py::list &values);

} // namespace travex::safety
