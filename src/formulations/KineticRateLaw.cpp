/*
 * Computes kinetic reaction rates for one cell from its row of properties: an elementary
 * mole-fraction law, mineral dissolution and precipitation, two anorthite laws and a salt model.
 * checkKineticReactionInputs has to accept the reaction data first, because the laws index
 * minerals, surface areas, initial amounts and ion charges without testing them again. Each
 * reaction law has a computeRate for AD scalars that forwards to a template, which writes the rate
 * into an output argument and keeps intermediates in numbered scratch slots. The mineral law
 * branches into an activity form and a logarithmic form that meet again in finishRate. The salt
 * law returns nothing: it writes its rate and per-component fractions into per-cell stores of the
 * shared ReactionData.
 */
#include "formulations/KineticRateLaw.hpp"

#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

namespace {

// A negative argument wraps to a huge unsigned value, so an index that may be negative has to be
// tested before it goes through here.
std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(n); }

constexpr double kInverseReferenceTemperature = 0.0033540164346805303;  // 1 / 298.15 K
// The kJ in this constant fixes the unit of every activation energy passed to arrheniusFactor:
// kJ/mol, with the temperature in kelvin.
constexpr double kGasConstant = 0.008314;                                // kJ / (mol K)
constexpr double kWaterMolality = 55.508;                                // mol water per kg

// Formats in a stream of its own, so the scientific flag does not stick to the logger's channel.
std::string scientific(double v) {
  std::ostringstream s;
  s << std::scientific << v;
  return s.str();
}

// Logs a non-finite rate at level 3; the rate keeps its value.
void reportRate(double rate) {
  if (!std::isfinite(rate)) Logger::instance().channel(3) << "mRate = " << rate << "\n";
}

// Messages count reactions from 1, while the index r counts from 0; the mineral indices printed
// beside it stay zero-based.
std::string reactionName(std::int32_t r) { return "kinetic reaction " + std::to_string(r + 1); }

}  // namespace

// Temperature correction relative to 298.15 K, where the factor is 1 and the rate constant applies
// unchanged. For 50 kJ/mol at 308.15 K the exponent is (0.0032452 - 0.0033540) * (-50 / 0.008314),
// about 0.65, and the factor about 1.92. A zero activation energy gives 1 at any nonzero
// temperature. The temperature must not be zero, since it is a divisor.
template <Scalar T>
void arrheniusFactor(const T& temperature, double activationEnergy, T& out) {
  out = exp((1.0 / temperature - kInverseReferenceTemperature) * (activationEnergy / -kGasConstant));
}
template <Scalar T>
T arrheniusFactor(const T& temperature, double activationEnergy) {
  T out(0.0);
  arrheniusFactor(temperature, activationEnergy, out);
  return out;
}
// The template bodies live in this source file, so other translation units can link only against
// the scalar types instantiated here.
template void arrheniusFactor<double>(const double&, double, double&);
template void arrheniusFactor<tanglo::ADScalar>(const tanglo::ADScalar&, double, tanglo::ADScalar&);
template double arrheniusFactor<double>(const double&, double);
template tanglo::ADScalar arrheniusFactor<tanglo::ADScalar>(const tanglo::ADScalar&, double);

// ---- input checks ------------------------------------------------------------

