/*
 * Picks the two densest phases, samples their fractional flow once, and then searches the flux
 * function of a connection's upper cell for the saturations that go into that cell's list. setup
 * has to run first, because it sizes the scratch row and the lists and sets the phase pair the
 * other calls depend on. All evaluations share one scratch row: setSaturations_ writes the trial
 * saturations, the fluid adapter fills in mobilities, and fluxValue_ or fluxSlope_ combines them
 * with the flux and gravity terms stored by processConnection. One object therefore handles one
 * connection at a time.
 */
#include "reservoir/TrustRegionControl.hpp"

#include <cmath>
#include <iomanip>
#include <utility>

#include "common/Logger.hpp"
#include "fluids/FluidModel.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

namespace {

constexpr double kFlat = 1e-12;  // slope or mobility treated as zero

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

// Forwards the trust region's fluid calls to a model it refers to but does not own, so the model
// has to outlive this adapter.
class FluidModelOperations : public TrustRegionFluid {
 public:
  explicit FluidModelOperations(FluidModel& fluid) : m_fluid(fluid) {}
  void mobilities(std::span<tanglo::ADScalar> row, std::span<const std::int32_t> phases) override {
    m_fluid.computeMobilities(row, phases);
  }
  void mobilitiesFrozenViscosity(std::span<tanglo::ADScalar> row, std::span<const std::int32_t> phases) override {
    m_fluid.computeMobilitiesFrozenViscosity(row, phases);
  }
  void massDensity(std::span<tanglo::ADScalar> row, std::int32_t phase) override {
    m_fluid.computeMassDensityAD(row, phase);
  }

 private:
  FluidModel& m_fluid;
};

}  // namespace

std::unique_ptr<TrustRegion> makeTrustRegion(FluidModel& fluid, const CellPropertyLayout& layout) {
  return std::make_unique<TrustRegionControl>(1e-4, std::make_unique<FluidModelOperations>(fluid), layout);
}

TrustRegionControl::TrustRegionControl(double samplingStep, std::unique_ptr<TrustRegionFluid> fluid,
                                       const CellPropertyLayout& layout)
    : m_fluid(std::move(fluid)), m_layout(layout), m_samplingStep(samplingStep) {}

TrustRegionControl::~TrustRegionControl() = default;

// Only the points go; the phase and pivot that setup wrote to each record stay in place for the
// next assembly.
void TrustRegionControl::clearCellLists() {
  for (TrustRegionCellData& cell : m_cellLists) cell.points.clear();
}

// setup sizes the lists even with a single phase, so the pair is tested as well as the index. The
// pointer leads into m_cellLists and holds until setup resizes that vector.
TrustRegionCellData* TrustRegionControl::cellData(std::int32_t cell) {
  if (m_phasePair.size() < 2 || cell < 0 || at(cell) >= m_cellLists.size()) return nullptr;
  return &m_cellLists[at(cell)];
}

// Zeroing every phase first leaves the pair to share the whole pore space. Seeded, s = 0.3 gives
// the lighter phase 0.3 with derivative 1 and the heavier 0.7 with derivative -1; unseeded, both
// are plain numbers.
void TrustRegionControl::setSaturations_(double s, bool seeded) {
  const CellPropertyLayout& L = m_layout;
  for (std::int32_t p = 0; p < L.numPhases; ++p) m_work[at(L.SAT + p)] = 0.0;
  tanglo::ADScalar& light = m_work[at(L.SAT + m_phasePair[0])];
  tanglo::ADScalar& heavy = m_work[at(L.SAT + m_phasePair[1])];
  if (seeded) {
    light = tanglo::ADScalar(s, 0);
    heavy = 1.0 - light;
  } else {
    light = s;
    heavy = 1.0 - s;
  }
}

