#pragma once
// Kinetic rate laws of the reaction model, one object per KINRXNDATA type:
//   0 MINDISSPREC        MineralDissolutionRateLaw
//   1 MINDISSANORTHITE   AnorthiteDissolutionRateLaw
//   2 ELEMENTARYRATELAW  KineticRateLaw (the base law), also any other code
//   3 ANORTHVARSURFACE   AnorthiteSurfaceRateLaw
// and SaltPrecipitationRateLaw, the salt dissolution of a cell (not bound to
// a kinetic reaction). Rates are per day; the chemistry works in the phase
// the run calls OIL (the aqueous phase of a gas-liquid reactive run).
//
// Every law is one template over the scalar type: `rate<double>` gives the
// value, `rate<tanglo::ADScalar>` value and derivatives by the cell's
// unknowns, written into `out` (its storage is reused: a warm evaluation
// allocates nothing). The virtual computeRate is the AD form the reaction
// model calls. One object serves one thread.
// state: the cell's property vector (CellPropertyLayout); activities: np*nc'
// + ns entries, component c of phase p at c + nc'*p, solid s at np*nc' + s
// (natural logarithms when the reaction data's useLogActivities is set).
// Kinetic reaction r is reaction neqr + r of the coefficient table.
#include <cstdint>
#include <span>

#include "formulations/ReactionLawInputs.hpp"
#include "tanglo/ADScalar.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

// exp((1/T - 1/298.15) * Ea / -R), R = 0.008314 kJ/(mol K), T in K; exactly
// 1 at 298.15 K.
template <Scalar T>
T arrheniusFactor(const T& temperature, double activationEnergy);
// The same into existing storage.
template <Scalar T>
void arrheniusFactor(const T& temperature, double activationEnergy, T& out);

// Ends the run (status 1) with a message naming the reaction and component
// when an input that a rate law takes for granted is missing: a MINDISSPREC
// reaction with a hydrogen exponent needs a component named H+; a
// MINDISSANORTHITE reaction needs component + 1 below nc'; minerals in range;
// every kinetic reaction needs its KINRXNDATA record; the salt model needs two
// or more components with a charge from component 2 on; the oil (aqueous)
// phase must exist. Run by the reaction set-up after the named components
// are found.
void checkKineticReactionInputs(const ReactionData& reactions, const CellPropertyLayout& layout,
                                const PhaseIndexSet& phases);

class KineticRateLaw {
 public:
  explicit KineticRateLaw(const ReactionLawInputs& inputs) : m_in(inputs) {}
  KineticRateLaw(const KineticRateLaw&) = delete;
  KineticRateLaw& operator=(const KineticRateLaw&) = delete;
  virtual ~KineticRateLaw();

  // Rate of kinetic reaction r in the cell, overwritten (value 0 and no
  // derivatives when the law returns early). The base: the elementary law
  // DENSITY_o * SAT_o * k * arrhenius * prod x^nu over the present phases.
  virtual void computeRate(std::span<const tanglo::ADScalar> state, tanglo::ADScalar& rate, std::int32_t r,
                           std::int32_t cell, std::int32_t status,
                           std::span<const tanglo::ADScalar> activities) const;

  template <Scalar T>
  void elementaryRate(std::span<const T> state, std::int32_t r, std::int32_t status, T& out) const;

 protected:
  // prod over the present phases p and components c with nu =
  // coefficient(neqr + r, c, p) != 0 of XCP_p_c^nu.
  template <Scalar T>
  void moleFractionProduct(std::span<const T> state, std::int32_t r, std::span<const std::int32_t> phases,
                           T& out) const;
  // Work values kept between calls (slot 0: products, 1: Arrhenius factor,
  // 2: saturation ratio).
  template <class T>
  T& scratch(std::size_t slot) const {
    return m_scratch.template slot<T>(slot);
  }

  ReactionLawInputs m_in;

 private:
  mutable ScalarScratch<3> m_scratch;
};

class MineralDissolutionRateLaw : public KineticRateLaw {
 public:
  using KineticRateLaw::KineticRateLaw;
  ~MineralDissolutionRateLaw() override;
  void computeRate(std::span<const tanglo::ADScalar> state, tanglo::ADScalar& rate, std::int32_t r,
                   std::int32_t cell, std::int32_t status,
                   std::span<const tanglo::ADScalar> activities) const override;

  // Activity form: k * arrhenius * SAT_o * f * area * (1 - IAP/K) * amount
  // factor * a_H^n, then the direction rule and the solid guard.
  template <Scalar T>
  void rate(std::span<const T> state, std::int32_t r, std::int32_t cell, std::int32_t status,
            std::span<const T> activities, T& out) const;
  // Log form (activities are natural logarithms).
  template <Scalar T>
  void computeRateLogForm(std::span<const T> state, std::int32_t r, std::int32_t cell, std::int32_t status,
                          std::span<const T> activities, T& out) const;

 private:
  // What both forms share from the saturation ratio IAP/K on: SAT_o x
  // arrhenius x k x cutoff factor, the rate switch with (1 - IAP/K) x area,
  // the amount scaling, the H+ factor, the direction rule and solid guard.
  template <Scalar T>
  void finishRate(std::span<const T> state, std::int32_t r, std::int32_t cell, const MineralReactionRecord& record,
                  double cutoff, const T& saturationRatio, std::span<const T> activities, bool logForm,
                  T& out) const;
};

class AnorthiteDissolutionRateLaw : public KineticRateLaw {
 public:
  using KineticRateLaw::KineticRateLaw;
  ~AnorthiteDissolutionRateLaw() override;
  void computeRate(std::span<const tanglo::ADScalar> state, tanglo::ADScalar& rate, std::int32_t r,
                   std::int32_t cell, std::int32_t status,
                   std::span<const tanglo::ADScalar> activities) const override;

  // a^n * k * arrhenius * factorW * factorB * SOLIDS_m (a^n a plain number).
  template <Scalar T>
  void rate(std::span<const T> state, std::int32_t r, std::int32_t status, std::span<const T> activities,
            T& out) const;
};

class AnorthiteSurfaceRateLaw : public KineticRateLaw {
 public:
  using KineticRateLaw::KineticRateLaw;
  ~AnorthiteSurfaceRateLaw() override;
  void computeRate(std::span<const tanglo::ADScalar> state, tanglo::ADScalar& rate, std::int32_t r,
                   std::int32_t cell, std::int32_t status,
                   std::span<const tanglo::ADScalar> activities) const override;

  // (SOLIDS_m / N0) * SAT_o * DENSITY_o * k * prod x^nu, times the Arrhenius
  // factor when Ea != 0.
  template <Scalar T>
  void rate(std::span<const T> state, std::int32_t r, std::int32_t cell, std::int32_t status, T& out) const;
};

class SaltPrecipitationRateLaw : public KineticRateLaw {
 public:
  using KineticRateLaw::KineticRateLaw;
  ~SaltPrecipitationRateLaw() override;

  // Writes saltRates()[cell] (a value without derivatives) and the cell's row
  // of saltDissolutionFractions(): dissolution below the ionic-strength limit
  // (shares capped so that no more than the stored salt dissolves in dt),
  // precipitation at or above it. dt: the current time-step size (days).
  void computeSaltRate(std::span<const tanglo::ADScalar> state, std::int32_t cell, std::int32_t status,
                       double dt) const;
  template <Scalar T>
  void computeSaltRateOf(std::span<const T> state, std::int32_t cell, std::int32_t status, double dt) const;

  double ionicStrengthLimit = 10.0;
  std::int32_t firstIonComponent = 2;
};

}  // namespace kova
