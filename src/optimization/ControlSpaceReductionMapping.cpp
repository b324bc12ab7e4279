// The mapping chain of the control-space reduction: logarithms, PCA
// projection, the PCA gradient filter and group averages (ORDUP, MPE, faults),
// with the backward map and the exact transpose for gradients.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"

namespace kova {

namespace {

// Reached when a chain code matches none of the branches of a mapping, so a new kind needs a
// branch in each of the mapping functions.
[[noreturn]] void unknownMapping() { fatal("Error: no existing type of mapping is defined.\n", 1); }

// out (rows x cols result) = M (rows x inner, column-major) * v (inner x cols).
void multiplyColumnMajor(const std::vector<double>& m, std::size_t rows, std::size_t inner, const double* v,
                         std::size_t cols, double* out) {
  for (std::size_t c = 0; c < cols; ++c) {
    // The result column is cleared before `v` is read, so `out` must not overlap `v` or the
    // matrix.
    double* o = out + c * rows;
    for (std::size_t r = 0; r < rows; ++r) o[r] = 0.0;
    for (std::size_t k = 0; k < inner; ++k) {
      const double vk = v[k + c * inner];
      if (vk == 0.0) continue;
      const double* column = m.data() + k * rows;
      for (std::size_t r = 0; r < rows; ++r) o[r] += column[r] * vk;
    }
  }
}

// multiplyColumnMajor reads through raw pointers without bounds checks, so the mappings call this
// first to stop on a matrix of the wrong size.
void requireMatrix(const std::vector<double>& m, std::size_t size, const char* what) {
  if (m.size() != size)
    fatal(std::string("Error: the PCA ") + what + " holds " + std::to_string(m.size()) + " values, " +
              std::to_string(size) + " expected.\n",
          1);
}


// The inverse of a small dense matrix (column-major, size x size) by
// Gauss-Jordan elimination with partial pivoting.
std::vector<double> invertSmallMatrix(std::vector<double> a, std::size_t size) {
  // Starts as the identity and receives every row operation applied to `a`; once `a` has become
  // the identity, this holds the inverse. For rows (0, 1) and (2, 0) the first column swaps the
  // rows and divides by 2, and the result has rows (0, 0.5) and (1, 0).
  std::vector<double> inverse(size * size, 0.0);
  for (std::size_t i = 0; i < size; ++i) inverse[i + size * i] = 1.0;
  for (std::size_t c = 0; c < size; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < size; ++r)
      if (std::abs(a[r + size * c]) > std::abs(a[pivot + size * c])) pivot = r;
    const double p = a[pivot + size * c];
    // The negated comparison also catches NaN, which a plain test against zero would let through.
    if (!(std::abs(p) > 0.0) || !std::isfinite(p))
      fatal("Error: the corrected PCA basis has linearly dependent components.\n", 1);
    for (std::size_t j = 0; j < size; ++j) {
      std::swap(a[c + size * j], a[pivot + size * j]);
      std::swap(inverse[c + size * j], inverse[pivot + size * j]);
    }
    for (std::size_t j = 0; j < size; ++j) {
      a[c + size * j] /= p;
      inverse[c + size * j] /= p;
    }
    for (std::size_t r = 0; r < size; ++r) {
      if (r == c) continue;
      // Copied first, because the loop below overwrites this very element when j reaches c.
      const double f = a[r + size * c];
      if (f == 0.0) continue;
      for (std::size_t j = 0; j < size; ++j) {
        a[r + size * j] -= f * a[c + size * j];
        inverse[r + size * j] -= f * inverse[c + size * j];
      }
    }
  }
  return inverse;
}

// These three kinds share one mapping through `groups`; they differ in how the groups are built
// and, for faults, in their bounds.
bool isGroupKind(std::int32_t code) {
  return code == ControlSpaceReduction::Ordup || code == ControlSpaceReduction::Mpe ||
         code == ControlSpaceReduction::Faults;
}

}  // namespace

