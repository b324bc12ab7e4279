#pragma once
// A connection of a multisegment well: it joins two nodes, or a node and the
// outside of the well (a node number below 0). Its one unknown is the rate
// QM (QM > 0 flows from NODE1 to NODE0); from it and the upstream end's
// properties it computes the phase and component flows, and for a
// connection between two nodes the terms of the momentum (pressure-drop)
// equation: hydrostatic head, Fanning wall friction and acceleration.
//
// The phase split is virtual: the homogeneous model here carries every
// phase at the upstream saturation; the drift-flux connection replaces it.
//
//   SegmentConnection c(well, {0, 1}, j);
//   c.computeTerms();                 // flows, then H, F, Acc
//   c.momentumResidual(row, scale);   // PRES(1) - PRES(0) - H - F - Acc
#include <array>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <utility>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

class GenWell;
class SegmentNode;

// Conversion of (m3/day)^2 and Pa to m3/s and bar: 86400 * 86400 * 1e5.
inline constexpr double kSegmentRateSquareToBar = 7.46496e14;
// Reynolds numbers bounding the laminar-turbulent transition line.
inline constexpr double kLaminarReynolds = 2000.0;
inline constexpr double kTurbulentReynolds = 4000.0;

class SegmentConnection {
 public:
  // Stores the pair, binds the rate record of connection index and the
  // rows and nodes of both ends (the well's boundary row and no node for an
  // outside end), and sizes the per-phase and flow vectors.
  SegmentConnection(GenWell& well, std::pair<int32_t, int32_t> nodes, int32_t index);
  SegmentConnection(const SegmentConnection&) = delete;
  SegmentConnection& operator=(const SegmentConnection&) = delete;
  virtual ~SegmentConnection();

  // All flows and terms of one assembly: the upstream end by the sign of
  // QM, the phase flows, and (unless the upstream end is outside) the
  // kinetic-energy, hydrostatic, friction and acceleration terms.
  void computeTerms();
  // Phase rates and component flows from upstream end u (0 NODE0, 1 NODE1).
  virtual void computePhaseFlows(int32_t u);
  // Thermal runs: gravity work into the upstream node, kinetic energy into
  // its ENERGY_TOT.
  void kineticEnergyTerms(int32_t u);
  void hydrostaticTerm();
  void frictionTerm(int32_t u);
  void accelerationTerm(int32_t u);
  // residual = PRES(NODE1) - PRES(NODE0) - H - F - Acc; scale = the larger
  // of the two pressures.
  void momentumResidual(tanglo::ADScalar& residual, double& scale);
  // QM -= increment (value only); returns the new QM.
  double applyUpdate(double increment);

  // Molar flow of component c in phase p (c = nc': energy flow, thermal).
  tanglo::ADScalar& componentFlow(int32_t p, int32_t c);
  // Volume rate of phase p times its mole fraction of c.
  tanglo::ADScalar& volumeComponentFlow(int32_t p, int32_t c);

  // The connection table of the per-well file.
  void writeHeader(std::ostream& out) const;
  void writeRow(std::ostream& out) const;

  // ---- the friction-factor law ----
  // Transition slope of a pipe: (f(4000) - 0.008) / 2000 with f(4000) the
  // turbulent law at Reynolds number 4000.
  static double transitionSlope(double roughness, double hydraulicDiameter);
  // Fanning friction factor at Reynolds number re (> 0): 16 / Re below
  // 2000, the turbulent law above 4000, the transition line in between.
  static void frictionFactor(const tanglo::ADScalar& re, double roughness, double hydraulicDiameter,
                             double slope, tanglo::ADScalar& f);

  // The rate unknown QM and the phase rate QP(p) of the rate record.
  tanglo::ADScalar& rate() { return rateRecord[m_rateIndex]; }
  const tanglo::ADScalar& rate() const { return rateRecord[m_rateIndex]; }
  tanglo::ADScalar& phaseRate(int32_t p) { return rateRecord[m_phaseRateIndex + static_cast<std::size_t>(p)]; }
  int32_t index() const { return m_index; }
  // The row and node of end e (0 NODE0, 1 NODE1); no node outside.
  std::span<tanglo::ADScalar> endRow(int32_t e) const { return m_endRows[static_cast<std::size_t>(e)]; }
  SegmentNode* endNode(int32_t e) const { return m_endNodes[static_cast<std::size_t>(e)]; }
  bool isOutside(int32_t e) const { return (e == 0 ? node0 : node1) < 0; }
  bool hasOutsideEnd() const { return node0 < 0 || node1 < 0; }
  // Rebinds end e (tests, and the well after it moves its storage).
  void bindEnd(int32_t e, std::span<tanglo::ADScalar> row, SegmentNode* node);

  // Node pair; below 0 the outside of the well.
  int32_t node0 = -1;
  int32_t node1 = -1;
  // Per phase the upstream end (0 NODE0, 1 NODE1).
  std::vector<int32_t> upstreamEnds;
  // np blocks of n_e entries: nc' component flows, then the energy flow.
  tanglo::ADVector componentFlows;
  tanglo::ADVector volumeComponentFlows;
  tanglo::ADScalar hydrostatic;   // H
  tanglo::ADScalar friction;      // F
  tanglo::ADScalar acceleration;  // Acc
  // Per-phase rates (QM each in thermal runs; the drift-flux phase rates).
  tanglo::ADVector phaseRates;
  // The connection's rate record in the state storage.
  std::span<tanglo::ADScalar> rateRecord;

 protected:
  // Thermal run (an energy flow per phase, kinetic-energy terms).
  bool thermal() const;
  // The boundary row holding the state of node end `inner` as seen from
  // outside (the injection temperature and composition of an injector),
  // evaluated by the fluid copy.
  std::span<const tanglo::ADScalar> outsideRow(int32_t inner);
  // Kinetic energy per amount of phase p of `row` (J per amount, the unit of
  // ENTHALPY) moving at `rate` (m3/day) through `area` (m2); 0 without area.
  void kineticEnergy(std::span<const tanglo::ADScalar> row, int32_t p, const tanglo::ADScalar& rate, double area,
                     tanglo::ADScalar& out) const;

  GenWell& m_well;
  int32_t m_index = 0;
  std::size_t m_rateIndex = 0;
  std::size_t m_phaseRateIndex = 1;
  int32_t m_unknownsPerNode = 0;  // n_e
  std::array<std::span<tanglo::ADScalar>, 2> m_endRows;
  std::array<SegmentNode*, 2> m_endNodes{nullptr, nullptr};
  // Scratch of the terms.
  tanglo::ADScalar m_reynolds, m_factor, m_sum;
};

}  // namespace kova
