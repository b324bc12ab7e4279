#pragma once
// A connection of a multisegment well whose phases slip: it replaces the
// homogeneous phase split of SegmentConnection by the drift-flux law
// (DriftFluxConnectionKernel.hpp). Gas moves relative to the liquid, with
// its profile parameter and drift velocity taken from the gas fraction,
// interfacial tension, density difference, pipe diameter and inclination;
// inside the liquid the oil moves relative to the water. Head, friction,
// acceleration, the momentum residual, the update and the tables are the
// base class's.
//
// The well builds one for a connection between two of its nodes under flow
// model DF (unless the pipe is horizontal with unit profile parameters at
// both ends); a connection with an end outside the well keeps the
// homogeneous split.
//
//   DriftFluxConnection c(well, {0, 1}, j);
//   c.setModelData(rows, kuDiameters, kuNumbers, oilSpecificGravity);  // the run's coefficients
//   c.computeTerms();  // drift-flux phase and component flows, then H, F, Acc
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "input/PhaseIndices.hpp"
#include "tanglo/ADScalar.hpp"
#include "wells/DriftFluxConnectionKernel.hpp"
#include "wells/SegmentConnection.hpp"

namespace kova {

class DriftFluxConnection : public SegmentConnection {
 public:
  // The SegmentConnection part with the same arguments; the default
  // coefficient rows (TUBING, ANNULUS) and Kutateladze table, the phases of
  // the run and the gravity of the well's fluid data.
  DriftFluxConnection(GenWell& well, std::pair<int32_t, int32_t> nodes, int32_t index);
  ~DriftFluxConnection() override;

  // Phase rates QP, per-phase upstream ends, component flows and (thermal
  // runs) the per-phase rates and energy flows, by the drift-flux law from
  // upstream end u of QM. A connection with an outside end takes the
  // homogeneous split of the base.
  void computePhaseFlows(int32_t u) override;

  // The run's model data: one coefficient row of nine numbers per flow path
  // (0 TUBING, 1 ANNULUS; rows missing keep their defaults), the critical
  // Kutateladze numbers over the dimensionless diameters, and the specific
  // gravity of the stock-tank oil.
  void setModelData(std::span<const std::array<double, 9>> rows, std::span<const double> kuDiameters,
                    std::span<const double> kuNumbers, double oilSpecificGravity);

  // Interfacial tensions (N/m) at pressure p (bar) and temperature t (K).
  tanglo::ADScalar gasOilSurfaceTension(const tanglo::ADScalar& p, const tanglo::ADScalar& t) const;
  static tanglo::ADScalar gasWaterSurfaceTension(const tanglo::ADScalar& p, const tanglo::ADScalar& t);

  // Per end (0 NODE0, 1 NODE1) after computePhaseFlows: the
  // saturation-weighted liquid mass density and gas-liquid tension, and the
  // gas-liquid profile parameter C0.
  const std::array<tanglo::ADScalar, 2>& liquidDensity() const { return m_result.liquidDensity; }
  const std::array<tanglo::ADScalar, 2>& liquidSurfaceTension() const { return m_result.liquidSurfaceTension; }
  const std::array<tanglo::ADScalar, 2>& profileParameter() const { return m_result.profileParameter; }
  // All parts of the last evaluation (drift and convective rates, ends).
  const DriftFluxResult<tanglo::ADScalar>& lastResult() const { return m_result; }
  const DriftFluxSettings& settings() const { return m_settings; }

 private:
  // Copies the state of both end nodes into the kernel's end records.
  void loadEnds();
  // Component (and energy) flows from the kernel's rates.
  void computeComponentFlows(int32_t u);
  void computeEnergyFlows();

  PhaseIndexSet m_phases;
  std::array<DriftFluxCoefficients, 2> m_rows{DriftFluxCoefficients::tubing(), DriftFluxCoefficients::annulus()};
  std::vector<double> m_kuDiameters, m_kuNumbers;
  DriftFluxSettings m_settings;
  std::array<DriftFluxEnd<tanglo::ADScalar>, 2> m_ends;
  DriftFluxResult<tanglo::ADScalar> m_result;
  tanglo::ADScalar m_kinetic;
};

}  // namespace kova
