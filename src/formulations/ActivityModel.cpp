/*
 * Fills a cell's activity vector from its state vector, phase by phase and then for the solids.
 * computeActivities drives the work and reaches the oil phase through a virtual call, so the ionic
 * model replaces that part alone and shares the gas, water and solid code. The ionic oil path
 * first sums the ionic strength over the ions, then takes temperature-dependent coefficients from
 * the clamped table lookup, then forms each activity. Scratch slots are reused from one phase to
 * the next, so nothing in them may be expected to survive a call.
 */
#include "formulations/ActivityModel.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

namespace {

std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(n); }

constexpr double kWaterMolality = 55.508;  // mol water per kg
// Turns a base-10 logarithm into a natural one: ln(g) = ln(10) * log10(g).
const double kLn10 = std::log(10.0);

}  // namespace

// ---- clamped table interpolation ----------------------------------------------

std::int32_t findInterval(std::span<const double> x, double v) {
  const std::int32_t n = static_cast<std::int32_t>(x.size());
  if (n == 0) return -1;
  // The end values alone decide the direction, so a table with equal ends counts as rising.
  const bool rising = x[sz(n - 1)] >= x[0];
  if (rising ? v <= x[0] : v >= x[0]) return -1;
  if (rising ? v >= x[sz(n - 1)] : v <= x[sz(n - 1)]) return n - 1;
  std::int32_t lo = 0, hi = n - 1;
  // Bisection keeps v between x[lo] and x[hi] until they are neighbours. With the temperature
  // table and v = 80, (lo, hi) goes (0, 7), (0, 3), (1, 3), (2, 3), and 2 is returned for the
  // interval 60 to 100.
  while (hi - lo != 1) {
    const std::int32_t mid = (lo + hi) / 2;
    if (rising ? v >= x[sz(mid)] : v <= x[sz(mid)]) lo = mid;
    else hi = mid;
  }
  return lo;
}

double interpolateClamped(std::span<const double> x, std::span<const double> y, double v, double* slope) {
  // Cleared first so that the early returns below, for an empty table or a clamped v, report a
  // slope of 0.
  if (slope != nullptr) *slope = 0.0;
  if (x.empty()) return 0.0;
  const std::int32_t lo = findInterval(x, v);
  if (lo < 0) return y[0];
  if (lo >= static_cast<std::int32_t>(x.size()) - 1) return y[x.size() - 1];
  // For tableA at 80 degrees: s = (0.5995 - 0.5465) / 40 = 0.001325, giving 0.5465 + 20 * 0.001325
  // = 0.573.
  const double s = (y[sz(lo + 1)] - y[sz(lo)]) / (x[sz(lo + 1)] - x[sz(lo)]);
  if (slope != nullptr) *slope = s;
  return y[sz(lo)] + (v - x[sz(lo)]) * s;
}

// ---- ideal model ------------------------------------------------------------------

ActivityModel::~ActivityModel() = default;

bool ActivityModel::allowed(std::int32_t component, std::int32_t phase) const {
  const auto& bits = m_in.phaseStatus.componentPhases;
  // A component or phase outside the status table counts as allowed, so an empty table forbids
  // nothing.
  if (sz(component) >= bits.size() || sz(phase) >= bits[sz(component)].size()) return true;
  return bits[sz(component)][sz(phase)];
}

// A virtual function cannot be a template, so each scalar type has its own overload that forwards
// to the shared template.
void ActivityModel::computeOilActivities(std::span<const tanglo::ADScalar> state,
                                         std::span<tanglo::ADScalar> activities, bool logForm) const {
  computeIdealOilActivities(state, activities, logForm);
}

void ActivityModel::computeOilActivities(std::span<const double> state, std::span<double> activities,
                                         bool logForm) const {
  computeIdealOilActivities(state, activities, logForm);
}

