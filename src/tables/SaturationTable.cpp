#include "tables/SaturationTable.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "common/Fatal.hpp"
#include "tanglo/ADCombination.hpp"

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
  if (rows == 1) return;  // no step to take (and no division by N - 1 = 0)
  const double span = 1.0 - connate - residual;
  const double step = span / static_cast<double>(rows - 1);
  for (std::size_t i = 1; i < rows; ++i) {
    sat[i] = sat[i - 1] + step;
    const double s = (sat[i] - connate) / span;
    kr1[i] = std::pow(s + 1e-10, exp1);
    kr2[i] = krEndPoint * std::pow(1.0 - s + 1e-10, exp2);
    pc[i] = 0.0;
  }
}

namespace {

// Round-off allowed beyond the bounds and against the monotony of the
// columns: a generated Corey table may end a hair above 1.
constexpr double kSlack = 1e-8;

std::string number(double v) {
  std::ostringstream s;
  s.precision(10);
  s << v;
  return s.str();
}

}  // namespace

std::string SaturationTable::problem(std::string_view keyword, std::size_t& row) const {
  const std::string name(keyword);
  row = 0;
  if (nRows < 2 || sat.size() < static_cast<std::size_t>(nRows) || kr1.size() < static_cast<std::size_t>(nRows) ||
      kr2.size() < static_cast<std::size_t>(nRows))
    return name + " keyword: a saturation table needs at least 2 rows, " + std::to_string(nRows) +
           " given. Exit...\n";
  // The gas-oil table runs over the gas saturation, the water-oil table over
  // the water saturation.
  const bool gas = keyword.substr(0, 4) == "SGOF";
  const std::string phase = gas ? "gas" : "water";
  const std::string oil = gas ? "oil relative permeability to gas (krog" : "oil relative permeability to water (krow";
  const struct {
    const std::vector<double>* values;
    std::string what;
  } columns[] = {{&sat, phase + " saturation (column 1)"},
                 {&kr1, phase + " relative permeability (column 2)"},
                 {&kr2, oil + ", column 3)"}};
  const auto rows = static_cast<std::size_t>(nRows);
  for (std::size_t i = 0; i < rows; ++i) {
    row = i;
    for (const auto& c : columns) {
      const double v = (*c.values)[i];
      if (!(v >= -kSlack && v <= 1.0 + kSlack))
        return name + " keyword: row " + std::to_string(i + 1) + " has the " + c.what + " " + number(v) +
               ", outside [0, 1]. Exit...\n";
    }
    if (i == 0) continue;
    if (!(sat[i] > sat[i - 1]))
      return name + " keyword: saturations must increase from row to row; row " + std::to_string(i + 1) +
             " has " + std::to_string(sat[i]) + " after " + std::to_string(sat[i - 1]) + ". Exit...\n";
    if (kr1[i] < kr1[i - 1] - kSlack)
      return name + " keyword: the " + columns[1].what + " must not fall as the " + phase +
             " saturation rises; row " + std::to_string(i + 1) + " has " + number(kr1[i]) + " after " +
             number(kr1[i - 1]) + ". Exit...\n";
    if (kr2[i] > kr2[i - 1] + kSlack)
      return name + " keyword: the " + columns[2].what + " must not rise as the " + phase +
             " saturation rises; row " + std::to_string(i + 1) + " has " + number(kr2[i]) + " after " +
             number(kr2[i - 1]) + ". Exit...\n";
  }
  row = 0;
  return {};
}

void SaturationTable::checkRows(std::string_view keyword) const {
  std::size_t row = 0;
  const std::string message = problem(keyword, row);
  if (!message.empty()) fatal(message, 1);
}

SaturationTable::Bracket SaturationTable::bracket(double s) const {
  const int last = nRows - 1;
  if (s < sat[0]) return {-1, 0};
  if (s >= sat[static_cast<std::size_t>(last)]) return {-1, last};
  // First row whose saturation is >= s; the interval starts one row before.
  const auto end = sat.begin() + nRows;
  const int p = static_cast<int>(std::lower_bound(sat.begin(), end, s) - sat.begin());
  if (p == 0) return {-1, 0};
  return {p - 1, p - 1};
}

template <Scalar T>
void SaturationTable::evaluate(const std::vector<double>& column, const T& s, Bracket where, T& out) const {
  if (where.interval < 0) {
    out = column[static_cast<std::size_t>(where.row)];
    return;
  }
  const auto b = static_cast<std::size_t>(where.interval);
  out = column[b] + (column[b + 1] - column[b]) * (s - sat[b]) / (sat[b + 1] - sat[b]);
}

void SaturationTable::valueAndSlope(const std::vector<double>& column, double s, Bracket where, double& value,
                                    double& slope) const {
  if (where.interval < 0) {
    value = column[static_cast<std::size_t>(where.row)];
    slope = 0.0;
    return;
  }
  // The operations of the generic form on AD values: the division by the
  // interval is a product with its reciprocal, applied to the value and to
  // the gradient.
  const auto b = static_cast<std::size_t>(where.interval);
  const double r = 1.0 / (sat[b + 1] - sat[b]);
  const double rise = column[b + 1] - column[b];
  value = column[b] + r * (rise * (s - sat[b]));
  slope = rise * r;
}

// Values first: the gradient is the slope times the gradient of s, stored
// without building an expression.
template <>
void SaturationTable::evaluate<tanglo::ADScalar>(const std::vector<double>& column, const tanglo::ADScalar& s,
                                                 Bracket where, tanglo::ADScalar& out) const {
  double v = 0.0, slope = 0.0;
  valueAndSlope(column, s.value(), where, v, slope);
  if (where.interval < 0) {
    out = v;
    return;
  }
  tanglo::ADCombination d;
  d.add(s, slope);
  d.storeTo(out, v);
}

SaturationTable::KrPoint SaturationTable::krWithSlopes(double s) const {
  const Bracket where = bracket(s);
  KrPoint k{};
  valueAndSlope(kr1, s, where, k.kr1, k.slope1);
  valueAndSlope(kr2, s, where, k.kr2, k.slope2);
  return k;
}

template <Scalar T>
void SaturationTable::interpolateKr(const T& s, T& kr1Out, T& kr2Out) const {
  const Bracket where = bracket(value(s));
  evaluate(kr1, s, where, kr1Out);
  evaluate(kr2, s, where, kr2Out);
}

template <Scalar T>
void SaturationTable::interpolatePc(const T& s, T& pcOut) const {
  evaluate(pc, s, bracket(value(s)), pcOut);
}

template void SaturationTable::interpolateKr<double>(const double&, double&, double&) const;
template void SaturationTable::interpolateKr<tanglo::ADScalar>(const tanglo::ADScalar&, tanglo::ADScalar&,
                                                               tanglo::ADScalar&) const;
template void SaturationTable::interpolatePc<double>(const double&, double&) const;
template void SaturationTable::interpolatePc<tanglo::ADScalar>(const tanglo::ADScalar&, tanglo::ADScalar&) const;

}  // namespace kova
