#pragma once
// The gamma space's tie-line source over the run's GammaCSAT: the
// tabulation's grids and octree precision, its gamma-flash table
// construction, its tie-line interpolation in pressure and the critical
// pressure of each table.
#include <memory>

#include "fluids/gamma/GammaTieLineSource.hpp"

namespace kova {

class GammaCSAT;

class GammaCSATTieLines : public GammaTieLineSource {
 public:
  explicit GammaCSATTieLines(std::shared_ptr<GammaCSAT> csat);
  ~GammaCSATTieLines() override;

  const std::vector<double>& pressureGrid() const override;
  const std::vector<double>& temperatureGrid() const override;
  double octreePrecision() const override;
  // The model must be a gamma-flash fluid model; any other leaves the
  // tabulation without one (its table construction then fails).
  void setGammaFluidModel(FluidModel* model) override;
  bool addTieLineTable(std::span<const double> gamma, bool withProperties) override;
  std::int32_t tableCount() const override;
  bool interpolateTieLine(double p, std::int32_t t, std::int32_t row, double pWeight, std::int32_t table,
                          std::span<double> out) override;
  bool interpolateTieLineAD(const tanglo::ADScalar& p, std::int32_t t, std::int32_t row,
                            const tanglo::ADScalar& pWeight, std::int32_t table, tanglo::ADVector& out) override;
  double criticalPressure(std::int32_t table, std::int32_t t) const override;
  bool lookupProperty(GammaProperty property, GammaFractionPlace place, double p, std::int32_t t, std::int32_t row,
                      double wP, double fraction, std::int32_t table, std::span<double> out) override;
  bool lookupPropertyAD(GammaProperty property, GammaFractionPlace place, const tanglo::ADScalar& p, std::int32_t t,
                        std::int32_t row, const tanglo::ADScalar& wP, const tanglo::ADScalar& fraction,
                        std::int32_t table, std::span<tanglo::ADScalar> out) override;

  GammaCSAT& csat() { return *m_csat; }

 private:
  const GammaPropertyGrid& propertyGrid();

  std::shared_ptr<GammaCSAT> m_csat;
  GammaPropertyGrid m_grid;
};

}  // namespace kova