template <Scalar T>
void ActivityModel::computeIdealOilActivities(std::span<const T> state, std::span<T> activities,
                                              bool logForm) const {
  const CellPropertyLayout& l = m_in.layout;
  const std::int32_t nc = l.numComponents;
  const std::int32_t o = m_in.phases.oil;
  for (std::int32_t c = 0; c < nc; ++c) {
    T& a = activities[sz(c + nc * o)];
    // A forbidden component keeps this 0 in both forms. In log form that is the same number as
    // unit activity, so the entry alone does not tell the two apart.
    a = 0.0;
    if (!allowed(c, o)) continue;
    const T& x = state[sz(l.XCP + c + nc * o)];
    if (logForm) a = log(x);
    else a = x;
  }
}

template <Scalar T>
void ActivityModel::computeGasActivities(std::span<const T> state, std::span<T> activities, bool logForm) const {
  const CellPropertyLayout& l = m_in.layout;
  const std::int32_t nc = l.numComponents;
  const std::int32_t g = m_in.phases.gas;
  const T& pressure = state[sz(l.PRES)];
  for (std::int32_t c = 0; c < nc; ++c) {
    T& a = activities[sz(c + nc * g)];
    a = 0.0;
    if (!allowed(c, g)) continue;
    T& partial = scratch<T>(0);
    // With a pressure of 100 and a mole fraction of 0.5 this gives 100 * 0.5 * 0.068948, about
    // 3.447.
    partial = pressure * state[sz(l.XCP + c + nc * g)] * kGasActivityFactor;
    if (logForm) a = log(partial);
    else a = partial;
  }
}

template <Scalar T>
void ActivityModel::computeWaterActivities(std::span<T> activities, bool logForm) const {
  const std::int32_t nc = m_in.layout.numComponents;
  const std::int32_t w = m_in.phases.water;
  for (std::int32_t c = 0; c < nc; ++c)
    activities[sz(c + nc * w)] = allowed(c, w) ? (logForm ? 0.0 : 1.0) : 0.0;
}

template <Scalar T>
void ActivityModel::computeSolidActivities(std::span<T> activities, bool logForm) const {
  const CellPropertyLayout& l = m_in.layout;
  // Solids follow the full phase block: with 3 phases and 4 components the first solid is entry
  // 12.
  const std::int32_t first = l.numPhases * l.numComponents;
  for (std::int32_t s = 0; s < l.ns; ++s) activities[sz(first + s)] = logForm ? 0.0 : 1.0;
}

template <Scalar T>
void ActivityModel::computeActivities(std::span<const T> state, std::span<T> activities,
                                      std::span<const std::int32_t> phases, bool logForm) const {
  for (std::int32_t p : phases) {
    // This ends the walk instead of skipping one entry: with 3 phases, the list {0, 3, 1}
    // evaluates phase 0 only.
    if (p >= m_in.layout.numPhases) break;
    if (p == m_in.phases.oil) computeOilActivities(state, activities, logForm);
    else if (p == m_in.phases.gas) computeGasActivities(state, activities, logForm);
    else if (p == m_in.phases.water) computeWaterActivities(activities, logForm);
  }
  // Solids are written whatever the phase list holds, even when it is empty.
  computeSolidActivities(activities, logForm);
}

// ---- ionic (B-dot) model ----------------------------------------------------------

IonicActivityModel::IonicActivityModel(const ReactionLawInputs& inputs) : ActivityModel(inputs) { fillTables(); }

IonicActivityModel::~IonicActivityModel() = default;

// The columns are parallel: entry i of each belongs to temperature i. Temperatures must stay
// monotone for the bisection, and a new row must go into all the columns.
void IonicActivityModel::fillTables() {
  tableTemperatures = {0.01, 25.0, 60.0, 100.0, 150.0, 200.0, 250.0, 300.0};
  tableA = {0.4939, 0.5114, 0.5465, 0.5995, 0.6855, 0.7994, 0.9593, 1.218};
  tableB = {0.3253, 0.3288, 0.3346, 0.3421, 0.3525, 0.3639, 0.3766, 0.3925};
  tableBdot = {0.0394, 0.041, 0.0438, 0.046, 0.047, 0.047, 0.034, 0.0};
  tableSize = 8;
}