// The depth span is kept without copying, so the caller's array must stay alive while connections
// are processed.
void TrustRegionControl::setup(std::span<const tanglo::ADScalar> properties, std::span<const double> depth) {
  const CellPropertyLayout& L = m_layout;
  const std::int32_t np = L.numPhases;
  m_depth = depth;
  m_cellLists.resize(depth.size());
  m_work.resize(at(L.propertyCount));
  for (std::size_t i = 0; i < m_work.size(); ++i) m_work[i] = i < properties.size() ? properties[i].value() : 0.0;
  m_phasePair.clear();
  if (np < 2) return;  // nothing to watch

  // Phases by mass density at equal saturations, densest first (a tie keeps
  // the lower index first).
  std::vector<double> density(at(np));
  for (std::int32_t j = 0; j < np; ++j) {
    for (std::int32_t p = 0; p < np; ++p) m_work[at(L.SAT + p)] = 1.0 / np;
    m_fluid->massDensity(m_work, j);
    density[at(j)] = m_work[at(L.MASS_DENSITY + j)].value();
  }
  std::vector<std::int32_t> order(at(np));
  for (std::int32_t j = 0; j < np; ++j) order[at(j)] = j;
  for (std::size_t i = 0; i < order.size(); ++i)
    for (std::size_t k = i + 1; k < order.size(); ++k)
      if (density[at(order[k])] > density[at(order[i])]) std::swap(order[i], order[k]);
  // Entry 0 is the lighter of the two densest phases, entry 1 the densest. Densities 700, 1000 and
  // 1 give the order 1, 0, 2 and the pair {0, 1}.
  m_phasePair = {order[1], order[0]};
  LogChannel& log = Logger::instance().channel(2);
  log << "Phases to apply trust-region solver: " << m_phasePair[0] << ", " << m_phasePair[1] << std::endl;

  // Fractional flow sampled over the lighter saturation: its steepest point,
  // the last immobile sample and the first sample at which the lighter
  // mobility stops growing.
  m_residualSaturation = 0.0;
  m_maximumSaturation = 1.0;
  m_inflectionPoint = 0.0;
  // A previous mobility of -1 keeps the first sample from counting as flat.
  double steepest = 0.0, previous = -1.0;
  // The small addend saves the last sample when the quotient rounds to just under a whole number.
  // A step of 1e-4 gives 10000 intervals and 10001 samples.
  const auto samples = static_cast<std::int64_t>(std::floor(1.0 / m_samplingStep + 1e-9));
  tanglo::ADScalar f;
  for (std::int64_t j = 0; j <= samples; ++j) {
    const double s = static_cast<double>(j) * m_samplingStep;
    setSaturations_(s, true);
    m_fluid->mobilities(m_work, m_phasePair);
    const tanglo::ADScalar& lightMobility = m_work[at(L.MOBILITY + m_phasePair[0])];
    const tanglo::ADScalar& heavyMobility = m_work[at(L.MOBILITY + m_phasePair[1])];
    f = lightMobility / (lightMobility + heavyMobility);
    const double slope = std::abs(f.derivative(0));
    // The comparison is strict, so among equal slopes the lowest saturation is kept.
    if (slope > steepest) {
      steepest = slope;
      m_inflectionPoint = s;
    }
    const double lambda = lightMobility.value();
    if (lambda > kFlat) {
      // Both limits are taken one sample back: if the lighter phase first moves at sample 2001, a
      // step of 1e-4 gives a residual saturation of 0.2. The tests against the starting values 0
      // and 1 stop later samples from replacing a limit that has moved away from them.
      const double before = static_cast<double>(j - 1) * m_samplingStep;
      if (m_residualSaturation < kFlat) m_residualSaturation = before;
      if (lambda - previous < kFlat && m_maximumSaturation > 0.999999999999) m_maximumSaturation = before;
    }
    previous = lambda;
  }
  for (TrustRegionCellData& cell : m_cellLists) {
    cell.phase = m_phasePair[0];
    cell.pivot = m_inflectionPoint;
  }
  log << "inflection point is :" << std::setw(15) << std::setprecision(8) << m_inflectionPoint
      << ", Sor = " << m_residualSaturation << ", 1 - Swi = " << m_maximumSaturation << "\n\n";
  log.setFloatFormat(LogChannel::FloatFormat::Fixed, 6);
}

double TrustRegionControl::fluxValue_(double s) {
  setSaturations_(s, false);
  m_fluid->mobilitiesFrozenViscosity(m_work, m_phasePair);
  const double l = m_work[at(m_layout.MOBILITY + m_phasePair[0])].value();
  const double h = m_work[at(m_layout.MOBILITY + m_phasePair[1])].value();
  return l * (m_totalFlux - h * m_gravityDifference) / (l + h);
}

