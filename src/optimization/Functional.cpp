/*
 * Turns the text of an objective or constraint into typed optimization quantities and checks that
 * they fit the problem. The constructors read category and direction from markers in the text;
 * setType then finds the kind, setActiveAt the steps, and parseTargets and setBounds accept or
 * refuse the rest. setType must come before setBounds, which depends on the kind, and setActiveAt
 * before a constraint's parseTargets, which compares those steps with the controls.
 */
#include "optimization/Functional.hpp"

#include <cstring>
#include <map>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "simulator/Simulator.hpp"

namespace kova {

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Field, group and well quantities that a constraint may name.
constexpr const char* kRateCodes =
    " FOPR FGPR FWPR FWIR FGIR FLPR FWCT FGOR FLBR FOPT FGPT FWPT FWIT FGIT"
    " GOPR GGPR GWPR GWIR GGIR GLPR GWCT GGOR GLBR WOPR WGPR WWPR WWIR WGIR WLPR WWCT WGOR WBHP ";
constexpr const char* kRegionCodes = " RBHP ROPR RGPR RWPR RWIR RGIR ";

// The padding makes the search match whole codes, so OPR is not found inside FOPR. Entries in the
// lists need a blank on both sides, also where two literals join.
bool listed(const char* list, const std::string& code) { return contains(list, (" " + code + " ").c_str()); }

}  // namespace

// ---- Functional ------------------------------------------------------------------------

Functional::Functional(OptimizationProblem* problemIn, const std::string& text) : name(text), problem(problemIn) {
  // The first marker found decides, and the comparison signs need blanks around them. CUSTOM is
  // cut out with its leading blank, seven characters, so FNPV CUSTOM MINIMIZE is kept as FNPV
  // MINIMIZE.
  if (contains(text, " < ") || contains(text, " > ")) {
    category = "Constraint";
  } else if (const std::size_t at = text.find(" CUSTOM"); at != std::string::npos) {
    category = "Custom Objective";
    name.erase(at, 7);
  } else if (contains(text, " MO")) {
    category = "Multiobjective";
  }
}

void Functional::setValue(double v) { value = v; }

// problem is not copied, so the assigned object stays tied to its own problem.
Functional& Functional::operator=(const Functional& other) {
  if (this == &other) return *this;
  name = other.name;
  target = other.target;
  kind = other.kind;
  category = other.category;
  activeSteps = other.activeSteps;
  value = other.value;
  return *this;
}

bool Functional::setType() {
  if (!name.empty() && name[0] == 'R') {
    kind = kRegionFunctional;
    return true;
  }
  if (contains(name, " MO")) {
    kind = kMultiobjective;
    return true;
  }
  if (name.size() >= 4) {
    // The list is read in steps of four, three letters and a blank, and the position gives the
    // kind: a match at offset 8 is kind 2. The order of the list must therefore agree with the
    // kind constants.
    const std::string letters = name.substr(1, 3) + " ";
    const std::string list = kFunctionalKindLetters;
    for (std::size_t k = 0; k + 4 <= list.size(); k += 4) {
      if (list.compare(k, 4, letters) == 0) {
        kind = static_cast<std::int32_t>(k / 4);
        return true;
      }
    }
  }
  Logger::instance().channel(1) << "---  " << "Functional::setType" << "  ---" << "\n"
                                << "objective " << name << " is not supported\n";
  return false;
}

// A given list wins over the range, which includes both ends: 3 and 5 give steps 3, 4, 5. With
// first above last no steps remain and the result is false.
bool Functional::setActiveAt(std::int32_t first, std::int32_t last, const std::vector<std::int32_t>& list) {
  if (!list.empty()) {
    activeSteps = list;
  } else {
    activeSteps.clear();
    for (std::int32_t s = first; s <= last; ++s) activeSteps.push_back(s);
  }
  return !activeSteps.empty();
}