// `in` is taken by value, so callers may pass the same vector as input and output. Values are not
// checked: the logarithm of zero is minus infinity and that of a negative number is NaN.
void ControlSpaceReduction::applyLogScaleParameterization(const std::string& method, std::vector<double> in,
                                                          std::vector<double>& out) {
  out.resize(in.size(), 0.0);
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (method == "forward")
      out[i] = std::log(in[i]);
    else if (method == "backward")
      out[i] = std::exp(in[i]);
    else
      fatal("Error: unknown method " + method + " for function applyLogScaleParameterization is chosen!\n\n", 1);
  }
}

// The length of the vector that mapBackward reads. PCA takes precedence over groups, as in the
// chain; without either, the size is that of the full space, or zero when no problem is set.
std::int32_t ControlSpaceReduction::getReducedSize() const {
  if (pca) return pcaComponents;
  if (multiscale || ordinaryUpscaling || faultGrouping) return static_cast<std::int32_t>(groups.size());
  return m_problem != nullptr ? m_problem->numControlValues : 0;
}

// The chain holds the logarithm, if wanted, followed by at most one reduction. That order means
// averages and projections work on logarithms. mapForward, mapGradient and getReducedBounds walk
// it from the front, mapBackward from the back.
void ControlSpaceReduction::buildMappingChain() {
  chain.clear();
  if (logScale) chain.push_back(LogScale);
  if (pca)
    chain.push_back(Pca);
  else if (pcaGradientFiltering)
    chain.push_back(PcaGradientFilter);
  else if (ordinaryUpscaling)
    chain.push_back(Ordup);
  else if (faultGrouping)
    chain.push_back(Faults);
  else if (multiscale)
    chain.push_back(Mpe);
  if (chain.empty()) reductionActive = false;
}

void ControlSpaceReduction::mapForward(std::vector<double>& x) const {
  for (const std::int32_t code : chain) {
    if (code == LogScale) {
      applyLogScaleParameterization("forward", x, x);
    } else if (code == Pca) {
      const std::size_t n = x.size();
      const auto k = static_cast<std::size_t>(pcaComponents);
      requireMatrix(pcaMean, n, "mean");
      requireMatrix(pcaProjection, k * n, "projection");
      // The mean is removed before projecting and added again in mapBackward.
      for (std::size_t i = 0; i < n; ++i) x[i] -= pcaMean[i];
      std::vector<double> z(k, 0.0);
      multiplyColumnMajor(pcaProjection, k, n, x.data(), 1, z.data());
      x = std::move(z);
    } else if (code == PcaGradientFilter) {
      // The full space is kept.
    } else if (isGroupKind(code)) {
      std::vector<double> z(groups.size(), 0.0);
      for (std::size_t g = 0; g < groups.size(); ++g) {
        // With the logarithm ahead in the chain this average is a geometric mean: 1 and 100 become
        // 0 and 4.605, their average is 2.303, and the backward map returns 10. An empty group
        // stays at zero instead of dividing by zero.
        for (const std::int32_t m : groups[g]) z[g] += x.at(static_cast<std::size_t>(m));
        if (!groups[g].empty()) z[g] /= static_cast<double>(groups[g].size());
      }
      x = std::move(z);
    } else {
      unknownMapping();
    }
  }
}

