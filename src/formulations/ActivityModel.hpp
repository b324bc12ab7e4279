#pragma once
// Activity models of the reaction model. ActivityModel treats every phase as
// ideal: oil (liquid) activities are mole fractions, gas activities scaled
// partial pressures, water and solids have activity 1. IonicActivityModel
// replaces the oil-phase activities by molality times an activity coefficient
// of the extended Debye-Hueckel (B-dot) equation with A, B and B-dot
// interpolated in temperature from a built-in table.
//
// Activity vector: np*nc' + ns entries, component c in phase p at c + nc'*p,
// solid s at np*nc' + s. In log form every entry is the natural logarithm
// (unit activity 0). Entries an operation does not write keep their content.
// Every operation is one template over the scalar type (double: values;
// tanglo::ADScalar: values and derivatives by the cell's unknowns). Work
// values are kept between calls (a warm evaluation allocates nothing): one
// object serves one thread.
#include <cstdint>
#include <span>
#include <vector>

#include "formulations/ReactionLawInputs.hpp"
#include "tanglo/ADScalar.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

// Interval lo of a monotone (rising or falling) table x with x[lo] <= v <
// x[lo+1] (rising), found by bisection; -1 below (rising: v <= x[0]) and n-1
// above the table.
std::int32_t findInterval(std::span<const double> x, double v);
// Linear interpolation of y at v in the monotone table x, clamped to the end
// values outside it (slope 0 there); slope, when given, receives dy/dv.
double interpolateClamped(std::span<const double> x, std::span<const double> y, double v, double* slope = nullptr);

class ActivityModel {
 public:
  explicit ActivityModel(const ReactionLawInputs& inputs) : m_in(inputs) {}
  ActivityModel(const ActivityModel&) = delete;
  ActivityModel& operator=(const ActivityModel&) = delete;
  virtual ~ActivityModel();

  // Oil-phase activities; the base forwards to computeIdealOilActivities.
  virtual void computeOilActivities(std::span<const tanglo::ADScalar> state, std::span<tanglo::ADScalar> activities,
                                    bool logForm) const;
  virtual void computeOilActivities(std::span<const double> state, std::span<double> activities, bool logForm) const;

  template <Scalar T>
  void computeGasActivities(std::span<const T> state, std::span<T> activities, bool logForm) const;
  template <Scalar T>
  void computeSolidActivities(std::span<T> activities, bool logForm) const;
  template <Scalar T>
  void computeIdealOilActivities(std::span<const T> state, std::span<T> activities, bool logForm) const;
  template <Scalar T>
  void computeWaterActivities(std::span<T> activities, bool logForm) const;
  // The entry point: the phases of the status's phase list in order (oil,
  // gas, water as they come; the walk stops at an entry >= np), then the
  // solids.
  template <Scalar T>
  void computeActivities(std::span<const T> state, std::span<T> activities, std::span<const std::int32_t> phases,
                         bool logForm) const;

  // Gas activity factor applied to PRES * y.
  static constexpr double kGasActivityFactor = 0.06894757280343135;

 protected:
  bool allowed(std::int32_t component, std::int32_t phase) const;
  template <class T>
  T& scratch(std::size_t slot) const {
    return m_scratch.template slot<T>(slot);
  }

  ReactionLawInputs m_in;

 private:
  mutable ScalarScratch<4> m_scratch;
};

class IonicActivityModel : public ActivityModel {
 public:
  explicit IonicActivityModel(const ReactionLawInputs& inputs);
  ~IonicActivityModel() override;

  // B-dot model: nothing is written unless 1e-4 <= x_w <= 1; then water 1,
  // CO2 and neutral species (|z| < 1e-4) their molality, ions molality *
  // 10^(log10 gamma), log10 gamma = -A z^2 sqrt(I) / (1 + B a sqrt(I)) + Bdot I.
  void computeOilActivities(std::span<const tanglo::ADScalar> state, std::span<tanglo::ADScalar> activities,
                            bool logForm) const override;
  void computeOilActivities(std::span<const double> state, std::span<double> activities, bool logForm) const override;
  template <Scalar T>
  void computeIonicOilActivities(std::span<const T> state, std::span<T> activities, bool logForm) const;

  // A, B and B-dot at a temperature in degrees C (clamped interpolation).
  struct Coefficients {
    double A = 0.0;
    double B = 0.0;
    double Bdot = 0.0;
  };
  Coefficients coefficientsAt(double celsius) const;

  // Ends the run (status 1) with a message naming the component when the
  // model cannot work on the run's components: H2O and CO2 must be components
  // 0 and 1, and every further component (an ion) needs a charge and a size.
  static void checkInputs(const ReactionData& reactions, std::int32_t numComponents);

  std::vector<double> tableTemperatures;  // degrees C
  std::vector<double> tableA;
  std::vector<double> tableB;
  std::vector<double> tableBdot;
  std::int32_t tableSize = 0;

 private:
  void fillTables();
};

}  // namespace kova
