// Noise model of synthetic history: normal deviates, the standard deviation
// of a datum, the saturation smoothing filter and the settings report.
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/RandomGenerator.hpp"
#include "input/GridData.hpp"
#include "optimization/Regularization.hpp"

namespace kova {

namespace {

// The second deviate of the last accepted pair, kept for the next call.
struct WaitingDeviate {
  bool waiting = false;
  double b = 0.0;
  double r = 0.0;
};

// A function-local static holds the one pending deviate, so gaussianDeviate and
// resetGaussianDeviate work on the same state across calls.
WaitingDeviate& waitingDeviate() {
  static WaitingDeviate state;
  return state;
}

}  // namespace

// Marsaglia's polar method: a point drawn uniformly inside the unit circle gives two independent
// standard normal deviates. One is returned now and the other waits for the next call, so the
// generator advances on every second call only. With a = b = 0.5, r is 0.5, the factor sqrt(-2 ln
// r / r) is 1.665 and both deviates are 0.833.
double gaussianDeviate() {
  WaitingDeviate& state = waitingDeviate();
  if (state.waiting) {
    // The flag is cleared before returning, so a stored deviate is handed out once.
    state.waiting = false;
    return state.b * std::sqrt(-2.0 * std::log(state.r) / state.r);
  }
  RandomGenerator& generator = RandomGenerator::instance();
  const double scale = static_cast<double>(RandomGenerator::kMax);
  double a = 0.0, b = 0.0, r = 0.0;
  // Points outside the circle are rejected to keep the direction uniform, and r = 0 is rejected
  // because the logarithm and the division below need r > 0. The number of generator draws per
  // pair therefore varies.
  do {
    const double u1 = static_cast<double>(generator.next()) / scale;
    const double u2 = static_cast<double>(generator.next()) / scale;
    a = 2.0 * u1 - 1.0;
    b = 2.0 * u2 - 1.0;
    r = a * a + b * b;
  } while (!(r < 1.0) || r == 0.0);
  state = {true, b, r};
  return a * std::sqrt(-2.0 * std::log(r) / r);
}

// Forgets a pending deviate, so the next call draws a new pair. Without this, a call made after
// reseeding the generator could still return a value of the earlier sequence.
void resetGaussianDeviate() { waitingDeviate() = WaitingDeviate(); }

double Regularization::get_noise_std(const std::string& kind, double x) const {
  if (kind == "pres") return pressureNoiseStd;
  if (kind == "rate") {
    const double v = std::fabs(x) * rateNoiseStd;
    // A zero rate keeps a deviation of zero instead of being lifted to the lower bound, so a shut
    // well gets no noise. Other values are clamped: with a factor of 0.05 and bounds [1; 20], a
    // rate of 10 gives 1, 100 gives 5 and 1000 gives 20.
    if (v == 0.0) return 0.0;
    if (v < rateNoiseStdMin) return rateNoiseStdMin;
    if (v > rateNoiseStdMax) return rateNoiseStdMax;
    return v;
  }
  const bool gas = kind == "sat_gas", oil = kind == "sat_oil";
  if (gas || oil) {
    const double parameter = gas ? gasSaturationNoiseStd : liquidSaturationNoiseStd;
    // SIMPLE takes the parameter as an absolute deviation, while REALISTIC scales it by the
    // saturation itself. Any other model name falls through to the fatal exit below, as does an
    // unknown kind.
    if (saturationNoiseModel == "SIMPLE") return parameter;
    if (saturationNoiseModel == "REALISTIC") return std::fabs(x) * parameter;
  }
  Logger::instance().channel(0) << "get_noise_std: SAT phase '" << kind << "' or noise filter model "
                                << saturationNoiseModel << " is unknown!" << std::endl;
  fatalExit(1);
}

void kernel_sat_filter(std::vector<std::vector<double>>& saturations, const GridData& grid,
                       const std::vector<std::int32_t>& activeCells, std::int32_t gas, std::int32_t oil,
                       std::int32_t water) {
  // Neighbour offsets (di, dj) of one layer, repeated for dk = 0, -1, +1.
  static constexpr int kOffsets[9][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
  static constexpr int kLayers[3] = {0, -1, 1};
  // The means read this copy, so a cell smoothed earlier in the loop does not feed into its
  // neighbours.
  const std::vector<std::vector<double>> in = saturations;
  for (auto& s : saturations) s.assign(s.size(), 0.0);
  const std::int32_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
  // The number of cells comes from the first phase present; a negative phase index marks an absent
  // phase.
  const std::size_t nb = gas >= 0 ? in[static_cast<std::size_t>(gas)].size()
                         : oil >= 0 ? in[static_cast<std::size_t>(oil)].size()
                         : water >= 0 ? in[static_cast<std::size_t>(water)].size() : 0;
  const int layers = nz == 1 ? 1 : 3;
  std::vector<std::pair<std::size_t, double>> list;
  list.reserve(27);
  // Volume-weighted mean over the neighbours collected in list, which must hold a cell with
  // positive volume or the division has no meaning.
  auto mean = [&](std::int32_t phase) {
    double sum = 0.0, weights = 0.0;
    for (const auto& [a, w] : list) {
      sum += w * in[static_cast<std::size_t>(phase)][a];
      weights += w;
    }
    return sum / weights;
  };
  for (std::size_t e = 0; e < nb; ++e) {
    const std::int32_t o = activeCells.empty() ? static_cast<std::int32_t>(e) : activeCells[e];
    // Splits the full index into layer, row and column. With nx = 4 and ny = 3, cell 17 gives k =
    // 1, j = 1, i = 1, and back 1 + 4 * (1 + 3 * 1) = 17.
    const std::int32_t k = o / (nx * ny);
    const std::int32_t j = (o - nx * ny * k) / nx;
    const std::int32_t i = o - nx * (ny * k + j);
    list.clear();
    for (int l = 0; l < layers; ++l)
      for (const auto& offset : kOffsets) {
        const std::int32_t i2 = i + offset[0], j2 = j + offset[1], k2 = k + kLayers[l];
        if (i2 < 0 || i2 >= nx || j2 < 0 || j2 >= ny || k2 < 0 || k2 >= nz) continue;
        const std::size_t full = static_cast<std::size_t>(i2 + nx * (j2 + ny * k2));
        const std::int32_t a = full < grid.cellMap.size() ? grid.cellMap[full] : static_cast<std::int32_t>(full);
        // Inactive cells have a negative map entry and take no part in the mean.
        if (a < 0 || static_cast<std::size_t>(a) >= nb) continue;
        list.emplace_back(static_cast<std::size_t>(a), grid.volume[static_cast<std::size_t>(a)]);
      }
    double s = 0.0;
    if (gas >= 0) {
      s = mean(gas);
      saturations[static_cast<std::size_t>(gas)][e] = s;
    }
    if (oil >= 0) {
      double q = mean(oil);
      // Gas has priority: oil is cut to the room left by it, so that water below cannot turn
      // negative through their sum. Smoothed values of 0.3 gas and 0.8 oil become 0.3, 0.7 and 0
      // water.
      if (q + s > 1.0) q = 1.0 - s;
      saturations[static_cast<std::size_t>(oil)][e] = q;
      s += q;
    }
    // Water is the remainder, not a mean of its own, which keeps the saturations of a cell summing
    // to 1.
    if (water >= 0) saturations[static_cast<std::size_t>(water)][e] = 1.0 - s;
  }
}

void Regularization::printNoiseSettings() const {
  LogChannel& ch = Logger::instance().channel(0);
  ch << "PROD noise STD (rate):                      " << rateNoiseStd << "\n";
  ch << "PROD noise STD (pressure):                  " << pressureNoiseStd << "\n";
  ch << "PROD noise bounds for STD (rate):           [" << rateNoiseStdMin << "; " << rateNoiseStdMax << "]\n";
  ch << "SAT noise model type:                       " << saturationNoiseModel << "\n";
  ch << "SAT noise STD-parameter (gas):              " << gasSaturationNoiseStd << "\n";
  ch << "SAT noise STD-parameter (liquid):           " << liquidSaturationNoiseStd << "\n";
  ch << "Filter for SAT data smoothing activated:    " << (saturationFilter ? "YES\n" : "NO\n");
  ch << "Adding noise at oil location only:          " << (noiseAtOilOnly ? "YES\n\n" : "NO\n\n") << std::flush;
}

}  // namespace kova
