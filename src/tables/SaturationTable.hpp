#pragma once
// Two-phase relative permeability and capillary pressure table, as functions
// of the saturation of the pair's first phase (gas-oil: gas; water-oil:
// water). Filled from SGOF/SWOF rows or generated from Corey curves.
#include <cstdint>
#include <vector>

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
  //   S_i = connate + i (1 - connate - residual) / (N - 1),
  //   S* = (S_i - connate) / (1 - connate - residual),
  //   kr1 = (S* + 1e-10)^exponent1 (row 0 exactly 0),
  //   kr2 = krEnd (1 - S* + 1e-10)^exponent2 (row 0 exactly krEnd), pc = 0.
  // The five arguments are kept as the table's Corey settings.
  void generateCorey(double exponent1, double exponent2, double connate, double residual,
                     double krEnd);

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
};

}  // namespace kova
