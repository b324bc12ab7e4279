#pragma once
// Built-in component library of the equation-of-state data: 29 components
// looked up by exact, case-sensitive name, a 29 x 29 table of binary
// interaction coefficients indexed by library position (row = first
// component) and the 68-row saturated-water table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kova {

struct LibraryComponent {
  const char* name;
  double tc;  // K
  double pc;  // bar
  double acentric;
  double mw;
  double vc;  // m3/kmol
  double vo;
  // Ideal-gas enthalpy coefficients; enthC..enthF stored unscaled (the load
  // multiplies them by 1e-3, 1e-6, 1e-10, 1e-14).
  double enthA, enthB, enthC, enthD, enthE, enthF;
  double hvr;  // heat of vaporization: hvr * (tc - T)^ev, J/mol
  double ev;
  double cpg1, cpg2, cpg3, cpg4;  // ideal-gas cp = cpg1 + cpg2 T + ..., J/(mol K)
  double cpl1, cpl2, cpl3, cpl4;
  double hvapr;
  double tb;  // K
  double tm;
  double hform, gform;
  std::int32_t compId;
};

inline constexpr std::size_t kLibrarySize = 29;
inline constexpr std::size_t kSteamTableRows = 68;

const std::array<LibraryComponent, kLibrarySize>& componentLibrary();
// Library position of a name, -1 when absent.
int componentLibraryIndex(std::string_view name);
// Interaction coefficient of library positions (i, j).
double libraryBic(std::size_t i, std::size_t j);
// Row r of the saturated-water table: T (K), psat (bar), vapour and liquid
// molar densities (mol/L), vapour and liquid enthalpies (J/mol).
const std::array<double, 6>& steamTableRow(std::size_t r);

}  // namespace kova