void checkKineticReactionInputs(const ReactionData& rx, const CellPropertyLayout& l, const PhaseIndexSet& phases) {
  // Everything tested below is a size or an index that the rate laws later use unchecked; a new
  // table lookup in a law needs its test here as well.
  const std::int32_t nc = l.numComponents;
  auto fail = [](const std::string& message) { fatal("Reaction set-up: " + message + "\n", 1); };
  if (rx.kineticTypes.size() < sz(l.nkr))
    fail("NKINETICS gives " + std::to_string(l.nkr) + " kinetic reactions, KINRXNDATA describes " +
         std::to_string(rx.kineticTypes.size()) + ".");
  // An empty cutoff list is accepted because the laws then use a cutoff of 0. A list that is given
  // must cover the species first and the minerals after them, the order in which limitRate finds a
  // mineral at nc + s.
  if (!rx.kineticRateCutoff.empty() && rx.kineticRateCutoff.size() < sz(nc + l.ns))
    fail("KINETICRATECUTOFF needs one value per species and mineral (" + std::to_string(nc + l.ns) + "), " +
         std::to_string(rx.kineticRateCutoff.size()) + " given.");
  // Has to run before initialAmounts for the same reaction, which turns the mineral index into an
  // unsigned table offset.
  auto mineralInRange = [&](std::int32_t r, std::int32_t m) {
    if (m < 0 || m >= l.ns)
      fail(reactionName(r) + ": mineral index " + std::to_string(m) + " is outside 0 .. " +
           std::to_string(l.ns - 1) + ".");
  };
  // The amounts are stored mineral by mineral with the cell index running fastest: with 100 cells,
  // mineral 2 of cell 5 is entry 205. When positive is set, each cell's value must exceed zero
  // because a law divides by it; the negated comparison also rejects NaN.
  auto initialAmounts = [&](std::int32_t r, std::int32_t m, bool positive) {
    const std::size_t cells = sz(l.numCells);
    if (rx.mineralInitialAmounts.size() < sz(l.ns) * cells)
      fail(reactionName(r) + ": INITMINCONC needs the initial amount of every mineral in every cell.");
    if (!positive) return;
    for (std::size_t cell = 0; cell < cells; ++cell)
      if (!(rx.mineralInitialAmounts[cell + sz(m) * cells] > 0.0))
        fail(reactionName(r) + ": the rate scales with the amount of mineral " + std::to_string(m) +
             " over its initial amount, which is not positive in cell " + std::to_string(cell + 1) + ".");
  };
  for (std::int32_t r = 0; r < l.nkr; ++r) {
    switch (rx.kineticLawType(r)) {
      case kMineralDissolution: {
        const MineralReactionRecord record = rx.mineralReactionRecord(r);
        mineralInRange(r, record.mineral);
        // finishRate reads the H+ activity at this index whenever the exponent is nonzero, so the
        // index must lie among the components.
        if (record.hydrogenExponent != 0.0 && (rx.hydrogenIonIndex() < 0 || rx.hydrogenIonIndex() >= nc))
          fail(reactionName(r) + ": a hydrogen exponent needs a component named H+.");
        if (rx.mineralSurfaceAreas.size() < sz(l.ns))
          fail(reactionName(r) + ": MINSPECAREA needs one value per mineral (" + std::to_string(l.ns) + ").");
        // The size is required even without amount scaling; the positive values matter only with
        // it, since only then does finishRate divide by them.
        initialAmounts(r, record.mineral, record.amountScaling != 0);
        break;
      }
      case kAnorthiteDissolution: {
        const AnorthiteReactionRecord record = rx.anorthiteReactionRecord(r);
        mineralInRange(r, record.mineral);
        // The law reads the activity of component + 1, so -1 is valid and means component 0. With
        // 4 components the accepted range is -1 to 2.
        if (record.component < -1 || record.component + 1 >= nc)
          fail(reactionName(r) + ": component " + std::to_string(record.component) +
               " (activity of component + 1) is outside the " + std::to_string(nc) + " components.");
        break;
      }
      case kAnorthiteSurface: {
        const SimpleReactionRecord record = rx.simpleReactionRecord(r);
        mineralInRange(r, record.mineral);
        // This law divides by the initial amount unconditionally, hence the fixed true.
        initialAmounts(r, record.mineral, true);
        break;
      }
      // The elementary law uses no mineral and no per-mineral table, so there is no index to test
      // beyond reading its record.
      default:
        (void)rx.simpleReactionRecord(r);
        break;
    }
  }
  if (rx.saltModelEnabled()) {
    // Component 1 serves as the water in the molalities, and the charges start at component 2. A
    // run with 5 components therefore needs 3 charges.
    if (nc < 2)
      fail("the salt model needs two or more components (component 1 is water); the run has " +
           std::to_string(nc) + ".");
    if (rx.ionCharges.size() + 2 < sz(nc))
      fail("the salt model needs the charge (IONCHARGE) of component " + std::to_string(rx.ionCharges.size() + 3) +
           " and of every later component.");
  }
  // The laws form offsets from the oil phase index, for example SAT + o, so it must be a real
  // phase as soon as a reaction or the salt model is active.
  if ((l.nkr > 0 || rx.saltModelEnabled()) && l.numPhases > 0 && 
      (phases.oil < 0 || phases.oil >= l.numPhases))
    fail("kinetic reactions and the salt model work in the OIL (aqueous) phase, which the run does not have.");
}

