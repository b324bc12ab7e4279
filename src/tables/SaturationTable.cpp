#include "tables/SaturationTable.hpp"

#include <algorithm>
#include <cmath>

namespace kova {

void SaturationTable::resize(int n) {
  nRows = std::max(0, n);
  const auto rows = static_cast<std::size_t>(nRows);
  sat.assign(rows, 0.0);
  kr1.assign(rows, 0.0);
  kr2.assign(rows, 0.0);
  pc.assign(rows, 0.0);
}

void SaturationTable::fromKeywordRows(const std::vector<double>& values) {
  const int rows = static_cast<int>(values.size() / 4);
  resize(rows);
  for (int r = 0; r < rows; ++r) {
    const std::size_t i = static_cast<std::size_t>(r);
    sat[i] = values[4 * i];
    kr1[i] = values[4 * i + 1];
    kr2[i] = values[4 * i + 2];
    pc[i] = values[4 * i + 3];
  }
  for (int r = 0; r < rows; ++r) {
    const std::size_t i = static_cast<std::size_t>(r);
    if (kr1[i] <= 0.0) {
      krEnd = kr2[i];
      connateSat = sat[i];
    }
  }
  for (int r = 0; r < rows; ++r) {
    const std::size_t i = static_cast<std::size_t>(r);
    if (kr2[i] == 0.0) {
      residualSat = 1.0 - sat[i];
      break;
    }
  }
}

void SaturationTable::generateCorey(double exp1, double exp2, double connate, double residual,
                                    double krEndPoint) {
  exponent1 = exp1;
  exponent2 = exp2;
  connateSat = connate;
  residualSat = residual;
  krEnd = krEndPoint;
  // Keep the columns as long as the row count even if they were changed by hand.
  const auto rows = static_cast<std::size_t>(std::max(0, nRows));
  sat.resize(rows, 0.0);
  kr1.resize(rows, 0.0);
  kr2.resize(rows, 0.0);
  pc.resize(rows, 0.0);
  if (rows == 0) return;
  sat[0] = connate;
  kr1[0] = 0.0;
  kr2[0] = krEndPoint;
  pc[0] = 0.0;
  if (rows == 1) return;
  const double span = 1.0 - connate - residual;
  const double step = span / static_cast<double>(rows - 1);
  for (std::size_t i = 1; i < rows; ++i) {
    sat[i] = connate + static_cast<double>(i) * step;
    const double s = (sat[i] - connate) / span;
    kr1[i] = std::pow(s + 1e-10, exp1);
    kr2[i] = krEndPoint * std::pow(1.0 - s + 1e-10, exp2);
    pc[i] = 0.0;
  }
}

}  // namespace kova