// Expands `z`, which must hold getReducedSize() values, and stores the result in the problem's
// controls. `y` is the reduced input and `x` the full-space vector that the steps fill.
void ControlSpaceReduction::mapBackward(const double* z) {
  const auto r = static_cast<std::size_t>(getReducedSize());
  const auto n = static_cast<std::size_t>(m_problem->numControlValues);
  std::vector<double> y(z, z + r);
  std::vector<double> x;
  for (auto code = chain.rbegin(); code != chain.rend(); ++code) {
    if (*code == LogScale) {
      // `x` is still empty when the logarithm is the only step, so the input itself is
      // transformed. Otherwise the reduction has already run and filled `x`.
      if (x.empty() && n == r)
        applyLogScaleParameterization("backward", y, x);
      else
        applyLogScaleParameterization("backward", x, x);
    } else if (*code == Pca) {
      requireMatrix(pcaBasis, n * r, "basis");
      requireMatrix(pcaMean, n, "mean");
      x.assign(n, 0.0);
      multiplyColumnMajor(pcaBasis, n, r, y.data(), 1, x.data());
      for (std::size_t i = 0; i < n; ++i) x[i] += pcaMean[i];
    } else if (*code == PcaGradientFilter) {
      requireMatrix(pcaFilter, n * n, "filter");
      requireMatrix(pcaMean, n, "mean");
      for (std::size_t i = 0; i < n; ++i) y[i] -= pcaMean[i];
      x.assign(n, 0.0);
      multiplyColumnMajor(pcaFilter, n, n, y.data(), 1, x.data());
      for (std::size_t i = 0; i < n; ++i) x[i] += pcaMean[i];
    } else if (isGroupKind(*code)) {
      // Begins with the present controls so that values in no group keep what they have; only
      // group members are overwritten.
      m_problem->getControls(x, false);
      // The logarithm step that follows in the reversed chain exponentiates the whole vector, so
      // the untouched values must be logarithms too. An ungrouped 3 goes to 1.099 and comes back
      // as 3.
      if (chain.front() == LogScale) applyLogScaleParameterization("forward", x, x);
      for (std::size_t g = 0; g < groups.size(); ++g)
        for (const std::int32_t m : groups[g]) x.at(static_cast<std::size_t>(m)) = y[g];
    } else {
      unknownMapping();
    }
  }
  // Values are numbered control by control, then value by value, the same numbering that
  // filterFaultTran puts into `groups`.
  std::size_t k = 0;
  for (OptimizationControl& c : m_problem->controls)
    for (double& v : c.values) {
      if (k >= x.size()) return;
      v = x[k++];
    }
}

// Turns the gradient by full-space controls into one by reduced controls, applying the chain rule
// step by step. `g` is used as working space and overwritten; `out` must have room for the reduced
// result.
void ControlSpaceReduction::mapGradient(std::vector<double>& g, double* out) {
  const auto r = static_cast<std::size_t>(getReducedSize());
  // Must come before the chain, because it replaces the transposed basis used by the PCA step.
  if (multiModalPcaUpdate) correctPcaMultiModal();
  const OptimizationSettings& s = OptimizationSettings::instance();
  std::vector<double> t;
  for (const std::int32_t code : chain) {
    if (code == LogScale) {
      std::vector<double> u;
      m_problem->getControls(u, false);
      // By the chain rule, the derivative by ln x is x times the derivative by x: a gradient of 3
      // at a control value of 2 becomes 6.
      for (std::size_t i = 0; i < u.size() && i < g.size(); ++i) g[i] *= u[i];
    } else if (code == Pca) {
      requireMatrix(pcaBasisTransposed, r * g.size(), "transposed basis");
      t.assign(r, 0.0);
      multiplyColumnMajor(pcaBasisTransposed, r, g.size(), g.data(), 1, t.data());
      if (pcaObjectiveRegularization) {
        std::vector<double> z;
        m_problem->getControls(z, true);
        // Adds the derivative of weight times the sum of squared components.
        for (std::size_t i = 0; i < r && i < z.size(); ++i) t[i] += pcaRegularizationWeight * 2.0 * z[i];
      }
      if (s.outputFlag(OutputFlag::Pca)) writeGradient(t, "PCA");
    } else if (code == PcaGradientFilter) {
      requireMatrix(pcaFilter, g.size() * g.size(), "filter");
      t.assign(r, 0.0);
      multiplyColumnMajor(pcaFilter, g.size(), g.size(), g.data(), 1, t.data());
    } else if (isGroupKind(code)) {
      t.assign(r, 0.0);
      // A sum, not an average: the backward map copies one group value to each member, so its
      // transpose adds their derivatives. Members with gradients 1, 2 and 3 give 6, where
      // mapForward would average values 1, 2 and 3 to 2.
      for (std::size_t k = 0; k < groups.size() && k < r; ++k)
        for (const std::int32_t m : groups[k]) t[k] += g.at(static_cast<std::size_t>(m));
      if (s.outputFlag(OutputFlag::GradMpe)) writeGradient(t, "mpe");
    } else {
      unknownMapping();
    }
  }
  // `t` stays empty when the logarithm is the only step; the scaled `g` is then already the
  // result.
  if (!t.empty()) g = std::move(t);
  std::copy(g.begin(), g.end(), out);
}

