// The rule groups of the random-effect check, one per model family; each runs on
// one checked copy of an entry and raises SafetyError at its first refusal.
#pragma once
#include "safety.hpp"

namespace travex::safety {

/// clinear: the optional (low, high) bound of the slope.
void check_clinear_range(const Call &c, const py::dict &entry);
/// z: the design matrix and its optional Cmatrix, precision and constraints.
void check_z_model(const Call &c, const py::dict &entry);
/// seasonal: the period, an integer of at least 2.
void check_season_length(const Call &c, const py::dict &entry);
/// ar: the order, an integer from 1 to 10.
void check_ar_order(const Call &c, const py::dict &entry);
/// generic0/1/2: a square Cmatrix.
void check_generic_cmatrix(const Call &c, const py::dict &entry);
/// The entry's "hyper" for `model` (one of the accepted names), replaced by a
/// checked positional list of new dicts; a None "hyper" is left alone.
void check_random_hyper(const Call &c, py::dict &entry, const std::string &model);

} // namespace travex::safety