// The coefficients are plain doubles, so they carry no derivative by temperature into the
// activities.
IonicActivityModel::Coefficients IonicActivityModel::coefficientsAt(double celsius) const {
  return {interpolateClamped(tableTemperatures, tableA, celsius), interpolateClamped(tableTemperatures, tableB, celsius),
          interpolateClamped(tableTemperatures, tableBdot, celsius)};
}

void IonicActivityModel::checkInputs(const ReactionData& rx, std::int32_t numComponents) {
  auto fail = [](const std::string& message) { fatal("Reaction set-up (CO2_SEQ activity model): " + message + "\n", 1); };
  // The ionic loop depends on this order: it starts the ions at component 2 and reads their data
  // at c - 2. Indices are zero-based here and one-based in the messages.
  if (rx.waterComponentIndex() != 0)
    fail("component 1 must be H2O (found " +
         (rx.waterComponentIndex() < 0 ? std::string("none") : "component " + std::to_string(rx.waterComponentIndex() + 1)) +
         ").");
  if (rx.co2ComponentIndex() != 1)
    fail("component 2 must be CO2 (found " +
         (rx.co2ComponentIndex() < 0 ? std::string("none") : "component " + std::to_string(rx.co2ComponentIndex() + 1)) +
         ").");
  // The test keeps the difference from going negative before it becomes unsigned.
  const std::size_t ions = numComponents > 2 ? sz(numComponents - 2) : 0;
  // The first ion without a charge has ion index size(), hence one-based component size() + 3: two
  // charges for three ions name component 5.
  if (rx.ionCharges.size() < ions)
    fail("component " + std::to_string(rx.ionCharges.size() + 3) + " has no charge (IONCHARGE: one value per ion, " +
         std::to_string(ions) + " in all).");
  if (rx.ionSizes.size() < ions)
    fail("component " + std::to_string(rx.ionSizes.size() + 3) +
         " has no size (IONELECTROLYTESIZE: one value per ion, " + std::to_string(ions) + " in all).");
}

void IonicActivityModel::computeOilActivities(std::span<const tanglo::ADScalar> state,
                                              std::span<tanglo::ADScalar> activities, bool logForm) const {
  computeIonicOilActivities(state, activities, logForm);
}

void IonicActivityModel::computeOilActivities(std::span<const double> state, std::span<double> activities,
                                              bool logForm) const {
  computeIonicOilActivities(state, activities, logForm);
}

