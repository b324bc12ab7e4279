// Damping of the data part of a regularized history match: the share of the
// data mismatch and of the prior term in the last total objective follows a
// cosine schedule over the gradient evaluations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <vector>

#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"

namespace kova {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr std::int32_t kSchedulePeriod = 50;
constexpr std::int32_t kPeakHolds = 4;

double gaussian(double x, double mean, double sd) {
  return std::exp(-(x - mean) * (x - mean) / (2.0 * sd * sd)) / (sd * std::sqrt(kTwoPi));
}

}  // namespace

void Regularization::recordObjectiveValues(double dataMisfit, double regularization) {
  dataMisfitValue = dataMisfit;
  regularizationValue = regularization;
  totalObjectiveValue = dataMisfit + regularization;
  // The data mismatch per measurement falls towards 1 as the match reaches
  // the noise level; without a measurement count the mismatch itself.
  normalizedObjective = normalizedMisfit(dataMisfit);
}

double Regularization::normalizedMisfit(double dataMisfit) const {
  return measurementCount > 0 ? dataMisfit / measurementCount : dataMisfit;
}

double Regularization::dampingShare(std::int32_t gradientNumber) {
  const std::int32_t k = gradientNumber - dampingPhaseOffset;
  const double u = (1.0 - std::cos(kTwoPi * k / kSchedulePeriod)) / 2.0;
  if (u == 1.0 && dampingHoldCount < kPeakHolds) {
    ++dampingHoldCount;
    ++dampingPhaseOffset;
  } else {
    dampingHoldCount = 0;
  }
  return u;
}

void Regularization::recalculateDamping(std::vector<double>& gradient) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  // The objective evaluation at these controls came just before.
  normalizedObjective = normalizedMisfit(dataMisfitValue);
  std::vector<double> controls;
  if (m_problem != nullptr) m_problem->getControls(controls, false);
  std::size_t n = std::min(controls.size(), gradient.size());
  if (!inversePriorCovariance.empty() && inversePriorCovariance.size() < n * n)
    n = static_cast<std::size_t>(std::sqrt(static_cast<double>(inversePriorCovariance.size())));
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = std::log(controls[i]);

  // g_reg = C_M^-1 2 (x - x_prior).
  std::vector<double> regGradient(n, 0.0);
  if (inversePriorCovariance.size() >= n * n) {
    std::vector<double> r(n);
    for (std::size_t j = 0; j < n; ++j)
      r[j] = 2.0 * (x[j] - (m_problem != nullptr && j < m_problem->priorControls.size() ? m_problem->priorControls[j] : 0.0));
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0.0;
      for (std::size_t j = 0; j < n; ++j) sum += inversePriorCovariance[i * n + j] * r[j];
      regGradient[i] = sum;
    }
  }

  const std::size_t modes = std::min({static_cast<std::size_t>(std::max(modeCount, 0)), modeMeans.size(), modeStds.size()});
  if (!ControlSpaceReduction::instance().multiModalPcaUpdate) {
    // Only a damped run (DAMP) moves the factors. Otherwise the objective
    // stays O_d + O_m throughout: a factor that changed at every gradient
    // would change the function under the optimizer's line search (the
    // values it compares were taken with the previous factor) and would, at
    // the schedule's peak, drop the data from the match altogether.
    if (damping) {
      const double u = dampingShare(s.gradientCount);
      double mixture = 2.0 * static_cast<double>(n);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < modes; ++k) mixture -= gaussian(x[i], modeMeans[k], modeStds[k]);
      const double total = totalObjectiveValue;
      // A perfect match (O_d = 0) or a zero objective leaves nothing to share:
      // the data part stays undamped.
      modalWeight = mixture != 0.0 ? total * u / mixture : 0.0;
      dampingFactor = dataMisfitValue > 0.0 && total > 0.0 ? (1.0 - u) * total / dataMisfitValue : 1.0;
      const double dataShare = total > 0.0 ? 100.0 * dampingFactor * dataMisfitValue / total : 100.0 * (1.0 - u);
      Logger::instance().channel(1) << "\nDamping factor recalculated, obj_weight (data/reg) = "
                                    << static_cast<std::int64_t>(dataShare) << "% - "
                                    << static_cast<std::int64_t>(100.0 * u) << "%\n"
                                    << std::endl;
    }
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k < modes; ++k)
        regGradient[i] +=
            modalWeight * gaussian(x[i], modeMeans[k], modeStds[k]) * (x[i] - modeMeans[k]) / (modeStds[k] * modeStds[k]);
  }

  if (s.outputFlag(OutputFlag::GradReg)) {
    std::ofstream file(s.runBaseName + ".opt.reg_grad.dat", std::ios::trunc);
    if (file) {
      file << std::scientific;
      for (std::size_t i = 0; i < n; ++i) file << gradient[i] << "   " << regGradient[i] << "\n" << std::flush;
    }
  }
  for (std::size_t i = 0; i < n; ++i) gradient[i] = dampingFactor * gradient[i] + regGradient[i];

  if (damping && s.gradientCount != s.maxIterations) {
    std::ofstream file(s.runBaseName + ".opt.damp.dat", std::ios::app);
    if (file)
      file << std::setprecision(8) << s.gradientCount << "   O_m = " << regularizationValue
           << "  O_d = " << dataMisfitValue << "  O(m) = " << totalObjectiveValue << "  damp_F = " << dampingFactor
           << "  O_N(m) = " << normalizedObjective << "\n";
  }
  if (s.outputFlag(OutputFlag::ObjReg)) {
    if (s.gradientCount == 0) std::ofstream(s.runBaseName + ".opt.reg_obj.dat", std::ios::trunc);
    std::ofstream file(s.runBaseName + ".opt.reg_obj.dat", std::ios::app);
    if (file) file << std::setprecision(8) << dataMisfitValue << "    " << regularizationValue << "\n";
  }
}

}  // namespace kova
