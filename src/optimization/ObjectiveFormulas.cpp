// Objectives that are computed from other values: custom objectives (a
// formula over the per-step net present value, evaluated with derivatives by
// FormulaParser) and the combination of several objectives by a decision
// maker (OPTMCDM), whose derivatives with respect to the combined objectives
// (the articulations) carry their gradients into the combination's.
#include <cstddef>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/FormulaParser.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

namespace {

using tanglo::ADScalar;

// The variables every step of a custom objective defines, in the order they are defined.
constexpr const char* kStepVariables[] = {"DNPV", "NPV", "MAX_NPV", "OBJ", "DT", "T", "MAX_NPV_UPD", "T_UPD"};

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// ---- Custom objectives ---------------------------------------------------------------------

std::string Objectives::customFormula(const CustomObjective& f) {
  const std::size_t blank = f.name.find(' ');
  std::string formula = blank == std::string::npos ? std::string() : f.name.substr(blank + 1);
  replaceAll(formula, "MAX(NPV)", "MAX_NPV");
  replaceAll(formula, "MAX(NPV+DNPV)", "MAX_NPV_UPD");
  replaceAll(formula, "MAX(DNPV+NPV)", "MAX_NPV_UPD");
  replaceAll(formula, "MINIMIZE(", "(");
  replaceAll(formula, "MAXIMIZE(", "(");
  return formula;
}

void Objectives::checkCustomFormula(const CustomObjective& f) const {
  // Which errors a formula raises depends on its text and the names it may
  // use, not on their values: one parse with stand-ins finds them all.
  FormulaParser parser;
  for (const char* name : kStepVariables) parser.defineVariable(name, ADScalar(1.0));
  const std::string formula = customFormula(f);
  if (parser.parse(formula)) return;
  std::cout << "\n";
  fatal("Error: the formula \"" + formula + "\" of the custom objective cannot be evaluated: " +
            parser.lastError.message + " (col " + std::to_string(parser.lastError.column) + ")\n",
        1);
}

double Objectives::evalCustomObjective(std::int32_t t, CustomObjective& f, const std::vector<double>& weights,
                                       const std::vector<double>& discounts) {
  const OptimizationProblem& p = *problem;
  const std::size_t k = static_cast<std::size_t>(t);
  FormulaParser parser;
  const double v = evalNpvOrLeastSquares(t, f.kind, weights, discounts);
  const ADScalar dnpv(v, static_cast<std::uint64_t>(t));
  parser.defineVariable("DNPV", dnpv);
  parser.defineVariable("DT", ADScalar(p.timeStepWeights[k + 1]));
  parser.defineVariable("T", ADScalar(p.stateTimes[k]));
  parser.defineVariable("NPV", f.runningNpv);
  parser.defineVariable("MAX_NPV", f.runningMaxNpv);
  parser.defineVariable("OBJ", f.customValue);
  f.runningNpv += dnpv;
  smoothExtremum(false, f.runningMaxNpv, f.runningNpv);
  parser.defineVariable("MAX_NPV_UPD", f.runningMaxNpv);
  parser.defineVariable("T_UPD", ADScalar(p.stateTimes[k + 1]));
  const std::string formula = customFormula(f);
  // The formula was checked at set-up; an error here is a fault of the build.
  if (!parser.parse(formula)) {
    std::cout << "\n";
    fatal("Error: the formula \"" + formula + "\" of the custom objective failed at time step " + std::to_string(t) +
              ": " + parser.lastError.message + "\n",
          1);
  }
  f.customValue += parser.answer;
  f.value = f.customValue.value();
  return v;
}

// ---- Decision makers -------------------------------------------------------------------------

std::size_t Objectives::numCombinedObjectives() const {
  const std::size_t declared = static_cast<std::size_t>(numObjectives - numSlackVariables);
  return declared > 0 ? declared - 1 : 0;
}

void Objectives::evalMultiobjective(std::vector<double>& values) {
  OptimizationSettings& s = OptimizationSettings::instance();
  auto& combined = static_cast<Multiobjective&>(*objectives.front());
  const std::size_t m = numCombinedObjectives();
  const auto objective = [&](std::size_t i) -> const Objective& {
    return static_cast<const Objective&>(*objectives[i]);
  };
  std::vector<ADScalar> v(m + 1);
  for (std::size_t i = 1; i <= m; ++i) v[i] = ADScalar(values[i], static_cast<std::uint64_t>(i));
  // +1 when objective i has the combination's sense, else -1.
  const auto senseFactor = [&](std::size_t i) { return objective(i).minimize == combined.minimize ? 1.0 : -1.0; };
  std::vector<double>& P = s.decisionMakerParameters;
  ADScalar F;
  switch (s.decisionMaker) {
    case kSoftMinMax: {
      if (P.empty()) P.push_back(1e-10);
      // A smooth minimum of what is maximized, a smooth maximum of what is minimized.
      for (std::size_t i = 1; i <= m; ++i) {
        const ADScalar x = senseFactor(i) * v[i];
        smoothExtremum(!combined.minimize, F, x);
      }
      break;
    }
    case kSqProd:
    case kPMetric:
    case kInfMetric: {
      // References z_i (at the far end of each objective's sense by
      // default), weights w_i (1), then the exponent or augmentation (1).
      for (std::size_t i = P.size() + 1; i <= m; ++i) P.push_back(objective(i).minimize ? -1e30 : 1e30);
      if (P.size() < 2 * m + 1) P.resize(2 * m + 1, 1.0);
      const double last = P.back();
      F = s.decisionMaker == kSqProd ? 1.0 : 0.0;
      ADScalar D(0.0);
      for (std::size_t i = 1; i <= m; ++i) {
        const double w = P[m + i - 1];
        if (w == 0.0) continue;
        const double sign = objective(i).minimize ? -1.0 : 1.0;
        const ADScalar d = (sign * w) * (P[i - 1] - v[i]);
        ADScalar term = d;
        if (s.decisionMaker != kInfMetric && last != 1.0) term = pow(d, last);
        if (s.decisionMaker == kSqProd) {
          F *= term;
        } else if (s.decisionMaker == kPMetric) {
          F += term;
        } else {
          smoothExtremum(false, F, d);
          D += d;
        }
      }
      if (s.decisionMaker == kInfMetric) F += last * D;
      break;
    }
    case kWeightSum: {
      if (P.size() < m) P.assign(m, 1.0 / static_cast<double>(m));
      F = 0.0;
      for (std::size_t i = 1; i <= m; ++i) F += (P[i - 1] * senseFactor(i)) * v[i];
      break;
    }
    default: fatal("Undefined Decision Maker: " + std::to_string(s.decisionMaker) + "\n", 1);
  }
  combined.adValue = F;
  combined.value = F.value();
  values[0] = F.value();

  std::ostringstream report;
  report << std::setprecision(6) << "\n" << std::string(51, '=') << "\n";
  report << "Multiobjective: " << std::scientific << F.value() << "\n";
  for (std::size_t i = 1; i <= m; ++i)
    report << "Objective #" << i << ": " << std::scientific << std::setw(14) << values[i]
           << ", Articulation: " << std::defaultfloat << std::setw(5) << F.derivative(i) << "\n";
  report << std::string(51, '=') << "\n\n";
  Logger::instance().channel(1) << report.str();
}

}  // namespace kova