template <Scalar T>
void IonicActivityModel::computeIonicOilActivities(std::span<const T> state, std::span<T> activities,
                                                   bool logForm) const {
  const CellPropertyLayout& l = m_in.layout;
  const ReactionData& rx = m_in.reactions;
  const std::int32_t nc = l.numComponents;
  const std::int32_t o = m_in.phases.oil;
  const std::int32_t w = rx.waterComponentIndex();
  const T& water = state[sz(l.XCP + w + nc * o)];
  // Leaves before the divisions by the water fraction. The oil entries then still hold what the
  // caller had in them.
  if (value(water) < 1e-4 || value(water) > 1.0) return;
  T& ionicStrength = scratch<T>(0);
  ionicStrength = 0.0;
  // I = 0.5 * sum(m z^2) with molality m = 55.508 x / x_w. Two ions of charge +1 and -1 at x =
  // 0.01 each, with x_w = 0.98, have m = 0.566 each and give I = 0.566.
  for (std::int32_t c = 2; c < nc; ++c) {
    const double z = rx.ionCharges[sz(c - 2)];
    ionicStrength += state[sz(l.XCP + c + nc * o)] * (kWaterMolality * 0.5 * z * z) / water;
  }
  // Reports the value and carries on; the activities below are still computed from it.
  if (!std::isfinite(value(ionicStrength)))
    Logger::instance().channel(0) << "Error! Invalid Ionic Strength = " << value(ionicStrength) << "\n";
  // The state holds kelvin, the table degrees C.
  const Coefficients k = coefficientsAt(value(state[sz(l.TEMP)]) - 273.15);
  // sqrt(I) has no finite slope at I = 0: there it is taken as a constant.
  T& rootI = scratch<T>(1);
  if (value(ionicStrength) > 0.0) rootI = sqrt(ionicStrength);
  else rootI = 0.0;
  // The four slots must differ, since the ionic strength and its root are read throughout the loop
  // while m and log10Gamma change with each component.
  T& m = scratch<T>(2);
  T& log10Gamma = scratch<T>(3);

  for (std::int32_t c = 0; c < nc; ++c) {
    T& a = activities[sz(c + nc * o)];
    a = 0.0;
    const double xc = value(state[sz(l.XCP + c + nc * o)]);
    if (c == w) {
      a = logForm ? 0.0 : 1.0;
      continue;
    }
    const double z = c >= 2 ? rx.ionCharges[sz(c - 2)] : 0.0;
    m = state[sz(l.XCP + c + nc * o)] * kWaterMolality / water;
    // Must come before the ion size is read: components 0 and 1 have z = 0 and leave here, so c -
    // 2 is never negative below.
    if (c == rx.co2ComponentIndex() || std::abs(z) < 1e-4) {
      if (logForm) a = log(m);
      else a = m;
      // Checked only in linear form, because a logarithm is rightly negative for a molality below
      // 1.
      if (!logForm && (!std::isfinite(value(a)) || value(a) <= 0.0))
        Logger::instance().channel(0) << "Wrong Activity, Activity = " << value(a) << "Xcp[" << c << "] = " << xc
                                      << "\n";
      continue;
    }
    const double size = rx.ionSizes[sz(c - 2)];
    // At 25 degrees with I = 0.566, z = 1 and size 4: -0.385 / 1.990 + 0.023 = -0.170, a
    // coefficient of about 0.676. At I = 0 both terms vanish and the activity equals the molality.
    log10Gamma = -k.A * z * z * rootI / (1.0 + k.B * size * rootI) + k.Bdot * ionicStrength;
    if (logForm) {
      // Adds the logarithms directly, with no exponential to undo.
      a = kLn10 * log10Gamma + log(m);
    } else {
      a = exp(kLn10 * log10Gamma) * m;
      if (!std::isfinite(value(a)) || value(a) <= 0.0)
        Logger::instance().channel(0) << "Negative Activity, Activity = " << value(a) << "Xcp[" << c
                                      << "] = " << xc << "\n";
    }
  }
}

// ---- instantiations ------------------------------------------------------------

#define KOVA_ACTIVITY_MODELS(T)                                                                                     \
  template void ActivityModel::computeIdealOilActivities<T>(std::span<const T>, std::span<T>, bool) const;          \
  template void ActivityModel::computeGasActivities<T>(std::span<const T>, std::span<T>, bool) const;               \
  template void ActivityModel::computeWaterActivities<T>(std::span<T>, bool) const;                                 \
  template void ActivityModel::computeSolidActivities<T>(std::span<T>, bool) const;                                 \
  template void ActivityModel::computeActivities<T>(std::span<const T>, std::span<T>, std::span<const std::int32_t>, \
                                                    bool) const;                                                    \
  template void IonicActivityModel::computeIonicOilActivities<T>(std::span<const T>, std::span<T>, bool) const;
// The template bodies live in this source file, so other files can link only to the scalar types
// instantiated here. A further type needs a line of its own and matching computeOilActivities
// overloads.
KOVA_ACTIVITY_MODELS(double)
KOVA_ACTIVITY_MODELS(tanglo::ADScalar)
#undef KOVA_ACTIVITY_MODELS

}  // namespace kova