// ---- elementary law ------------------------------------------------------------

KineticRateLaw::~KineticRateLaw() = default;
MineralDissolutionRateLaw::~MineralDissolutionRateLaw() = default;
AnorthiteDissolutionRateLaw::~AnorthiteDissolutionRateLaw() = default;
AnorthiteSurfaceRateLaw::~AnorthiteSurfaceRateLaw() = default;
SaltPrecipitationRateLaw::~SaltPrecipitationRateLaw() = default;

// Multiplies x^nu over the listed phases, taking nu from row neqr + r, because the kinetic
// reactions follow the first neqr rows of the coefficient table. Fractions 0.2 and 0.5 with
// coefficients 2 and -1 give 0.04 * 2 = 0.08. An empty phase list leaves the product at 1.
template <Scalar T>
void KineticRateLaw::moleFractionProduct(std::span<const T> state, std::int32_t r,
                                         std::span<const std::int32_t> phases, T& out) const {
  const CellPropertyLayout& l = m_in.layout;
  const std::int32_t nc = l.numComponents;
  out = 1.0;
  for (std::int32_t p : phases) {
    // Ends the whole loop and does not just skip one entry: whatever follows an index beyond the
    // run's phases is ignored too.
    if (p >= l.numPhases) break;
    for (std::int32_t c = 0; c < nc; ++c) {
      const double nu = m_in.reactions.coefficient(l.neqr + r, c, p);
      // Skipping zero coefficients keeps components that take no part out of the product and its
      // derivatives, and avoids evaluating a power at a zero fraction for them.
      if (nu != 0.0) out = out * pow(state[sz(l.XCP + c + nc * p)], nu);
    }
  }
}

// Rate = oil density * oil saturation * rate constant * Arrhenius factor * mole-fraction product.
// The product and the Arrhenius factor are both still needed at the end, so they must occupy
// different scratch slots. No direction rule or solid cutoff is applied to this law.
template <Scalar T>
void KineticRateLaw::elementaryRate(std::span<const T> state, std::int32_t r, std::int32_t status, T& out) const {
  const CellPropertyLayout& l = m_in.layout;
  const std::int32_t o = m_in.phases.oil;
  const SimpleReactionRecord record = m_in.reactions.simpleReactionRecord(r);
  T& product = scratch<T>(0);
  moleFractionProduct(state, r, m_in.statusPhases(status), product);
  T& arrhenius = scratch<T>(1);
  arrheniusFactor(state[sz(l.TEMP)], record.activationEnergy, arrhenius);
  out = state[sz(l.DENSITY + o)] * state[sz(l.SAT + o)] * (record.rateConstant * arrhenius);
  out = out * product;
}

void KineticRateLaw::computeRate(std::span<const tanglo::ADScalar> state, tanglo::ADScalar& rate, std::int32_t r,
                                 std::int32_t, std::int32_t status, std::span<const tanglo::ADScalar>) const {
  elementaryRate(state, r, status, rate);
}

// ---- mineral dissolution and precipitation -------------------------------------