// Fills one lower and one upper bound per reduced control and stops the run unless each lower
// bound is strictly below its upper one. Equal bounds fail too, so a control that no branch sets,
// left at 0 and 0, is rejected.
void ControlSpaceReduction::getReducedBounds(std::vector<double>& lower, std::vector<double>& upper) const {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const auto r = static_cast<std::size_t>(getReducedSize());
  lower.assign(r, 0.0);
  upper.assign(r, 0.0);
  const auto first = [](const std::vector<double>& list) { return list.empty() ? 0.0 : list.front(); };
  // Bounds of single controls carry over only if the full space is kept. With PCA or groups after
  // the logarithm, the later step sets the bounds and handles the logarithm itself where needed.
  const bool logAlone = chain.size() == 1 || (chain.size() == 2 && chain[1] == PcaGradientFilter);
  for (const std::int32_t code : chain) {
    if (code == LogScale) {
      if (!logAlone) continue;
      for (std::size_t j = 0; j < r; ++j) {
        const OptimizationControl& c = m_problem->controls.at(j);
        upper[j] = std::log(first(c.upperBounds));
        const double low = first(c.lowerBounds);
        // A lower bound of zero or less has no finite logarithm, so the negated default upper
        // bound stands in for it.
        lower[j] = low > 0.0 ? std::log(low) : -s.defaultUpperBound;
      }
    } else if (code == Pca) {
      for (std::size_t j = 0; j < r; ++j) {
        lower[j] = pcaLowerBound;
        upper[j] = pcaUpperBound;
      }
    } else if (code == PcaGradientFilter) {
      // The bounds of the full space (set by the logarithm or the controls).
    } else if (code == Ordup || code == Mpe) {
      for (std::size_t g = 0; g < groups.size() && g < r; ++g) {
        // The range of a group is the intersection of its members' ranges, each taken relative to
        // the member's base value. A base of 100 with bounds 10..1000 gives 0.1..10, a base of 50
        // with 20..200 gives 0.4..4, and the group gets 0.4..4.
        double low = -HUGE_VAL;
        double high = HUGE_VAL;
        for (const std::int32_t m : groups[g]) {
          const OptimizationControl& c = m_problem->controls.at(static_cast<std::size_t>(m));
          const double base = m_problem->controlBaseValue(m);
          low = std::max(low, first(c.lowerBounds) / base);
          high = std::min(high, first(c.upperBounds) / base);
        }
        // Applied before the logarithm, so a positive minimum keeps the lower bound finite there
        // even if a member's own bound is zero.
        low = std::max(low, s.minimumLowerBound);
        if (logScale) {
          low = std::log(low);
          high = std::log(high);
        }
        lower[g] = low;
        upper[g] = high;
      }
    } else if (code == Faults) {
      for (std::size_t j = 0; j < r; ++j) {
        // Faults get a fixed range that ignores the bounds of their members; in logarithms it is
        // about -13.8 to 13.8.
        lower[j] = logScale ? std::log(1e-6) : 1e-6;
        upper[j] = logScale ? std::log(1e6) : 1e6;
      }
    } else {
      unknownMapping();
    }
  }
  for (std::size_t j = 0; j < r; ++j)
    // A NaN bound is as inconsistent as crossed bounds.
    if (!(lower[j] < upper[j]))
      fatal("\nError: new control #" + std::to_string(j) + " has bounds inconsistency!\n\n", 1);
}

