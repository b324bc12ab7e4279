#pragma once
// Built-in component library of the equation-of-state data: 29 components
// looked up by exact, case-sensitive name, a 29 x 29 table of binary
// interaction coefficients indexed by library position (row = first
// component) and the 68-row saturated-water table.
//
// Each entry says which of its thermal values the library has no source for
// (those fields hold 0, the value the equation-of-state data loads) and
// whether it is the library's own stand-in rather than the record of one pure
// substance. Code that needs a thermal value a deck did not give reads it
// through requireLibraryValue, which ends the run with a message naming the
// component, the property and the keyword that gives it instead of computing
// with 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kova {

// The library's thermal properties, each named after the deck keyword that
// gives it.
enum class LibraryProperty : std::uint8_t {
  EnthA, EnthB, EnthC, EnthD, EnthE, EnthF,
  Hvr, Ev,
  Cpg1, Cpg2, Cpg3, Cpg4,
  Cpl1, Cpl2, Cpl3, Cpl4,
  Hvapr, Tb, Tm, Hform, Gform,
};
inline constexpr std::size_t kLibraryPropertyCount = 21;

// Bit of a property in LibraryComponent::unavailable.
constexpr std::uint32_t libraryPropertyBit(LibraryProperty p) {
  return std::uint32_t{1} << static_cast<unsigned>(p);
}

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
  double hvapr;  // heat of vaporization at the normal boiling point, J/mol
  double tb;     // K
  double tm;
  double hform, gform;
  std::int32_t compId;
  // A pseudo-component, single-carbon-number group or lumped group whose
  // values the library made up from its constituents or from a neighbouring
  // n-alkane.
  bool standIn;
  // Properties (libraryPropertyBit) the library has no value for.
  std::uint32_t unavailable;
};

inline constexpr std::size_t kLibrarySize = 29;
inline constexpr std::size_t kSteamTableRows = 68;

const std::array<LibraryComponent, kLibrarySize>& componentLibrary();
// Library position of a name, -1 when absent.
int componentLibraryIndex(std::string_view name);
// Interaction coefficient of library positions (i, j).
double libraryBic(std::size_t i, std::size_t j);
// Deck keyword of a property ("CPL1", "HVAPR", ...) and its description.
std::string_view libraryPropertyKeyword(LibraryProperty p);
std::string_view libraryPropertyDescription(LibraryProperty p);
// Whether the library has a value of p for the entry at library position index.
bool libraryHasValue(std::size_t index, LibraryProperty p);
// Stored value of p for the entry at library position index, in the units the
// equation-of-state data holds after loading the library (enthC to enthF
// scaled); 0 where the library has no value.
double libraryValue(std::size_t index, LibraryProperty p);
// Value of p for the library component of that name, as libraryValue. A name not in the library, or a value the library has no source
// for, ends the run with status 1 and a message naming the component, the
// property and the keyword that gives it.
double requireLibraryValue(std::string_view name, LibraryProperty p);
// Row r of the saturated-water table: T (K), psat (bar), vapour and liquid
// molar densities (mol/L), vapour and liquid enthalpies (J/mol).
const std::array<double, 6>& steamTableRow(std::size_t r);

}  // namespace kova