namespace {

// Cutoff factor: 0 when a component of phase row 1 of the reaction has an oil
// mole fraction in [0, 0.98 u] and the reaction may only run backwards
// (direction 1); else 1. first: the component that switched it off.
template <Scalar T>
double cutoffFactor(const ReactionLawInputs& in, std::span<const T> state, std::int32_t r, std::int32_t direction,
                    std::int32_t& first) {
  // The test uses plain values, so the factor is a step without derivatives. With u = 1e-5 the
  // limit is 9.8e-6: a fraction of 9e-6 gives 0, one of 9.9e-6 gives 1, and a slightly negative
  // one also gives 1. Without a cutoff entry u is 0 and only a fraction of exactly 0 switches the
  // reaction off.
  const CellPropertyLayout& l = in.layout;
  const ReactionData& rx = in.reactions;
  first = -1;
  if (direction != 1) return 1.0;
  for (std::int32_t c = 0; c < l.numComponents; ++c) {
    const double x = value(state[sz(l.XCP + c + l.numComponents * in.phases.oil)]);
    const double u = sz(c) < rx.kineticRateCutoff.size() ? rx.kineticRateCutoff[sz(c)] : 0.0;
    if (x >= 0.0 && x <= 0.98 * u && rx.coefficient(l.neqr + r, c, 1) != 0.0) {
      first = c;
      return 0.0;
    }
  }
  return 1.0;
}

// Direction rule and solid guard; orEqual: a solid at its cutoff also stops a
// rate that would consume it.
template <Scalar T>
void limitRate(const ReactionLawInputs& in, std::span<const T> state, std::int32_t r, std::int32_t direction,
               bool orEqual, T& rate) {
  const CellPropertyLayout& l = in.layout;
  const ReactionData& rx = in.reactions;
  const double v = value(rate);
  // Direction 1 lets only rates up to zero through, direction -1 only rates from zero up, and
  // other values let both signs pass.
  if ((direction == 1 && v > 0.0) || (direction == -1 && v < 0.0)) {
    rate = 0.0;
    return;
  }
  for (std::int32_t s = 0; s < l.ns; ++s) {
    // A solid is consumed when its coefficient and the rate have opposite signs. With coefficient
    // -1, a positive rate consumes it, so it is checked against its cutoff; a negative rate forms
    // it and is never stopped on its account.
    const double cs = rx.tailCoefficient(l.neqr + r, s);
    const double w = value(rate);
    if (!((cs < 0.0 && w > 0.0) || (cs > 0.0 && w < 0.0))) continue;
    const std::size_t k = sz(l.numComponents + s);
    const double cutoff = k < rx.kineticRateCutoff.size() ? rx.kineticRateCutoff[k] : 0.0;
    const double amount = value(state[sz(l.SOLIDS + s)]);
    // One exhausted solid stops the whole reaction, as the other species cannot react without it.
    // For an amount of 0.5 and a cutoff of 0.5, the rate survives unless orEqual is set.
    if (cutoff > amount || (orEqual && cutoff == amount)) {
      rate = 0.0;
      return;
    }
  }
}

}  // namespace

void MineralDissolutionRateLaw::computeRate(std::span<const tanglo::ADScalar> state, tanglo::ADScalar& out,
                                            std::int32_t r, std::int32_t cell, std::int32_t status,
                                            std::span<const tanglo::ADScalar> activities) const {
  rate(state, r, cell, status, activities, out);
}

