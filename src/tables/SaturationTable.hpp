#pragma once
// Two-phase relative permeability and capillary pressure table, as functions
// of the saturation of the pair's first phase (gas-oil: gas; water-oil:
// water). Filled from SGOF/SWOF rows or generated from Corey curves, and
// evaluated by linear interpolation on values or on AD values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tanglo/Scalar.hpp"

namespace kova {

class SaturationTable {
 public:
  SaturationTable() = default;

  // Sets the row count to n (negative counts as 0) and makes each of the four
  // columns n zeros.
  void resize(int n);
  // Rows of four values (sat, kr1, kr2, pc) from one keyword record; a
  // trailing incomplete group is ignored. The end points come from the rows:
  // the last row with kr1 <= 0 gives krEnd (its kr2) and connateSat (its sat);
  // the first row with kr2 == 0 gives residualSat = 1 - its sat. Values not
  // found keep their earlier setting.
  void fromKeywordRows(const std::vector<double>& values);
  // Corey curves over the rows set by resize (N >= 1):
  //   S_0 = connate, S_i = S_(i-1) + (1 - connate - residual) / (N - 1)
  //   (the step accumulates row by row),
  //   S* = (S_i - connate) / (1 - connate - residual),
  //   kr1 = (S* + 1e-10)^exponent1 (row 0 exactly 0),
  //   kr2 = krEnd (1 - S* + 1e-10)^exponent2 (row 0 exactly krEnd), pc = 0.
  // With one row only row 0 is written. The five arguments are kept as the
  // table's Corey settings.
  void generateCorey(double exponent1, double exponent2, double connate, double residual,
                     double krEnd);
  // Refuses a table that interpolation cannot use or that no rock has: fewer
  // than 2 rows, saturations that do not increase strictly from row to row,
  // a saturation or relative permeability outside [0, 1], a first-phase
  // relative permeability that falls or an oil relative permeability that
  // rises with the first phase's saturation (round-off of 1e-8 allowed). The
  // capillary pressure is not bounded. The message names the keyword that
  // filled the table (a gas-oil table's keyword starts with "SGOF"), the row
  // and the value; the run ends with status 1.
  void checkRows(std::string_view keyword) const;
  // The message checkRows ends the run with, empty when the table is sound;
  // row is the 0-based row it names (0 when it names none).
  std::string problem(std::string_view keyword, std::size_t& row) const;

  // Both relative permeabilities at saturation s: linear between the two rows
  // around s, row 0's values at or below the first saturation, the last row's
  // at or above the last (constants there: no derivative). The outputs must
  // not be s itself. Needs at least one row.
  template <Scalar T>
  void interpolateKr(const T& s, T& kr1Out, T& kr2Out) const;
  // The capillary pressure at s, by the same rule.
  template <Scalar T>
  void interpolatePc(const T& s, T& pcOut) const;

  void interpolate(double s, double& kr1Out, double& kr2Out) const { interpolateKr(s, kr1Out, kr2Out); }
  void interpolateAD(const tanglo::ADScalar& s, tanglo::ADScalar& kr1Out, tanglo::ADScalar& kr2Out) const {
    interpolateKr(s, kr1Out, kr2Out);
  }
  void interpolatePcAD(const tanglo::ADScalar& s, tanglo::ADScalar& pcOut) const { interpolatePc(s, pcOut); }

  // Both relative permeabilities at s with their slopes d/ds, on doubles:
  // the values the AD form gives (bit for bit) and the slopes it multiplies
  // the gradient of s by (0 outside the table).
  struct KrPoint {
    double kr1, kr2, slope1, slope2;
  };
  KrPoint krWithSlopes(double s) const;

  double krEnd = 0.0;        // kr2 at the connate saturation of the first phase
  double residualSat = 0.0;  // residual saturation of the second phase
  double connateSat = 0.0;   // connate (lowest) saturation of the first phase
  double exponent1 = 0.0;    // Corey exponent of the first phase
  double exponent2 = 0.0;    // Corey exponent of the second phase
  std::vector<double> kr2;
  std::vector<double> kr1;
  std::vector<double> sat;
  std::vector<double> pc;
  std::int32_t nRows = 0;

 private:
  // Where s falls: interval b (rows b and b + 1) for interpolation, or
  // interval -1 and the row whose value is taken as it stands.
  struct Bracket {
    int interval;
    int row;
  };
  Bracket bracket(double s) const;
  // The AD form's value of a column at s and its slope there (0 outside).
  void valueAndSlope(const std::vector<double>& column, double s, Bracket where, double& value,
                     double& slope) const;
  template <Scalar T>
  void evaluate(const std::vector<double>& column, const T& s, Bracket where, T& out) const;
};

}  // namespace kova