// True means the control is not set at any active step, and also that the problem has no control
// of this name. Active steps 3, 4 against control steps 1, 4 share step 4 and give false.
bool Functional::setDomain(const std::string& controlName) {
  bool result = true;
  for (const OptimizationControl& control : problem->controls) {
    if (control.name != controlName) continue;
    if (activeSteps.empty()) fatal("Error: setActiveAt should be called before setDomain\n", 1);
    std::vector<std::int32_t> steps;
    for (const auto& list : control.valueSteps) steps.insert(steps.end(), list.begin(), list.end());
    // Merge walk over both lists, taken as ascending.
    std::size_t i = 0, j = 0;
    while (i < activeSteps.size() && j < steps.size()) {
      if (activeSteps[i] < steps[j]) {
        ++i;
      } else if (steps[j] < activeSteps[i]) {
        ++j;
      } else {
        result = false;
        break;
      }
    }
  }
  return result;
}

// ---- Objective -------------------------------------------------------------------------

Objective::Objective(OptimizationProblem* problemIn, const std::string& text) : Functional(problemIn, text) {
  // Substring tests in this order, a later match overriding an earlier one.
  if (contains(name, "FLSM")) minimize = true;
  if (contains(name, "FNPV")) minimize = false;
  if (contains(name, " MAXIMIZE")) minimize = false;
  if (contains(name, " MINIMIZE")) minimize = true;
  // The setting is read once, here, so a later change of decisionMaker leaves minimize as it is.
  // This test comes last and overrides an explicit MAXIMIZE.
  const std::int32_t maker = OptimizationSettings::instance().decisionMaker;
  if (contains(name, " MO") && (maker == kSqProd || maker == kPMetric || maker == kInfMetric)) minimize = true;
}

bool Objective::parseTargets(const std::string& t) {
  target = t;
  return (name.compare(0, 4, "FNPV") == 0 || name.compare(0, 4, "FLSM") == 0) && name.size() >= 4 && t == "FIELD";
}

Objective& Objective::operator=(const Objective& other) {
  if (this == &other) return *this;
  Functional::operator=(other);
  minimize = other.minimize;
  return *this;
}

// ---- Constraint ------------------------------------------------------------------------

Constraint::Constraint(OptimizationProblem* problemIn, const std::string& text) : Functional(problemIn, text) {}

void Constraint::setValue(double v) {
  value = v;
  adValue = v;
}

Constraint& Constraint::operator=(const Constraint& other) {
  if (this == &other) return *this;
  Functional::operator=(other);
  bounds = other.bounds;
  slackValue = other.slackValue;
  slackWeight = other.slackWeight;
  adValue = other.adValue;
  return *this;
}

// Resizing comes first, so bounds has at least two entries even after a refusal. Outside the
// liquid balance, the lower bound must be strictly below the upper one, so equal bounds are
// refused.
bool Constraint::setBounds(const std::vector<double>& list) {
  bounds.resize(list.size(), 0.0);
  if (bounds.size() < 2) bounds.resize(2, 0.0);
  if (kind == kLiquidBalance) {
    // The reader passes only an upper bound u: the balance stays within [-u, u].
    const double upper = list.size() >= 2 ? list[1] : 0.0;
    if (upper < 0.0) return false;
    bounds[0] = -upper;
    bounds[1] = upper;
    return true;
  }
  if (list.size() < 2 || list[0] >= list[1]) return false;
  bounds[0] = list[0];
  bounds[1] = list[1];
  return true;
}

// infiniteBound is the caller's marker for no bound and is compared exactly, so the bounds must
// have been set with the same number.
bool Constraint::lowerOnly(double infiniteBound) const {
  return bounds.size() >= 2 && bounds[0] != -infiniteBound && bounds[1] == infiniteBound;
}