// Entry to both forms of the mineral law. The output is zeroed first so that each early return
// leaves a defined rate of 0: without an oil phase, or with an oil saturation not above the
// minimum for reactions plus 1e-10.
template <Scalar T>
void MineralDissolutionRateLaw::rate(std::span<const T> state, std::int32_t r, std::int32_t cell,
                                     std::int32_t status, std::span<const T> activities, T& out) const {
  out = 0.0;
  const CellPropertyLayout& l = m_in.layout;
  const ReactionData& rx = m_in.reactions;
  const std::int32_t o = m_in.phases.oil;
  const std::int32_t nc = l.numComponents;
  const std::span<const std::int32_t> phases = m_in.statusPhases(status);
  if (!m_in.oilPresent(phases)) return;
  const T& saturation = state[sz(l.SAT + o)];
  if (value(saturation) <= rx.minimumReactionSaturation() + 1e-10) return;
  const MineralReactionRecord record = rx.mineralReactionRecord(r);
  const std::int32_t m = record.mineral;
  const ReactionStoichiometry& st = rx.stoichiometryWithSolids;
  // Applies only when a solid column index has been built. The mineral must then have a column in
  // this status; otherwise the run stops instead of computing a rate for an absent solid.
  if (!st.m_pSolidColIndex.empty() && st.solidColumn(status, m) < 0)
    fatal("Error: kinetic solids should always be present.\n", -1);
  // From here on the activities span is read in one of two meanings: logarithms in the log form,
  // plain numbers below. The presence and saturation tests above serve both.
  if (rx.useLogActivities()) {
    computeRateLogForm(state, r, cell, status, activities, out);
    return;
  }

  std::int32_t first = -1;
  const double f = cutoffFactor(m_in, state, r, record.direction, first);
  // Ion activity product; a zero activity makes it a zero constant.
  T& iap = scratch<T>(0);
  iap = 1.0;
  for (std::int32_t p : phases) {
    if (p >= l.numPhases) break;
    // The loop stops once the product is zero. This also keeps a zero activity with a negative
    // coefficient from becoming a division by zero.
    for (std::int32_t c = 0; c < nc && value(iap) != 0.0; ++c) {
      const double nu = rx.coefficient(l.neqr + r, c, p);
      if (nu == 0.0) continue;
      const T& a = activities[sz(c + nc * p)];
      if (value(a) == 0.0) iap = 0.0;
      else iap = iap * pow(a, nu);
    }
  }
  T& saturationRatio = scratch<T>(2);
  // Ratio of the activity product to the equilibrium constant, whose natural logarithm is stored.
  // It is 1 at equilibrium. It sits in slot 2 because finishRate overwrites slot 1 while still
  // reading the ratio.
  saturationRatio = iap / std::exp(record.lnK);
  finishRate(state, r, cell, record, f, saturationRatio, activities, false, out);
}

// Common end of both forms: takes the saturation ratio and applies temperature, surface area,
// amount scaling, H+ activity and limits, in that order. The limits come last because they depend
// on the sign of the finished rate. logForm must match the meaning of the activities passed in.
template <Scalar T>
void MineralDissolutionRateLaw::finishRate(std::span<const T> state, std::int32_t r, std::int32_t cell,
                                           const MineralReactionRecord& record, double cutoff,
                                           const T& saturationRatio, std::span<const T> activities, bool logForm,
                                           T& out) const {
  const CellPropertyLayout& l = m_in.layout;
  const ReactionData& rx = m_in.reactions;
  const std::int32_t o = m_in.phases.oil;
  const std::int32_t m = record.mineral;
  T& arrhenius = scratch<T>(1);
  arrheniusFactor(state[sz(l.TEMP)], record.activationEnergy, arrhenius);
  out = state[sz(l.SAT + o)] * arrhenius * (record.rateConstant * cutoff);
  if (record.rateSwitch < 0) {
    // The factor 1 - ratio gives the driving force and its sign: a ratio of 0.25 leaves 0.75,
    // equilibrium gives 0, and a ratio of 3 gives -2, which reverses the reaction.
    out = out * (1.0 - saturationRatio) * rx.mineralSurfaceAreas[sz(m)];
  } else {
    out = 0.0;
  }
  // Amount scaling: 1 + s (n / n0 - 1) in the activity form; n / n0 for s = 1
  // only in the log form.
  const double initial = record.amountScaling != 0 ? rx.mineralInitialAmounts[sz(cell) + sz(m) * sz(l.numCells)] : 1.0;
  // With half of the initial mineral left, s = 1 gives 1 + (0.5 - 1) = 0.5, the same as n / n0.
  // The two forms agree for s = 0 and s = 1; for any other s the log form applies no scaling.
  if (!logForm && record.amountScaling != 0)
    out = out * (1.0 + static_cast<double>(record.amountScaling) * (state[sz(l.SOLIDS + m)] / initial - 1.0));
  else if (logForm && record.amountScaling == 1)
    out = out * (state[sz(l.SOLIDS + m)] / initial);
  // The H+ activity, a plain number or its logarithm.
  if (record.hydrogenExponent != 0.0) {
    // Both branches give the activity raised to the exponent. For an activity of 1e-4 and an
    // exponent of 0.5, pow gives 0.01, and exp(0.5 * -9.21) gives the same from the logarithm.
    const T& aH = activities[sz(l.numComponents * o + rx.hydrogenIonIndex())];
    if (logForm)
      out = out * exp(record.hydrogenExponent * aH);
    else
      out = out * pow(aH, record.hydrogenExponent);
  }
  // The log form also stops a rate that would consume a solid at its cutoff.
  limitRate(m_in, state, r, record.direction, logForm, out);
  // Reported after the limits, so a rate they set to zero causes no message. A NaN fails every
  // sign comparison in limitRate, keeps its value and is logged here.
  reportRate(value(out));
}

