#pragma once
// Finite-difference check of an AD Jacobian. The caller supplies one function
// that, from a vector of unknown values, recomputes everything that depends
// on them (cell properties, fluxes, well terms) and returns the residual rows:
//
//   const auto residual = [&](const std::vector<tanglo::ADScalar>& x) {
//     ... set the cells' PRES, SAT, ... from x, recompute properties ...
//     return rows;  // std::vector<tanglo::ADScalar>
//   };
//   kova::test::expectJacobianMatches(residual, {210.0, 0.3, 190.0, 0.6});
//
// The function is called once with unknown i seeded as independent variable
// variables[i] (unit seed) and then, per unknown, twice with constant inputs
// at x -+ h. Every derivative of every row is compared with the central
// difference: |AD - FD| <= absoluteTolerance + relativeTolerance x max(|AD|, |FD|).
// The report names the worst entry (row, unknown, both derivatives), so a
// failure says which term is off. Derivatives with respect to variables that
// are not unknowns of the check are ignored: the function may depend on
// further AD values (coefficients with derivatives of their own). A row
// filter leaves out rows no finite step can check (a row the assembly itself
// marks as not counting, e.g. by a huge row scale); the report counts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova::test {

struct FDJacobianOptions {
  // Step of unknown i: relativeStep x max(stepFloor, |x_i|).
  double relativeStep = 1e-6;
  double stepFloor = 1.0;
  double relativeTolerance = 1e-6;
  double absoluteTolerance = 1e-8;
  // Independent variable of each unknown; empty: unknown i is variable i.
  std::vector<std::uint64_t> variables;
  // Optional names for the report.
  std::vector<std::string> unknownNames;
  std::vector<std::string> rowNames;
  // Rows to compare; empty: all of them.
  std::function<bool(std::size_t row)> checksRow;
  // Multiple of the rounding error of the residual values (machine epsilon x
  // |value| / step) added to the tolerance; 0 ignores rounding.
  double roundingFactor = 8.0;
  // Magnitude of the largest term summed into each row (a row that is a small
  // difference of large terms rounds like the terms); empty: the row values.
  std::vector<double> rowScales;
};

struct FDJacobianReport {
  bool passed = true;
  std::size_t rows = 0;
  std::size_t unknowns = 0;
  std::size_t skippedRows = 0;  // rows the filter left out
  // Worst entry, by error over its tolerance.
  std::size_t worstRow = 0;
  std::size_t worstUnknown = 0;
  double worstAD = 0.0;
  double worstFD = 0.0;
  double worstRatio = 0.0;  // |AD - FD| / tolerance; above 1 fails
  std::string message;
};

namespace detail {
inline std::string nameOr(const std::vector<std::string>& names, std::size_t i, const char* kind) {
  if (i < names.size()) return names[i];
  return std::string(kind) + " " + std::to_string(i);
}
}  // namespace detail

// f: callable (const std::vector<tanglo::ADScalar>&) -> std::vector<tanglo::ADScalar>.
template <class F>
FDJacobianReport checkJacobian(F&& f, const std::vector<double>& x0, const FDJacobianOptions& options = {}) {
  FDJacobianReport report;
  std::vector<std::uint64_t> variables = options.variables;
  if (variables.empty())
    for (std::size_t i = 0; i < x0.size(); ++i) variables.push_back(i);
  report.unknowns = x0.size();
  if (variables.size() != x0.size()) {
    report.passed = false;
    report.message = "one variable per unknown is needed";
    return report;
  }

  std::vector<tanglo::ADScalar> seeded;
  for (std::size_t i = 0; i < x0.size(); ++i) seeded.emplace_back(x0[i], variables[i]);
  const std::vector<tanglo::ADScalar> ad = f(seeded);
  report.rows = ad.size();

  const auto plain = [&f](const std::vector<double>& x) {
    std::vector<tanglo::ADScalar> in(x.begin(), x.end());
    const std::vector<tanglo::ADScalar> out = f(in);
    std::vector<double> values;
    for (const tanglo::ADScalar& r : out) values.push_back(r.value());
    return values;
  };

  std::vector<bool> checked(ad.size(), true);
  if (options.checksRow)
    for (std::size_t r = 0; r < ad.size(); ++r) checked[r] = options.checksRow(r);
  report.skippedRows = static_cast<std::size_t>(std::count(checked.begin(), checked.end(), false));

  bool first = true;
  for (std::size_t i = 0; i < x0.size(); ++i) {
    const double h = options.relativeStep * std::max(options.stepFloor, std::abs(x0[i]));
    std::vector<double> up = x0, down = x0;
    up[i] += h;
    down[i] -= h;
    const std::vector<double> fu = plain(up), fd = plain(down);
    if (fu.size() != ad.size() || fd.size() != ad.size()) {
      report.passed = false;
      report.message = "the residual changed length under a perturbation";
      return report;
    }
    for (std::size_t r = 0; r < ad.size(); ++r) {
      if (!checked[r]) continue;
      const double central = (fu[r] - fd[r]) / (up[i] - down[i]);
      const double derivative = ad[r].derivative(variables[i]);
      // Rounding of the two residual values, magnified by the step, bounds
      // what a central difference can resolve in a row of large entries.
      const double rounding = options.roundingFactor * std::numeric_limits<double>::epsilon() *
                              std::max({std::abs(fu[r]), std::abs(fd[r]), r < options.rowScales.size() ? options.rowScales[r] : 0.0}) /
                              (up[i] - down[i]);
      const double tolerance = options.absoluteTolerance + rounding +
                               options.relativeTolerance * std::max(std::abs(derivative), std::abs(central));
      const double error = std::abs(derivative - central);
      // A NaN on either side is a failure.
      const double ratio = std::isfinite(error) ? error / tolerance : INFINITY;
      if (ratio > report.worstRatio || first) {
        first = false;
        report.worstRatio = ratio;
        report.worstRow = r;
        report.worstUnknown = i;
        report.worstAD = derivative;
        report.worstFD = central;
      }
    }
  }
  report.passed = report.worstRatio <= 1.0;
  std::ostringstream out;
  out.precision(12);
  out << (report.passed ? "largest" : "wrong") << " derivative: d(" << detail::nameOr(options.rowNames, report.worstRow, "row")
      << ")/d(" << detail::nameOr(options.unknownNames, report.worstUnknown, "unknown") << ") AD " << report.worstAD
      << ", central difference " << report.worstFD << " (error / tolerance " << report.worstRatio << ")";
  report.message = out.str();
  return report;
}

template <class F>
void expectJacobianMatches(F&& f, const std::vector<double>& x0, const FDJacobianOptions& options = {}) {
  const FDJacobianReport report = checkJacobian(f, x0, options);
  EXPECT_TRUE(report.passed) << report.message;
}

}  // namespace kova::test