// Replaces all of newControlNames, including names that filterFaultTran put there. If the space
// keeps its size, each value takes the prefixed name of its own control; otherwise the names are
// numbered, such as "TRAN:3" after the prefix.
void ControlSpaceReduction::setControlNames(const std::string& prefix) {
  const std::int32_t r = getReducedSize();
  const std::int32_t n = m_problem->numControlValues;
  newControlNames.assign(static_cast<std::size_t>(std::max(r, 0)), std::string());
  const bool perm = OptimizationSettings::instance().controlKind == kControlPERM;
  // Value i belongs to the control record that holds it (a record may hold
  // one value per control step).
  std::vector<const std::string*> owner;
  for (const OptimizationControl& c : m_problem->controls)
    for (std::size_t k = 0; k < c.values.size(); ++k) owner.push_back(&c.name);
  for (std::int32_t i = 0; i < r; ++i) {
    std::string& name = newControlNames[static_cast<std::size_t>(i)];
    if (r == n && static_cast<std::size_t>(i) < owner.size())
      name = prefix + *owner[static_cast<std::size_t>(i)];
    else
      name = prefix + (perm ? "PERM" : "TRAN") + ":" + std::to_string(i);
  }
}

// Adjusts the PCA basis and mean to the MULTI_MODAL term by repeated damped steps, until the point
// rebuilt from the reduced controls stops moving. It then derives the transposed basis and the
// projection again, so that all mappings agree with the corrected basis.
void ControlSpaceReduction::correctPcaMultiModal() {
  // The uncorrected basis is saved on the first call, and every call starts from it. Without this,
  // corrections from successive gradient evaluations would pile up.
  if (pcaBasisOriginal.empty()) {
    pcaBasisOriginal = pcaBasis;
    pcaMeanOriginal = pcaMean;
  }
  std::vector<double> u;
  m_problem->getControls(u, false);
  // Done regardless of logScale, so the mode means and deviations below are compared with
  // logarithms.
  applyLogScaleParameterization("forward", u, u);
  std::vector<double> z;
  m_problem->getControls(z, true);
  pcaBasis = pcaBasisOriginal;
  pcaMean = pcaMeanOriginal;
  const std::size_t n = u.size();
  const auto k = static_cast<std::size_t>(getReducedSize());
  requireMatrix(pcaBasis, n * k, "basis");
  requireMatrix(pcaMean, n, "mean");

  const Regularization& prior = Regularization::instance();
  const auto modes = static_cast<std::size_t>(std::max(prior.modeCount, 0));
  if (prior.modeMeans.size() < modes || prior.modeStds.size() < modes)
    fatal("Error: the MULTI_MODAL term has fewer means or deviations than its " + std::to_string(modes) + " modes.\n",
          1);
  const double alpha = prior.multiModalWeight;
  const double root = std::sqrt(2.0 * std::acos(-1.0));
  LogChannel& log = Logger::instance().channel(1);

  std::vector<double> first(n), second(n), weight(n), scale(n), reconstructed(n), misfit(n), previous(n, 0.0);
  std::vector<bool> active(n);
  double norm = 0.0;
  std::int32_t it = 0;
  // The correction normally settles in a few steps; the cap keeps a prior
  // that cannot be met from running forever.
  constexpr std::int32_t kMaxSteps = 1000;
  for (it = 1; it <= kMaxSteps; ++it) {
    for (std::size_t i = 0; i < n; ++i) {
      first[i] = 0.0;
      second[i] = 0.0;
      for (std::size_t m = 0; m < modes; ++m) {
        const double d = u[i] - prior.modeMeans[m];
        const double sigma = prior.modeStds[m];
        // The term is a plain sum of normal densities, one per mode. `first` collects the negated
        // first derivative of that sum and `second` the negated second derivative. With one mode,
        // sigma = 1 and d = 1, they are 0.242 and 0. A deviation of zero would divide by zero.
        const double e = std::exp(-d * d / (2.0 * sigma * sigma));
        first[i] += e * d / (sigma * sigma * sigma * root);
        second[i] += e * (sigma * sigma - d * d) / (std::pow(sigma, 5) * root);
      }
    }
    // Each trial of the loop below scales the basis and mean in place, so a retry needs the values
    // from the start of this step.
    const std::vector<double> savedBasis = pcaBasis;
    const std::vector<double> savedMean = pcaMean;
    std::fill(active.begin(), active.end(), true);
    std::fill(weight.begin(), weight.end(), multiModalStep);
    std::size_t changed = n;
    while (true) {
      // The curvature damps the step. Where `second` is zero, the scale is simply the weight.
      for (std::size_t i = 0; i < n; ++i) scale[i] = weight[i] / (alpha * 0.5 * second[i] + 1.0);
      // D F and u + D (mean - u - alpha s / 2), D diagonal.
      for (std::size_t c = 0; c < k; ++c)
        for (std::size_t i = 0; i < n; ++i) pcaBasis[i + n * c] *= scale[i];
      for (std::size_t i = 0; i < n; ++i) pcaMean[i] = u[i] + scale[i] * (pcaMean[i] - u[i] - alpha * 0.5 * first[i]);
      multiplyColumnMajor(pcaBasis, n, k, z.data(), 1, reconstructed.data());
      norm = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        reconstructed[i] += pcaMean[i];
        misfit[i] = (u[i] - reconstructed[i]) * (u[i] - reconstructed[i]);
        norm += misfit[i];
      }
      // The first step has no earlier misfit to compare with and is accepted as it is. Later steps
      // leave only after a pass that halved nothing; since the basis has been restored by then, it
      // is rebuilt once more with the final weights.
      if (it == 1 || changed == 0) break;
      changed = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (!active[i]) continue;
        // Expanding the formulas shows that the rebuilt value is u[i] plus scale[i] times a term
        // that does not depend on the weight. Halving a weight therefore quarters that misfit and
        // touches no other value, so a value that no longer exceeds its previous misfit can be
        // frozen for the rest of the step.
        if (misfit[i] <= previous[i]) {
          active[i] = false;
        } else {
          ++changed;
          weight[i] *= 0.5;
        }
      }
      pcaBasis = savedBasis;
      pcaMean = savedMean;
      log << " chk_norm = " << norm << ", non_zero_counter = " << changed << "\n";
    }
    // The next step starts from the rebuilt point, so `norm` measures the squared distance moved
    // in one step.
    u = reconstructed;
    previous = misfit;
    log << "PCA corrected by MULTI_MODAL: norm = " << norm << " (in " << it << " steps)\n";
    if (norm < multiModalTolerance) break;
  }
  // `it` passes the cap only if the loop ran out without meeting the tolerance; the log line below
  // limits the count for the same case.
  if (it > kMaxSteps)
    Logger::instance().channel(0) << "Warning: the MULTI_MODAL correction of the PCA basis stopped after " << kMaxSteps
                                  << " steps with norm " << norm << "\n";
  log << "PCA corrected by MULTI_MODAL: norm = " << norm << " (in " << std::min(it, kMaxSteps) << " steps)\n";

  // G = F^T and A = (F^T F)^-1 F^T of the corrected basis.
  pcaBasisTransposed.assign(k * n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < k; ++c) pcaBasisTransposed[c + k * i] = pcaBasis[i + n * c];
  // Only this small matrix of components by components is inverted, not one of full-space size.
  // Linearly dependent components stop the run inside invertSmallMatrix.
  std::vector<double> gram(k * k, 0.0);
  multiplyColumnMajor(pcaBasisTransposed, k, n, pcaBasis.data(), k, gram.data());
  const std::vector<double> inverse = invertSmallMatrix(gram, k);
  // With this projection mapForward gives the least-squares components of a point, and projecting
  // a vector built from the basis returns its components, up to rounding.
  pcaProjection.assign(k * n, 0.0);
  multiplyColumnMajor(inverse, k, k, pcaBasisTransposed.data(), n, pcaProjection.data());
}

}  // namespace kova
