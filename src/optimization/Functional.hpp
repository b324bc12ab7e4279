#pragma once
// The scalar quantities of a forward run that an optimization uses: the
// objectives (net present value, history mismatch, a custom formula, the
// combination of several objectives) and the constraints (rates, ratios,
// totals, bottom-hole pressures of a well, a group or the field, and region
// quantities tied to a control). Each functional is built from one text of the
// run settings, classifies itself from it, knows the control steps at which it
// counts, checks its domain against the problem's controls and holds its
// current value. Objectives builds, owns and evaluates them.
//
// Texts: objectives "FNPV", "FLSM", "FNPV CUSTOM <formula>" and the
// combination "<first text> MO"; constraints "<code> < <bound> @ <target>" or
// with " > " (a lower bound), the code's first letter F, G, W or R.
#include <cstdint>
#include <string>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

class OptimizationProblem;

// The quantity of a functional: the position of its three letters in
// kFunctionalKindLetters, and 19 for every region functional.
enum FunctionalKind : std::int32_t {
  kWaterInjectionRate = 0,   // WIR
  kGasInjectionRate = 1,     // GIR
  kOilInjectionRate = 2,     // OIR
  kWaterProductionRate = 3,  // WPR
  kGasProductionRate = 4,    // GPR
  kOilProductionRate = 5,    // OPR
  kGasOilRatio = 6,          // GOR
  kWaterCut = 7,             // WCT
  kLiquidProductionRate = 8, // LPR
  kNetPresentValue = 9,      // NPV (a custom objective's formula too)
  kBottomHolePressure = 10,  // BHP
  kLeastSquares = 11,        // LSM
  kMultiobjective = 12,      // ERO: every text holding " MO"
  kWaterInjectionTotal = 13, // WIT
  kWaterProductionTotal = 14,// WPT
  kOilProductionTotal = 15,  // OPT
  kGasProductionTotal = 16,  // GPT
  kGasInjectionTotal = 17,   // GIT
  kLiquidBalance = 18,       // LBR
  kRegionFunctional = 19,    // RBHP ROPR RWPR RGPR RWIR RGIR RTKH
};

inline constexpr const char* kFunctionalKindLetters =
    "WIR GIR OIR WPR GPR OPR GOR WCT LPR NPV BHP LSM ERO WIT WPT OPT GPT GIT LBR ";

class Functional {
 public:
  // Classifies the text: " < " or " > " a constraint, else " CUSTOM" a custom
  // objective (the first " CUSTOM" leaves the name), else " MO" the
  // combination of several objectives, else a plain objective.
  Functional(OptimizationProblem* problem, const std::string& text);
  Functional(const Functional&) = default;
  virtual ~Functional() = default;

  // Stores the target and checks the functional's domain; false when it
  // does not fit the run.
  virtual bool parseTargets(const std::string& target) = 0;
  // Resets the value (and the derivative-carrying values of the subclasses).
  virtual void setValue(double v);
  // Copies name, target, kind, category, active steps and value; the problem stays.
  virtual Functional& operator=(const Functional& other);

  // Sets kind from the name; false (with a level-1 report) for an unknown quantity.
  bool setType();
  // A non-empty list becomes the active steps, else first..last; false when none.
  bool setActiveAt(std::int32_t first, std::int32_t last, const std::vector<std::int32_t>& list);
  // True when no control of the problem named controlName covers an active step.
  bool setDomain(const std::string& controlName);

  std::string name;
  std::string target;
  std::int32_t kind = -1;
  std::string category = "Objective";
  std::vector<std::int32_t> activeSteps;
  double value = 0.0;
  OptimizationProblem* problem = nullptr;
};

class Objective : public Functional {
 public:
  // The sense: "FLSM" minimized, "FNPV" maximized, " MAXIMIZE" or " MINIMIZE"
  // in the text overrides; a combination under SQPROD, P-METRIC or INF-METRIC
  // is minimized.
  Objective(OptimizationProblem* problem, const std::string& text);
  Objective(const Objective&) = default;

  // True for "FNPV" and "FLSM" on "FIELD".
  bool parseTargets(const std::string& target) override;
  using Functional::operator=;
  Objective& operator=(const Objective& other);

  bool minimize = false;
  // Phase slot x number of wells + well: prices (production optimization) or
  // mismatch weights (history matching, one more slot for the BHP).
  std::vector<double> weights;
  std::vector<double> discounts;          // yearly discount rate per price
  std::vector<double> saturationWeights;  // per phase
};

class Constraint : public Functional {
 public:
  Constraint(OptimizationProblem* problem, const std::string& text);
  Constraint(const Constraint&) = default;

  // Checks the target's wells in every input region: a field, group or well
  // quantity needs an applicable well whose quantity is not itself a control
  // at the active steps; a region quantity needs one whose BHP is; the phase
  // the code names must be present.
  bool parseTargets(const std::string& target) override;
  void setValue(double v) override;
  using Functional::operator=;
  Constraint& operator=(const Constraint& other);

  // Lower and upper bound; false when lower >= upper. A liquid balance takes
  // the band [-u, u] around zero from the given upper bound u.
  bool setBounds(const std::vector<double>& list);
  // Only the lower bound is finite: the constraint carries a smooth minimum.
  bool lowerOnly(double infiniteBound) const;

  std::vector<double> bounds;  // lower, upper
  double slackValue = 0.0;
  double slackWeight = 0.0;
  // The value with its derivatives: rate variables (rate functionals),
  // control positions (region functionals).
  tanglo::ADScalar adValue;
};

class CustomObjective : public Objective {
 public:
  CustomObjective(OptimizationProblem* problem, const std::string& text);
  CustomObjective(const CustomObjective&) = default;

  void setValue(double v) override;
  using Objective::operator=;
  CustomObjective& operator=(const CustomObjective& other);

  tanglo::ADScalar customValue;    // OBJ: the formula summed over the steps
  tanglo::ADScalar runningMaxNpv;  // MAX_NPV
  tanglo::ADScalar runningNpv;     // NPV
};

class Multiobjective : public Objective {
 public:
  Multiobjective(OptimizationProblem* problem, const std::string& text);
  Multiobjective(const Multiobjective&) = default;

  void setValue(double v) override;
  using Objective::operator=;
  Multiobjective& operator=(const Multiobjective& other);

  tanglo::ADScalar adValue;  // derivatives with respect to the combined objectives
};

}  // namespace kova