// Sums nu * ln a and subtracts lnK before the single exponential, so large or tiny powers are
// never formed one by one. Log activities -2 and -3 with coefficients 1 and lnK = -4 give exp(-1),
// about 0.37. It relies on rate having already tested the oil phase, its saturation and the
// mineral's column.
template <Scalar T>
void MineralDissolutionRateLaw::computeRateLogForm(std::span<const T> state, std::int32_t r, std::int32_t cell,
                                                   std::int32_t status, std::span<const T> activities,
                                                   T& out) const {
  const CellPropertyLayout& l = m_in.layout;
  const ReactionData& rx = m_in.reactions;
  const std::int32_t nc = l.numComponents;
  const std::span<const std::int32_t> phases = m_in.statusPhases(status);
  const MineralReactionRecord record = rx.mineralReactionRecord(r);

  std::int32_t first = -1;
  const double f = cutoffFactor(m_in, state, r, record.direction, first);
  // The component index serves this message only; the rate itself is switched off through the
  // factor f.
  if (first >= 0)
    Logger::instance().channel(3) << "cutoffFactor =" << f << " for ib =  " << cell << " , ir = " << r
                                  << " , ic = " << first << "\n";
  T& logIap = scratch<T>(0);
  logIap = 0.0;
  for (std::int32_t p : phases) {
    if (p >= l.numPhases) break;
    for (std::int32_t c = 0; c < nc; ++c) {
      const double nu = rx.coefficient(l.neqr + r, c, p);
      const T& a = activities[sz(c + nc * p)];
      if (nu != 0.0 && value(a) != 0.0) logIap += nu * a;
    }
  }
  T& saturationRatio = scratch<T>(2);
  saturationRatio = exp(logIap - record.lnK);
  finishRate(state, r, cell, record, f, saturationRatio, activities, true, out);
}

// ---- anorthite laws ----------------------------------------------------------

void AnorthiteDissolutionRateLaw::computeRate(std::span<const tanglo::ADScalar> state, tanglo::ADScalar& out,
                                              std::int32_t r, std::int32_t, std::int32_t status,
                                              std::span<const tanglo::ADScalar> activities) const {
  rate(state, r, status, activities, out);
}

// Rate proportional to the current mineral amount, so it fades to zero as the mineral is used up.
// It has no saturation ratio, and therefore no equilibrium at which it changes sign.
template <Scalar T>
void AnorthiteDissolutionRateLaw::rate(std::span<const T> state, std::int32_t r, std::int32_t status,
                                       std::span<const T> activities, T& out) const {
  const CellPropertyLayout& l = m_in.layout;
  out = 0.0;
  if (!m_in.oilPresent(m_in.statusPhases(status))) return;
  const AnorthiteReactionRecord record = m_in.reactions.anorthiteReactionRecord(r);
  // Only the value of the activity is taken, so the rate carries no derivatives with respect to
  // it; those it has come from the temperature and the mineral amount.
  const double a = value(activities[sz(l.numComponents * m_in.phases.oil + record.component + 1)]);
  const double factor = std::pow(a, record.activityExponent) * record.rateConstant * record.factorW * record.factorB;
  T& arrhenius = scratch<T>(1);
  arrheniusFactor(state[sz(l.TEMP)], record.activationEnergy, arrhenius);
  out = arrhenius * state[sz(l.SOLIDS + record.mineral)] * factor;
}