// The heavier saturation carries derivative -1, so derivative 0 of the quotient includes the
// change of both mobilities with s.
double TrustRegionControl::fluxSlope_(double s) {
  setSaturations_(s, true);
  m_fluid->mobilities(m_work, m_phasePair);
  const tanglo::ADScalar& l = m_work[at(m_layout.MOBILITY + m_phasePair[0])];
  const tanglo::ADScalar& h = m_work[at(m_layout.MOBILITY + m_phasePair[1])];
  m_flux = l * (m_totalFlux - h * m_gravityDifference) / (l + h);
  return m_flux.derivative(0);
}

// Steepest point of G on [x, e], a and c the slope magnitudes known at the
// ends: halves towards the steeper end while the slope falls off on one side,
// and searches both halves when the midpoint is a peak or a valley.
TrustRegionControl::Steepest TrustRegionControl::steepest_(double x, double e, double a, double c) {
  while (e - x >= kSearchWidth) {
    const double m = 0.5 * (x + e);
    const double slope = std::abs(fluxSlope_(m));
    if (a > slope && c < slope) {
      e = m;
      c = slope;
    } else if (c > slope && a < slope) {
      x = m;
      a = slope;
    } else {
      // End slopes of 0 and 0 fail both tests above, so a search started that way splits first.
      // Halving bounds the recursion: a width of 0.5 is below kSearchWidth after eight halvings,
      // at about 0.00195.
      const Steepest left = steepest_(x, m, a, slope);
      const Steepest right = steepest_(m, e, slope, c);
      return left.slope >= right.slope ? left : right;
    }
  }
  return c < a ? Steepest{x, a} : Steepest{e, c};
}

void TrustRegionControl::processConnection(std::span<const tanglo::ADScalar> properties,
                                           std::span<const std::int32_t> cells, std::span<const double> gravity,
                                           double totalFlux) {
  if (m_phasePair.size() < 2 || cells.size() < 2) return;
  const std::int32_t c0 = cells[0], c1 = cells[1];
  const std::int32_t upper = m_depth[at(c1)] > m_depth[at(c0)] ? c0 : c1;
  // The total flux is the reference only if its sign fits the upper cell, positive for c0 and
  // negative for c1. With depths 1000 and 1010 the upper cell is c0, so a flux of 5 gives 5 and a
  // flux of -5 gives 0.
  const double reference = (totalFlux > 0.0 && upper == c0) || (totalFlux < 0.0 && upper == c1) ? totalFlux : 0.0;
  const auto width = at(m_layout.propertyCount);
  const std::span<const tanglo::ADScalar> row = properties.subspan(at(upper) * width, width);
  for (std::size_t i = 0; i < width; ++i) m_work[i] = row[i].value();
  m_totalFlux = totalFlux;
  m_gravityDifference = gravity[at(m_phasePair[1])] - gravity[at(m_phasePair[0])];

  // Saturation at which the lighter phase's flux matches the reference flux.
  double lo = m_residualSaturation, hi = m_maximumSaturation, mid = 0.5 * (lo + hi);
  // Multiplying by totalFlux lets one test serve both flux signs. A range from 0.2 to 0.8 needs
  // nine halvings to get under the search width.
  while (hi - lo > kSearchWidth) {
    if ((fluxValue_(mid) - reference) * totalFlux > 0.0)
      hi = mid;
    else
      lo = mid;
    mid = 0.5 * (lo + hi);
  }
  const double fluxMatch = mid;

  // The flux maximum: where G' changes from rising to falling.
  lo = m_residualSaturation;
  hi = m_maximumSaturation;
  while (hi - lo > kSearchWidth) {
    const double m = 0.5 * (lo + hi);
    if (fluxSlope_(m) > 0.0)
      lo = m;
    else
      hi = m;
  }
  const double peak = 0.5 * (lo + hi);

  const Steepest below = steepest_(m_residualSaturation, peak, 0.0, 0.0);
  const Steepest above = steepest_(peak, m_maximumSaturation, 0.0, 0.0);
  // A side whose slope stays below kFlat has no steepest point and is recorded as -1, which lies
  // outside the saturation range.
  m_cellLists[at(upper)].points.push_back(
      {below.slope < kFlat ? -1.0 : below.point, above.slope < kFlat ? -1.0 : above.point, fluxMatch});
}

}  // namespace kova
