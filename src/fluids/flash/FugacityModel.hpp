#pragma once
// What the flash solvers need of a fluid: fugacities of one phase from its
// AD composition row. The equation-of-state fluids answer through
// `FluidModelFugacities`; tests give mixtures with known fugacity
// coefficients.
#include <span>

#include "tanglo/ADScalar.hpp"

namespace kova {

class CompositionalPhaseModel;
class EosData;
class FluidModel;

class FugacityModel {
 public:
  virtual ~FugacityModel() = default;

  // Pressure [bar] and temperature [K] of the calls that follow.
  virtual void setConditions(double p, double T) = 0;
  // Fugacities [bar] of the nc components of a phase of composition x at p,
  // T; phase selects the root (0 vapour-like, 1 liquid-like in the
  // two-phase numbering). map, when not empty, has nc + 2 entries: entry
  // 2 + i is the variable number of x_i (entries 0, 1 unused here).
  // Negative on failure.
  virtual int fugacities(std::span<const tanglo::ADScalar> x, const tanglo::ADScalar& p, const tanglo::ADScalar& T,
                         int phase, std::span<tanglo::ADScalar> f, std::span<const int> map) = 0;
  // The same values without derivatives (the substitution stages). The
  // default evaluates the AD form on constant copies in storage kept between
  // calls.
  virtual int fugacityValues(std::span<const double> x, double p, double T, int phase, std::span<double> f);

 private:
  tanglo::ADVector m_valueRow;
  tanglo::ADVector m_valueFugacities;
  tanglo::ADScalar m_valuePressure, m_valueTemperature;
};

// The fugacities of a fluid model's phase models.
class FluidModelFugacities : public FugacityModel {
 public:
  explicit FluidModelFugacities(FluidModel& fluid) : m_fluid(fluid) {}

  void setConditions(double p, double T) override;
  int fugacities(std::span<const tanglo::ADScalar> x, const tanglo::ADScalar& p, const tanglo::ADScalar& T,
                 int phase, std::span<tanglo::ADScalar> f, std::span<const int> map) override;

 private:
  FluidModel& m_fluid;
};

// The fugacities of a cubic equation of state: the EOS coefficients of the
// component data are set at each change of conditions; the phase model takes
// the largest root for its gas phase and the smallest for the others.
class CubicEosFugacities : public FugacityModel {
 public:
  CubicEosFugacities(EosData& eos, CompositionalPhaseModel& model) : m_eos(eos), m_model(model) {}

  void setConditions(double p, double T) override;
  int fugacities(std::span<const tanglo::ADScalar> x, const tanglo::ADScalar& p, const tanglo::ADScalar& T,
                 int phase, std::span<tanglo::ADScalar> f, std::span<const int> map) override;
  // The phase model's value form of the cubic solution.
  int fugacityValues(std::span<const double> x, double p, double T, int phase, std::span<double> f) override;

 private:
  EosData& m_eos;
  CompositionalPhaseModel& m_model;
};

}  // namespace kova