void AnorthiteSurfaceRateLaw::computeRate(std::span<const tanglo::ADScalar> state, tanglo::ADScalar& out,
                                          std::int32_t r, std::int32_t cell, std::int32_t status,
                                          std::span<const tanglo::ADScalar>) const {
  rate(state, r, cell, status, out);
}

// The elementary rate multiplied by n / n0, the share of the initial mineral still present: with a
// quarter left, the rate is a quarter. The division needs no guard here because the input check
// demands positive initial amounts in every cell for this law.
template <Scalar T>
void AnorthiteSurfaceRateLaw::rate(std::span<const T> state, std::int32_t r, std::int32_t cell, std::int32_t status,
                                   T& out) const {
  const CellPropertyLayout& l = m_in.layout;
  const std::int32_t o = m_in.phases.oil;
  const SimpleReactionRecord record = m_in.reactions.simpleReactionRecord(r);
  const std::int32_t m = record.mineral;
  const double initial = m_in.reactions.mineralInitialAmounts[sz(cell) + sz(m) * sz(l.numCells)];
  T& product = scratch<T>(0);
  moleFractionProduct(state, r, m_in.statusPhases(status), product);
  out = state[sz(l.SOLIDS + m)] * state[sz(l.SAT + o)] * (record.rateConstant / initial);
  out = out * state[sz(l.DENSITY + o)] * product;
  // A zero activation energy would give a factor of 1, so the exponential is skipped.
  if (record.activationEnergy != 0.0) {
    T& arrhenius = scratch<T>(1);
    arrheniusFactor(state[sz(l.TEMP)], record.activationEnergy, arrhenius);
    out = out * arrhenius;
  }
}

// ---- salt dissolution and precipitation -----------------------------------------

void SaltPrecipitationRateLaw::computeSaltRate(std::span<const tanglo::ADScalar> state, std::int32_t cell,
                                               std::int32_t status, double dt) const {
  computeSaltRateOf(state, cell, status, dt);
}