bool Constraint::parseTargets(const std::string& t) {
  target = t;
  const std::string code = name.substr(0, 4);
  if (code == "RTKH") return true;
  if (code.size() < 4) return false;
  const std::string quantity = code.substr(1, 3);
  const bool region = listed(kRegionCodes, code);
  // One matching well is enough for either flag: freeMatch records a well whose tested control is
  // not set at the active steps, boundMatch one where it is.
  bool freeMatch = false, boundMatch = false;
  SimulationData& data = problem->simulator().data();
  for (const auto& regionData : data.inputRegions) {
    for (const auto& [wellName, well] : regionData->wellModel.wellSpecs) {
      if (t != "FIELD" && t != wellName && t != well.groupName) continue;
      // Is the quantity itself a control of this well at the active steps?
      bool free = false;
      if (region) {
        free = setDomain("WBHP:" + wellName);
      } else if (quantity == "GOR") {
        // The ratio counts as fixed only when both rates are controlled, so one uncontrolled rate
        // leaves it free. The liquid quantities below follow the same rule with water and oil.
        free = setDomain("WGPR:" + wellName) || setDomain("WOPR:" + wellName);
      } else if (quantity == "LPR" || quantity == "LBR" || quantity == "WCT") {
        free = setDomain("WWPR:" + wellName) || setDomain("WOPR:" + wellName);
      } else {
        free = setDomain("W" + quantity + ":" + wellName);
      }
      bool applies = true;
      if (code[2] == 'P' || quantity == "WCT" || quantity == "GOR") applies = applies && well.wellType == -1;
      if (code[2] == 'I') {
        const char phase = code[1];
        const std::int32_t fluid = well.injectedFluid;
        const bool fits = (fluid == 0 && phase == 'W') || (fluid == 1 && phase == 'G') ||
                          (fluid == 2 && (phase == 'G' || phase == 'W')) || (fluid == 3 && phase == 'O');
        applies = applies && well.wellType == 1 && fits;
      }
      // Group codes need the well's group as target and field codes need FIELD. A W code accepts a
      // well, a group or FIELD.
      if (code[0] == 'G') applies = applies && t == well.groupName;
      if (code[0] == 'F') applies = applies && t == "FIELD";
      freeMatch = freeMatch || (free && applies);
      boundMatch = boundMatch || (!free && applies);
    }
  }
  bool valid = false;
  // Rate codes need a free well, region codes one whose WBHP control is set at an active step. A
  // code in neither list is refused.
  if (listed(kRateCodes, code)) valid = freeMatch;
  else if (region) valid = boundMatch;
  if (!valid) return false;
  // The phase the code names must be present in the run.
  const PhaseIndexSet& phases = data.phases;
  // A negative index means the phase is absent. L is satisfied by oil or water, and another second
  // letter, such as B in WBHP, asks for no phase.
  switch (code[1]) {
    case 'W': return phases.water >= 0;
    case 'G': return phases.gas >= 0;
    case 'O': return phases.oil >= 0;
    case 'L': return phases.oil >= 0 || phases.water >= 0;
    default: return true;
  }
}

// ---- CustomObjective and Multiobjective ------------------------------------------------

CustomObjective::CustomObjective(OptimizationProblem* problemIn, const std::string& text)
    : Objective(problemIn, text) {}

// Restarts both running figures from v along with the value, so whatever they held before is lost.
void CustomObjective::setValue(double v) {
  value = v;
  customValue = v;
  runningMaxNpv = v;
  runningNpv = v;
}

CustomObjective& CustomObjective::operator=(const CustomObjective& other) {
  if (this == &other) return *this;
  Objective::operator=(other);
  customValue = other.customValue;
  runningMaxNpv = other.runningMaxNpv;
  runningNpv = other.runningNpv;
  return *this;
}

Multiobjective::Multiobjective(OptimizationProblem* problemIn, const std::string& text)
    : Objective(problemIn, text) {}

void Multiobjective::setValue(double v) {
  value = v;
  adValue = v;
}

// Goes through Objective and Functional, so the direction is copied while problem is not.
Multiobjective& Multiobjective::operator=(const Multiobjective& other) {
  if (this == &other) return *this;
  Objective::operator=(other);
  adValue = other.adValue;
  return *this;
}

}  // namespace kova
