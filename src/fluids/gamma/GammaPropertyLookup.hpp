#pragma once
// Phase densities and mobilities of one vertex's tie-line table at a cell's
// pressure and one temperature node, read from the table's property samples.
//
// Every tabulated tie-line (grid node or band level) holds 4S samples of the
// gas fraction: S on the oil-side extension from the entry's lower limit up
// to 0, 2S across the two-phase segment from 0 to 1, S on the gas-side
// extension from 1 up to the entry's upper limit, each with np densities and
// np mobilities. Two-phase densities are the entry's densities at sample S;
// two-phase mobilities are interpolated in nu over the 2S interior samples;
// on an extension the position h in [0, 1] is mapped onto the entry's own
// limits and interpolated over that side's S samples.
//
// In pressure the same four regions as the tie-line interpolation: at or
// above the critical pressure the critical row alone; inside the band below
// it between two band levels; between the band row and the bottom of the
// band; elsewhere between grid rows with the caller's weight. A band that
// failed to build answers false.
//
// One template serves values (double) and derivatives (ADScalar): the
// brackets are chosen on values, table data are constants.
#include <cstdint>
#include <span>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

class TieLineTable;

// What a lookup reads.
enum class GammaProperty { Density, Mobility };

// Where along the tie-line: the two-phase segment (nu) or an extension (h,
// gas side or oil side).
struct GammaFractionPlace {
  bool twoPhase = true;
  bool gasSide = false;
};

// The tabulation's settings the lookups read.
struct GammaPropertyGrid {
  std::vector<double> pressures;      // uniform grid
  std::int32_t samples = 0;           // S
  std::int32_t levels = 0;            // L
  double bandWidth = 0.0;             // SHIFT_P
  std::vector<double> bandFractions;  // f(0) .. f(L-1)
};

// np values of a property of the table at temperature node t (pressure row
// `row` of p, weight wP there) at the fraction (nu on the two-phase segment,
// h on an extension). Density on the two-phase segment ignores the fraction.
// False, out untouched, when p lies in a band of t that failed to build.
template <class S>
bool lookupTieLineProperty(const GammaPropertyGrid& grid, TieLineTable& table, GammaProperty property,
                           GammaFractionPlace place, const S& p, std::int32_t t, std::int32_t row, const S& wP,
                           const S& fraction, std::span<S> out);

// Sample interval of x on a uniform run of n + 1 samples from s0 with step
// ds: floor((x - s0) / ds) limited to [0, n - 1]; 0 when n <= 1. A value
// outside the run logs "Regular search failure " at level 3.
std::int32_t sampleInterval(double x, double s0, double s1, double last, std::int32_t n);

}  // namespace kova