// Compares the ionic strength of the oil phase, which is the aqueous one here, with a limit: below
// it stored salt dissolves (positive rate for a positive rate constant), above it salt
// precipitates (negative rate). The method is const, yet it writes to the shared reaction data, so
// its results are found there and not in the object.
template <Scalar T>
void SaltPrecipitationRateLaw::computeSaltRateOf(std::span<const T> state, std::int32_t cell, std::int32_t status,
                                                 double dt) const {
  const CellPropertyLayout& l = m_in.layout;
  ReactionData& rx = m_in.reactions;
  const std::int32_t nc = l.numComponents;
  const std::int32_t o = m_in.phases.oil;
  const std::size_t row = sz(cell) * sz(nc);
  // Tested before the first write, since the rate, the fractions and the amounts are separate
  // arrays that are indexed by raw offsets below.
  if (cell < 0 || sz(cell) >= rx.saltRates().size() || row + sz(nc) > rx.saltDissolutionFractions().size() ||
      row + sz(nc) > rx.saltAmounts().size())
    fatal("Salt model: the per-cell salt stores are not sized for cell " + std::to_string(cell + 1) + ".\n", -1);
  tanglo::ADScalar& saltRate = rx.saltRates()[sz(cell)];
  // The rate and the fractions are cleared before any early return; otherwise a cell that loses
  // its oil phase or its salt would keep the values of an earlier call.
  saltRate = 0.0;
  double* fractions = rx.saltDissolutionFractions().data() + row;
  for (std::int32_t c = 0; c < nc; ++c) fractions[c] = 0.0;
  if (!m_in.oilPresent(m_in.statusPhases(status))) return;
  const double saturation = value(state[sz(l.SAT + o)]);
  if (!(saturation > 0.0)) return;

  // The rate is stored as a value: the ionic strength enters as a value too.
  const double water = value(state[sz(l.XCP + 1 + nc * o)]);
  double ionicStrength = 0.0;
  for (std::int32_t c = 2; c < nc; ++c) {
    // Moles per kg of water from the ratio to the water fraction, component 1. Two ions of charge
    // +1 and -1 at fraction 0.02 each, with water at 0.96, have a molality of 55.508 * 0.02 / 0.96
    // = 1.156 each, and the ionic strength is 0.5 * (1.156 + 1.156) = 1.156.
    const double molality = kWaterMolality * value(state[sz(l.XCP + c + nc * o)]) / water;
    const double z = rx.ionCharges[sz(c - 2)];
    ionicStrength += 0.5 * molality * z * z;
  }
  if (!std::isfinite(ionicStrength))
    Logger::instance().channel(0) << "Invalid Ionic Strength = " << ionicStrength << "\n";
  const double* amounts = rx.saltAmounts().data() + row;
  double salt = 0.0;
  for (std::int32_t c = firstIonComponent; c < nc; ++c) salt += amounts[c];
  // Below the limit with no salt stored there is nothing to dissolve. The return also protects the
  // division by salt further down, which is reached only below the limit.
  if (salt <= 0.0 && ionicStrength < ionicStrengthLimit) return;

  double rate = saturation * rx.saltRateConstant() * (1.0 - ionicStrength / ionicStrengthLimit);
  Logger::instance().channel(3) << "mRate=" << scientific(rate) << " , I=  " << scientific(ionicStrength) << "\n";
  if (!std::isfinite(rate)) Logger::instance().channel(3) << "mRate=" << scientific(rate) << "\n";
  if (ionicStrength < ionicStrengthLimit) {
    const double poreVolume = value(state[sz(l.PV)]);
    for (std::int32_t c = firstIonComponent; c < nc; ++c) {
      double fraction = amounts[c] / salt;
      const double dissolved = fraction * rate * dt * poreVolume;
      // Caps the dissolution of a component at what is stored. Amounts 2 and 6 give fractions 0.25
      // and 0.75; if rate * dt * poreVolume is 10, they would dissolve 2.5 and 7.5. The fractions
      // shrink to 0.2 and 0.6, which dissolve exactly 2 and 6. After capping, the fractions no
      // longer add up to 1.
      if (amounts[c] < dissolved) fraction *= amounts[c] / dissolved;
      fractions[c] = fraction;
    }
  } else {
    // At or above the limit the rate is scaled down by 1e-10 and each ion component gets the
    // fraction 1, not a share, so the stored amounts play no part.
    rate *= 1e-10;
    for (std::int32_t c = firstIonComponent; c < nc; ++c) fractions[c] = 1.0;
  }
  saltRate = rate;
}

// ---- instantiations ------------------------------------------------------------

#define KOVA_RATE_LAWS(T)                                                                                          \
  template void KineticRateLaw::moleFractionProduct<T>(std::span<const T>, std::int32_t,                           \
                                                       std::span<const std::int32_t>, T&) const;                   \
  template void KineticRateLaw::elementaryRate<T>(std::span<const T>, std::int32_t, std::int32_t, T&) const;       \
  template void MineralDissolutionRateLaw::rate<T>(std::span<const T>, std::int32_t, std::int32_t, std::int32_t,   \
                                                   std::span<const T>, T&) const;                                  \
  template void MineralDissolutionRateLaw::computeRateLogForm<T>(std::span<const T>, std::int32_t, std::int32_t,   \
                                                                 std::int32_t, std::span<const T>, T&) const;      \
  template void AnorthiteDissolutionRateLaw::rate<T>(std::span<const T>, std::int32_t, std::int32_t,               \
                                                     std::span<const T>, T&) const;                                \
  template void AnorthiteSurfaceRateLaw::rate<T>(std::span<const T>, std::int32_t, std::int32_t, std::int32_t,     \
                                                 T&) const;                                                        \
  template void SaltPrecipitationRateLaw::computeSaltRateOf<T>(std::span<const T>, std::int32_t, std::int32_t,     \
                                                               double) const;
// Each member template defined in this file is instantiated for plain numbers and for AD scalars.
// A new one that is called from another source file needs its own entry in the macro, or linking
// fails.
KOVA_RATE_LAWS(double)
KOVA_RATE_LAWS(tanglo::ADScalar)
#undef KOVA_RATE_LAWS

}  // namespace kova
