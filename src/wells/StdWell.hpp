#pragma once
// Standard well: one node whose single unknown is the bottom-hole pressure
// (BHP) at the well's reference depth, no connections, and a hydrostatic
// wellbore between the perforations. Per Newton iteration it computes the
// wellbore pressure at every perforation by walking up and down from the
// perforation nearest the reference depth, the upstream properties and
// inflow of every perforation, the mixture density of every perforation and
// the well's phase rates; it writes the perforation sources into the
// reservoir rows and the control equation into its own row.
//
// The heads of the walk use the mixture densities of the step's start (the
// last saved state), held through the step: a density that jumps when a
// perforation turns round would otherwise move every wellbore pressure from
// one iteration to the next.
//
// A perforation of a producer (or of a shut well) that takes fluid back
// injects the wellbore mixture: the fluid the perforations flowing into the
// well bring in. The well's net component rates are then that mixture's
// composition times the net rate, so its surface rates come from a stream
// without negative fractions, and a shut well passes fluid from its high-
// to its low-pressure layers without changing any component's total.
#include <memory>
#include <vector>

#include "wells/Well.hpp"

namespace kova {

class StdWell : public Well {
 public:
  // The well keeps its own copies of the lists.
  StdWell(const std::string& name, int32_t wellType, const std::vector<int32_t>& cells,
          const std::vector<double>& depths, const std::vector<tanglo::ADScalar>& wellIndices,
          const std::vector<WellControl>& controls, const WellSpecification& spec = {});
  ~StdWell() override;

  std::int32_t updateVariables(std::span<const double> increment) override;
  void setup(int32_t nodeOffset, int32_t connectionOffset, tanglo::ADLevelSet* state, tanglo::StateSnapshot* oldState,
             NonlinearFormulation* formulation, const FluidModel& fluid, const WellRunContext& context,
             bool keepState) override;
  void assembleWellEquations() override;
  void assembleControlEquation(std::span<tanglo::ADScalar> residual, std::span<double> scales, double dt,
                               std::span<const std::int32_t> levels) override;
  void assembleHeaterTerms(std::span<tanglo::ADScalar> residual, std::span<double> scales, double dt,
                           std::span<const std::int32_t> levels) override;
  void reservoirVolumeRate(tanglo::ADScalar& sum) override;
  tanglo::ADScalar& bhpValue() override { return bhp(); }
  const tanglo::ADScalar& bhpValueAD() const override { return bhp(); }
  double perforationPressureDifference(int32_t i) const override;
  // Also closed when control selection shut a producer that could not
  // produce at its BHP limit (WellState::closedShut).
  bool closedWhenShut() const override;
  void report(double time) override;

  // Wellbore pressure, upstream properties, inflow and mixture density of
  // perforation i (cell row, its perforation row).
  void computePerforation(std::span<tanglo::ADScalar> cell, std::span<tanglo::ADScalar> perforation, int32_t i);
  // Temperature, composition and upstream phase properties of perforation i;
  // fromCell: flow from the cell into the well.
  void setPerforationProperties(std::span<tanglo::ADScalar> cell, std::span<tanglo::ADScalar> perforation,
                                int32_t i, bool fromCell);
  // Injection of steam of the active control's quality (thermal runs).
  void computeSteamStream(std::span<tanglo::ADScalar> perforation, std::span<tanglo::ADScalar> cell,
                          const tanglo::ADScalar& totalMobility);
  // The perforation whose depth is nearest the reference depth (the first of equal ones).
  int32_t referencePerforation() const;
  // Whether back-flowing perforations take the wellbore mixture: a producer
  // and a shut well (an open injector takes its injection stream).
  bool takesWellboreMixture() const;

  // Results of the last assembly (the state holds the heads' densities and
  // the last wellbore mixture with an inflow; the record gives back the
  // perforation rows' pressure, temperature and composition and the mixture
  // densities). Per perforation: one property row (PRES = wellbore pressure
  // there).
  std::vector<tanglo::ADScalar> perforationRows;
  std::vector<tanglo::ADScalar> mixtureDensities;  // per perforation
  int32_t reference = 0;                           // the reference perforation
  // The wellbore mixture: overall composition and temperature of the fluid
  // flowing into the well at the current iteration (with derivatives); the
  // last one that had an inflow when none flows in.
  std::vector<tanglo::ADScalar> wellboreComposition;
  tanglo::ADScalar wellboreTemperature;

  std::span<tanglo::ADScalar> perforationRow(int32_t i);

  // The head densities of the step as independent variables: each
  // perforation's density (the state's value) seeded with column first + i
  // and used by the wellbore walk in place of the state's plain values, so
  // that the assembly carries derivatives with respect to them. Returns the
  // number of columns taken. clearHeadSeeds goes back to the plain values.
  int32_t seedHeadDensities(std::uint64_t first);
  void clearHeadSeeds() { m_headSeeds.clear(); }
  const std::vector<tanglo::ADScalar>& headSeeds() const { return m_headSeeds; }
  std::vector<tanglo::ADScalar>& headSeeds() { return m_headSeeds; }

 protected:
  // Record: the BHP and every perforation's wellbore pressure, temperature,
  // composition and mixture density.
  void writeStateRecord(WellState& state) override;
  void applyStateRecord(const WellState& state) override;

 private:
  // The BHP: the pressure of the node's row in the current state once set
  // up (looked up each time: the facilities may move the well's items when
  // the number of well unknowns changes), the well's own value before.
  tanglo::ADScalar& bhp() const;
  // Wellbore pressures from the BHP and the heads.
  void walkWellbore();
  template <class Heads>
  void walkWellbore(const Heads& heads);
  // The wellbore mixture from the perforations flowing into the well.
  void formWellboreMixture();
  mutable tanglo::ADScalar m_ownBhp;
  std::vector<tanglo::ADScalar> m_steamRow;
  std::vector<tanglo::ADScalar> m_headSeeds;  // empty unless seeded
  tanglo::ADScalar m_heat, m_work, m_sum, m_weight, m_dp;
  int32_t m_sourceRows = 0;  // leading sources the cell rows take (the heater reads it)
};

}  // namespace kova
