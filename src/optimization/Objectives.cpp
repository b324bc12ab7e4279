/*
 * Builds the objectives and constraints of an optimization run from their texts, evaluates them
 * over the stored well states and supplies the factors that carry their derivatives into one
 * penalized objective. Set-up fixes the order of the objectives list: an optional combination at
 * 0, then the declared objectives, then the constraints handled through slacks. Evaluation resets
 * a list, walks the time steps forward and the list backward, and lets functionals accumulate sums
 * or fold smooth extremes. Settings, simulated data and mismatch records are shared through the
 * OptimizationSettings and ControlSpaceReduction singletons, and the penalty factors read the
 * values left by the last evaluation.
 */
#include "optimization/Objectives.hpp"

#include <algorithm>
#include <cmath>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/WellState.hpp"

namespace kova {

namespace {

using tanglo::ADScalar;

// A rate that is NaN or infinite counts as no flow, so one bad record cannot turn a whole sum into
// NaN.
double finiteOrZero(double q) { return std::isfinite(q) ? q : 0.0; }

// The fourth integer of a record is -1 for a shut well. A shorter record counts as open.
bool isShut(const WellState& r) { return r.vIntData.size() > 3 && r.vIntData[3] == -1; }
// 1 is an injector and -1 a producer; 0 is returned for an empty record and matches neither.
std::int32_t wellKind(const WellState& r) { return r.vIntData.empty() ? 0 : r.vIntData[0]; }

// The warning of a functional dropped at set-up.
void dropWarning(const char* what, const std::string& text, const char* reason) {
  Logger::instance().channel(2) << "Warning: " << what << " " << text << reason << "\n";
}

bool inSteps(const std::vector<std::int32_t>& steps, std::int32_t s) {
  return std::find(steps.begin(), steps.end(), s) != steps.end();
}

}  // namespace

// Folds x into acc as a differentiable maximum, or minimum if lowerOnly, using 0.5 (a + b ±
// sqrt((a - b)^2 + 1e-10)). For a = 3 and b = 1 the maximum is about 0.5 (4 + 2) = 3 with nearly
// all the derivative from a. At a = b both operands get weight 0.5, where a plain maximum would
// have a kink.
void smoothExtremum(bool lowerOnly, ADScalar& acc, const ADScalar& x) {
  // An accumulator without derivatives counts as empty and is replaced, so a start value of 0 does
  // not take part in the extremum.
  if (acc.isConstant()) {
    acc = x;
    return;
  }
  const double a = acc.value(), b = x.value();
  const double g = std::sqrt((a - b) * (a - b) + 1e-10);
  const double h = lowerOnly ? -1.0 : 1.0;
  // d = 0.5 (da + db + h (a - b)(da - db) / g), gathered per operand.
  const double ca = 0.5 * (1.0 + h * (a - b) / g), cb = 0.5 * (1.0 - h * (a - b) / g);
  ADScalar folded = ca * acc + cb * x;
  // The weighted sum above carries the right derivatives, but its value lacks the smoothing term,
  // so the value is set separately.
  folded.setValue(0.5 * (a + b + h * g));
  acc = folded;
}

// ---- Set-up -----------------------------------------------------------------------------

Objectives::Objectives(Simulator& simulatorIn, OptimizationProblem& problemIn,
                       const std::vector<std::string>& objectiveTexts, const std::vector<std::string>& constraintTexts)
    : problem(&problemIn), simulator(&simulatorIn) {
  // The phase indices are needed by both set-up calls. A negative index means that the phase is
  // absent from the run.
  const PhaseIndexSet& phases = simulatorIn.data().phases;
  m_numPhases = simulatorIn.layout().numPhases;
  m_oil = phases.oil;
  m_water = phases.water;
  m_gas = phases.gas;
  // Objectives come first because setupConstraints may append slack constraints to their list and
  // raise numObjectives. The totals below are formed after both calls.
  setupObjectives(objectiveTexts);
  setupConstraints(constraintTexts);
  numFunctionals = numObjectives + numConstraints;
  stateRows = stateObjectiveRows + numStateConstraints;
  gradientRows = gradientObjectiveRows + numConstraintRows;
}

Objectives::~Objectives() = default;

void Objectives::setupObjectives(const std::vector<std::string>& texts) {
  // Turns each text into an objective with its active steps, targets and per-well weights. One
  // that fails a check is dropped with a warning, while its index i still selects the settings of
  // the texts after it.
  const OptimizationSettings& s = OptimizationSettings::instance();
  const SimulationData& data = simulator->data();
  const std::size_t np = static_cast<std::size_t>(m_numPhases);
  // Surface densities scaled by the largest one (NORMOBJ).
  std::vector<double> densityScale(np, 0.0);
  const auto putDensity = [&](int phase, double density) {
    if (phase >= 0 && static_cast<std::size_t>(phase) < np) densityScale[static_cast<std::size_t>(phase)] = density;
  };
  putDensity(m_oil, data.fluid.oilTable.surfaceDensity());
  putDensity(m_water, data.fluid.waterTable.surfaceDensity());
  putDensity(m_gas, data.fluid.gasTable.surfaceDensity());
  const double largest = densityScale.empty() ? 0.0 : *std::max_element(densityScale.begin(), densityScale.end());
  // Skipped when no density is known, which avoids a division by zero and leaves the scales at 0.
  if (largest > 0.0)
    for (double& d : densityScale) d /= largest;

  const bool historyMatching = s.optimizationType == 2;
  // Weights are laid out as slot * nW + well. History matching adds one slot behind the phases for
  // the bottom hole pressure, which evalNpvOrLeastSquares reads at np * nR + w.
  const std::size_t nSlots = np + (historyMatching ? 1 : 0);
  const std::size_t nW = static_cast<std::size_t>(problem->numWells);
  // Settings lists may be shorter than the number of texts; a missing entry gives an empty item.
  const auto setting = [](const auto& list, std::size_t i) {
    using Item = typename std::decay_t<decltype(list)>::value_type;
    return i < list.size() ? list[i] : Item{};
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    std::unique_ptr<Objective> f;
    if (text.find(" CUSTOM") != std::string::npos) f = std::make_unique<CustomObjective>(problem, text);
    else f = std::make_unique<Objective>(problem, text);
    if (!f->setType()) {
      dropWarning("Objective", text, " type is inconsistent.");
      continue;
    }
    // A formula error ends the run here, before simulation time is spent on it.
    if (const auto* custom = dynamic_cast<const CustomObjective*>(f.get())) checkCustomFormula(*custom);
    // Without a setting the span runs from control step 0 to the last one, and a later end is cut
    // back to the last existing step.
    const std::int32_t first = i < s.objectiveFirstSteps.size() ? s.objectiveFirstSteps[i] : 0;
    const std::int32_t last = std::min(i < s.objectiveLastSteps.size() ? s.objectiveLastSteps[i] : kLastControlStep,
                                       problem->numControlSteps - 1);
    if (!f->setActiveAt(first, last, {})) {
      dropWarning("Objective", text, " time span is inconsistent.");
      continue;
    }
    const std::string location = i < s.objectiveLocations.size() ? s.objectiveLocations[i] : "FIELD";
    if (!f->parseTargets(location)) {
      dropWarning("Objective", text, " domain is inconsistent.");
      continue;
    }
    f->weights.assign(nSlots * nW, 0.0);
    // The second table depends on the kind of run: yearly discounts per slot and well, or one
    // saturation weight per phase. evalNpvOrLeastSquares receives either through the same
    // parameter.
    if (s.optimizationType == 1) f->discounts.assign(nSlots * nW, 0.0);
    else f->saturationWeights.assign(nSlots > 0 ? nSlots - 1 : 0, 0.0);

    const std::vector<std::string> words = setting(s.termQuantities, i);
    const std::vector<bool> injection = setting(s.termInjection, i);
    const std::vector<std::string> locations = setting(s.termLocations, i);
    const std::vector<double> prices = setting(s.termWeights, i);
    const std::vector<double> yearly = setting(s.termDiscounts, i);
    for (std::size_t k = 0; k < words.size(); ++k) {
      const std::string& word = words[k];
      std::int64_t slot = -1;
      if (word == "PRESSURE") slot = static_cast<std::int64_t>(nSlots) - 1;
      else if (word.find("GAS") != std::string::npos) slot = m_gas;
      else if (word.find("WATER") != std::string::npos) slot = m_water;
      else if (word.find("OIL") != std::string::npos) slot = m_oil;
      if (slot < 0) continue;  // the phase is absent from the run
      const double weight = k < prices.size() ? prices[k] : 0.0;
      // Saturation weights hold for the whole model, so such a term is finished without going
      // through the wells.
      if (word.find("SAT") != std::string::npos) {
        if (static_cast<std::size_t>(slot) < f->saturationWeights.size())
          f->saturationWeights[static_cast<std::size_t>(slot)] = weight;
        continue;
      }
      // A phase slot beyond the run's phases (phases not yet known) has no weight.
      if (static_cast<std::size_t>(slot) >= nSlots) continue;
      const std::string where = k < locations.size() ? locations[k] : "FIELD";
      const bool injector = k < injection.size() && injection[k];
      std::size_t w = 0;
      for (const auto& [wellName, well] : data.inputRegions.front()->wellModel.wellSpecs) {
        // Counted before the filters below, so that the index keeps step with the map's order even
        // for wells that are skipped. It must agree with the well numbering of the problem.
        const std::size_t index = w++;
        if (index >= nW) break;
        if (where != "FIELD" && where != well.groupName) continue;
        const bool producer = problem->wellTypes[index] == -1;
        // Skips wells on the wrong side: both flags true means an injection term on a producer,
        // both false a production term on a well that is none.
        if (injector == producer) continue;
        double value = weight;
        // The mismatch is squared, so the density scale enters squared as well. With surface
        // densities of 800 and 1000, the first phase has scale 0.8 and its weight is multiplied by
        // 0.64. The pressure slot is left out, since it has no density.
        if (historyMatching && s.normalizeByDensity && static_cast<std::size_t>(slot) < nSlots - 1)
          value *= densityScale[static_cast<std::size_t>(slot)] * densityScale[static_cast<std::size_t>(slot)];
        // Assigned and not added: a later term for the same phase and well replaces an earlier
        // one.
        f->weights[static_cast<std::size_t>(slot) * nW + index] = value;
        if (!historyMatching) f->discounts[static_cast<std::size_t>(slot) * nW + index] = k < yearly.size() ? yearly[k] : 0.0;
      }
    }
    objectives.push_back(std::move(f));
  }
  // With several objectives, a combination goes in front and the declared ones move to 1, 2 and so
  // on. evalMultiobjective uses these positions as derivative indices, so the insertion has to
  // come last.
  multiobjective = objectives.size() > 1;
  if (multiobjective) {
    auto combined = std::make_unique<Multiobjective>(problem, texts.front() + " MO");
    combined->setType();
    combined->setActiveAt(0, problem->numControlSteps - 1, {});
    combined->parseTargets("FIELD");
    objectives.insert(objectives.begin(), std::move(combined));
  }
  numObjectives = objectives.size();
  // However many objectives there are, they share one row, because the others act on the optimizer
  // through the first one.
  stateObjectiveRows = 1;
  gradientObjectiveRows = 1;
}

void Objectives::setupConstraints(const std::vector<std::string>& texts) {
  // Builds the constraints, moves region functionals behind the state constraints, expands them
  // per well and, with slacks in use, hands the state constraints over to the objectives. The
  // steps depend on each other in this order.
  OptimizationSettings& s = OptimizationSettings::instance();
  if (!s.hasConstraints) {
    numConstraints = numStateConstraints = numConstraintRows = 0;
    return;
  }
  for (std::size_t j = 0; j < texts.size(); ++j) {
    const std::string& text = texts[j];
    auto c = std::make_unique<Constraint>(problem, text);
    // The target follows " @ ", so "X @ P1" applies to P1. Without the separator the target is
    // empty and parseTargets decides.
    const std::size_t at = text.find(" @ ");
    const std::string target = at == std::string::npos ? std::string() : text.substr(at + 3);
    const char* reason = nullptr;
    // The checks run in order and stop at the first failure, whose reason goes into the warning.
    if (!c->setType()) reason = " type is inconsistent.";
    else if (!c->setBounds(j < s.constraintBounds.size() ? s.constraintBounds[j] : std::vector<double>{}))
      reason = " bounds are inconsistent.";
    else if (!c->setActiveAt(j < s.constraintFirstSteps.size() ? s.constraintFirstSteps[j] : 0,
                             problem->numControlSteps - 1,
                             j < s.constraintSteps.size() ? s.constraintSteps[j] : std::vector<std::int32_t>{}))
      reason = " time span is inconsistent.";
    else if (!c->parseTargets(target)) reason = " domain is inconsistent.";
    if (reason != nullptr) {
      dropWarning("Constraint", text, reason);
      continue;
    }
    constraints.push_back(std::move(c));
  }
  // Preliminary counts: expandRegionFunctionals takes region functionals off numStateConstraints,
  // and the other two are set again after it.
  numConstraints = numStateConstraints = numConstraintRows = constraints.size();

  // Region functionals to the back.
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (constraints[i]->kind != kRegionFunctional) continue;
    // Swaps a region functional with the last other constraint behind it, so R, A, B becomes B, A,
    // R. The state constraints then fill the front of the list, which the hand-over to slacks
    // below relies on, though their own order may change.
    for (std::size_t k = constraints.size(); k-- > i + 1;) {
      if (constraints[k]->kind != kRegionFunctional) {
        std::swap(constraints[i], constraints[k]);
        break;
      }
    }
  }
  expandRegionFunctionals();
  numConstraints = numConstraintRows = constraints.size();
  // If no constraint is left, the flag is cleared and later evaluations skip them altogether.
  if (numConstraints == 0) s.hasConstraints = false;

  if (s.useSlacks && s.hasConstraints) {
    // Just the state constraints at the front get slacks; region functionals stay behind as
    // constraints.
    numSlackVariables = numStateConstraints;
    for (std::size_t k = 0; k < numSlackVariables; ++k) {
      constraints[k]->category = "Objective";
      objectives.push_back(std::move(constraints[k]));
    }
    // The moved entries are null pointers by now and must leave the list before anything walks it.
    constraints.erase(constraints.begin(), constraints.begin() + static_cast<std::ptrdiff_t>(numSlackVariables));
    // The counts shift by the same amount on both sides, so numObjectives + numConstraints stays
    // the total of functionals.
    numObjectives += numSlackVariables;
    numConstraints -= numSlackVariables;
    numStateConstraints -= numSlackVariables;
    numConstraintRows -= numSlackVariables;
    multiobjective = numObjectives > 1;
  }
}

void Objectives::expandRegionFunctionals() {
  // Replaces a region functional by copies for single wells and control steps, because
  // evalRegionFunctional handles one well and the first active step of a functional.
  const OptimizationProblem& p = *problem;
  // Runs backward so that copies inserted behind position i do not shift the entries still to be
  // visited.
  for (std::size_t i = constraints.size(); i-- > 0;) {
    if (constraints[i]->kind != kRegionFunctional) continue;
    const Constraint& region = static_cast<const Constraint&>(*constraints[i]);
    --numStateConstraints;
    const bool thickness = region.name.compare(0, 4, "RTKH") == 0;
    // The third letter restricts the functional to injectors (I) or producers (P); other letters
    // accept both.
    const char third = region.name.size() > 2 ? region.name[2] : ' ';
    std::vector<std::unique_ptr<Functional>> copies;
    for (std::size_t c = 0; c < p.controls.size(); ++c) {
      const OptimizationControl& control = p.controls[c];
      for (const auto& steps : control.valueSteps) {
        if (steps.empty()) continue;
        // Steps that share one control value are represented by their first.
        const std::int32_t s = steps.front();
        if (!inSteps(region.activeSteps, s)) continue;
        // This kind compares a control with its value one step earlier, so the earlier step has to
        // be active too.
        if (thickness && !inSteps(region.activeSteps, s - 1)) continue;
        const std::int32_t wi = control.wellIndex;
        if (wi < 0) continue;
        const std::size_t w = static_cast<std::size_t>(wi);
        if (third == 'I' && p.wellTypes[w] != 1) continue;
        if (third == 'P' && p.wellTypes[w] != -1) continue;
        if (region.target != "FIELD" && region.target != p.wellGroups[w] && region.target != p.wellNames[w])
          continue;
        auto copy = std::make_unique<Constraint>(region);
        copy->activeSteps = {s};
        // The earlier step is added behind s when the control has a value of its own there. The
        // evaluation takes the front entry as its step, so s must stay first.
        if (thickness && p.findControlIndex(s - 1, static_cast<std::int32_t>(c)) != -1)
          copy->activeSteps.push_back(s - 1);
        // The copy's name shows the well in place of the original target.
        if (const std::size_t at = copy->name.find(region.target); at != std::string::npos)
          copy->name.replace(at, region.target.size(), p.wellNames[w]);
        copy->target = p.wellNames[w];
        copies.push_back(std::move(copy));
      }
    }
    if (copies.empty()) continue;
    // This destroys the functional that region refers to, so region must not be used from here on.
    // All copies are complete at this point.
    constraints[i] = std::move(copies.front());
    constraints.insert(constraints.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                       std::make_move_iterator(copies.begin() + 1), std::make_move_iterator(copies.end()));
  }
}

// ---- Evaluation -------------------------------------------------------------------------

void Objectives::evaluateObjectives(std::vector<double>& out) {
  // Evaluates the objectives once and repeats the stored values while the flag objectivesEvaluated
  // stays set. New well states take effect after that flag is cleared.
  OptimizationSettings& s = OptimizationSettings::instance();
  if (!s.objectivesEvaluated) {
    // Has to come before the evaluation, which compares the active steps with the current
    // numbering of control steps.
    remapActiveSteps();
    evaluate(objectives, out);
    lastObjectiveValues = out;
    s.objectivesEvaluated = true;
    if (s.outputFlag(OutputFlag::ObjDetails)) writeObjectiveFile(out);
    return;
  }
  // The functionals hold their own values; the first objective's value was
  // changed after them (regularization term, PCA on data).
  out = lastObjectiveValues;
}

// Appends the constraint values behind what the caller already holds. They are computed anew on
// each call, without the cache that the objectives have.
void Objectives::evaluateConstraints(std::vector<double>& values) {
  if (!OptimizationSettings::instance().hasConstraints) return;
  std::vector<double> own;
  evaluate(constraints, own);
  values.insert(values.end(), own.begin(), own.end());
}

void Objectives::evaluate(std::vector<std::unique_ptr<Functional>>& list, std::vector<double>& out) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  out.assign(list.size(), 0.0);
  ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  // The records of the mismatch belong to the objectives' evaluation: a
  // later evaluation of the constraints keeps them.
  const bool objectiveList = &list == &objectives;
  if (objectiveList && reduction.dataPca)
    reduction.simulatedData.assign(static_cast<std::size_t>(std::max(reduction.dataSize, 0)), 0.0);
  // One entry per well quantity, followed by one per phase when a saturation history is present.
  // saturationMismatch writes to the entries behind the well quantities.
  if (objectiveList && s.outputFlag(OutputFlag::ObjHistPh))
    reduction.objectiveByPhase.assign(
        static_cast<std::size_t>(std::max(s.quantitiesPerWell, 0) + (s.satHistoryPresent ? m_numPhases : 0)), 0.0);
  // Values build up over the time steps, so they start from zero in each evaluation.
  for (auto& f : list) f->setValue(0.0);
  for (std::int32_t t = 0; t < problem->numTimeSteps; ++t) eval_f_(t, list, out);
  // PCA replaces the first value by the reduced mismatch. Regularization is added after it, as it
  // would be lost in the other order.
  if (objectiveList && reduction.dataPca) applyPcaOnData(out);
  if (objectiveList && s.regularizationActive && !out.empty()) Regularization::instance().addRegularizationTerm(out);
}

void Objectives::eval_f_(std::int32_t t, std::vector<std::unique_ptr<Functional>>& list, std::vector<double>& values) {
  const std::int32_t s = problem->timeStepControlSteps[static_cast<std::size_t>(t)];
  // Runs backward so that entry 0, which may be the combination, is handled after the objectives
  // it combines have written their values for this step.
  for (std::size_t i = list.size(); i-- > 0;) {
    Functional& f = *list[i];
    // Steps outside the functional's span leave both its value and its entry in values as they
    // were.
    if (!inSteps(f.activeSteps, s)) continue;
    switch (f.kind) {
      case kWaterInjectionRate:
      case kGasInjectionRate:
      case kOilInjectionRate: {
        const std::int32_t phase = f.kind == kWaterInjectionRate ? m_water : f.kind == kGasInjectionRate ? m_gas : m_oil;
        evalRateFunctional(t, f.kind, phase, +1, static_cast<Constraint&>(f));
        break;
      }
      case kWaterProductionRate:
      case kGasProductionRate:
      case kOilProductionRate: {
        const std::int32_t phase =
            f.kind == kWaterProductionRate ? m_water : f.kind == kGasProductionRate ? m_gas : m_oil;
        evalRateFunctional(t, f.kind, phase, -1, static_cast<Constraint&>(f));
        break;
      }
      case kGasOilRatio:
      case kWaterCut:
      case kLiquidProductionRate:
      case kBottomHolePressure:
      // Phase -2 marks a quantity that is not one phase's rate; evalRateFunctional then forms it
      // from the pressure or from several phases.
      case kLiquidBalance: evalRateFunctional(t, f.kind, -2, -1, static_cast<Constraint&>(f)); break;
      case kNetPresentValue: {
        // Tested before the plain case because a custom objective shares its kind.
        // evalCustomObjective updates the value itself, so the returned net present value of the
        // step serves the report alone and must not be added.
        if (auto* custom = dynamic_cast<CustomObjective*>(&f)) {
          const double dnpv = evalCustomObjective(t, *custom, custom->weights, custom->discounts);
          if (OptimizationSettings::instance().outputFlag(OutputFlag::ObjAd))
            writeAdObjective(t, static_cast<std::int32_t>(i), dnpv, *custom);
          break;
        }
        const Objective& o = static_cast<const Objective&>(f);
        f.value += evalNpvOrLeastSquares(t, kNetPresentValue, o.weights, o.discounts);
        break;
      }
      case kLeastSquares: {
        const Objective& o = static_cast<const Objective&>(f);
        f.value += evalNpvOrLeastSquares(t, kLeastSquares, o.weights, o.saturationWeights);
        break;
      }
      case kMultiobjective:
        // The combination needs the finished sums of the other objectives, so it is computed in
        // the last time step and just for entry 0 of the objectives list.
        if (t == problem->numTimeSteps - 1 && multiobjective && &list == &objectives && i == 0 &&
            dynamic_cast<Multiobjective*>(&f) != nullptr)
          evalMultiobjective(values);
        break;
      case kWaterInjectionTotal:
      case kWaterProductionTotal:
      case kOilProductionTotal:
      case kGasProductionTotal:
      case kGasInjectionTotal: {
        // A total is a net present value with unit prices on one phase and no discount.
        const std::vector<double> weights = totalPrices(f.kind);
        f.value += evalNpvOrLeastSquares(t, kNetPresentValue, weights, std::vector<double>(weights.size(), 0.0));
        break;
      }
      case kRegionFunctional: evalRegionFunctional(t, static_cast<Constraint&>(f)); break;
      default: Logger::instance().channel(2) << "eval_f_: default case in switch\n"; break;
    }
    // Written after each step, so the entry holds the accumulated value so far.
    values[i] = f.value;
  }
}

// Prices that turn the net present value into a cumulative volume, laid out as phase * nW + well.
// Injection rates are stored negative, so injectors get -1: a rate of -50 over 10 days contributes
// +500. An absent phase leaves all prices at 0 and the total with them.
std::vector<double> Objectives::totalPrices(std::int32_t kind) const {
  const std::size_t nW = static_cast<std::size_t>(problem->numWells);
  std::vector<double> prices(static_cast<std::size_t>(m_numPhases) * nW, 0.0);
  const std::int32_t phase = kind == kWaterInjectionTotal || kind == kWaterProductionTotal ? m_water
                             : kind == kOilProductionTotal                                 ? m_oil
                                                                                           : m_gas;
  const bool injection = kind == kWaterInjectionTotal || kind == kGasInjectionTotal;
  if (phase < 0) return prices;
  for (std::size_t w = 0; w < nW; ++w) {
    const std::int32_t type = problem->wellTypes[w];
    if (injection && type == 1) prices[static_cast<std::size_t>(phase) * nW + w] = -1.0;
    if (!injection && type == -1) prices[static_cast<std::size_t>(phase) * nW + w] = 1.0;
  }
  return prices;
}

// Returns the well records at the end of time step t, stored at t + 1. The run ends if they are
// missing or do not cover the problem's wells one for one, since callers index weights and names
// by record position without a further test.
const std::vector<WellState>& Objectives::recordsAfter(std::int32_t t) const {
  const std::size_t k = static_cast<std::size_t>(t) + 1;
  if (k >= problem->storedStates.size())
    fatal("Error: no stored well states for time step " + std::to_string(t) + "\n", 1);
  const std::vector<WellState>& records = problem->storedStates[k];
  // Weights and history are laid out per well of the problem's table.
  if (records.size() != static_cast<std::size_t>(problem->numWells))
    fatal("Error: the stored well states of time step " + std::to_string(t) + " hold " +
              std::to_string(records.size()) + " wells instead of " + std::to_string(problem->numWells) + "\n",
          1);
  return records;
}

double Objectives::evalNpvOrLeastSquares(std::int32_t t, std::int32_t kind, const std::vector<double>& weights,
                                         const std::vector<double>& second) {
  // Contribution of one time step, either cash flow or squared mismatch. The parameter second
  // holds discounts for the former and saturation weights for the latter. Custom objectives and
  // field totals come through here as well.
  const OptimizationSettings& settings = OptimizationSettings::instance();
  const OptimizationProblem& p = *problem;
  const std::int32_t s = p.timeStepControlSteps[static_cast<std::size_t>(t)];
  const std::size_t k = static_cast<std::size_t>(t) + 1;
  const double dt = p.timeStepWeights[k];
  const double time = p.stateTimes[k];
  if (kind != kNetPresentValue && kind != kLeastSquares)
    fatal("Error: no existing type of optimization is defined.\n", 1);
  // A step of no length earns nothing, and its well states are not even looked up.
  if (kind == kNetPresentValue && dt == 0.0) return 0.0;
  if (kind == kLeastSquares) {
    const auto& steps = p.controlStepTimeSteps[static_cast<std::size_t>(s)];
    // A mismatch is taken once per control step, at its last time step, because the history has
    // one set of values for each control step.
    if (steps.empty() || steps.back() != t) return 0.0;
  }
  const std::vector<WellState>& records = recordsAfter(t);
  const std::size_t nR = records.size();
  const std::size_t np = static_cast<std::size_t>(m_numPhases);
  const std::size_t nH = static_cast<std::size_t>(settings.quantitiesPerWell);
  if (kind == kLeastSquares) {
    // Every well needs its history quantities and control word in this step.
    const std::size_t step = static_cast<std::size_t>(s);
    // The history keeps nH columns per well: the phases first and the bottom hole pressure in the
    // last one, hence at least np + 1. Checked once here because the loops below index it
    // directly.
    if (nH < np + 1 || step >= p.historyValues.size() || step >= p.historyStd.size() ||
        step >= p.historyControlWords.size() || p.historyValues[step].size() < nR * nH ||
        p.historyStd[step].size() < nR * nH || p.historyControlWords[step].size() < nR)
      fatal("Error: the history of control step " + std::to_string(s) + " does not hold " + std::to_string(nH) +
                " quantities for each of the " + std::to_string(nR) + " wells\n",
            1);
  }
  // Noise level of a history column. A missing or non-positive deviation, or normalization
  // switched off, gives 1, so the division by its square leaves the term unchanged.
  const auto sigmaAt = [&](std::size_t column) {
    const auto& deviations = p.historyStd[static_cast<std::size_t>(s)];
    const double sigma = column < deviations.size() ? deviations[column] : 0.0;
    return sigma <= 0.0 || !settings.normalizeProductionByNoise ? 1.0 : sigma;
  };
  // A mismatch term of quantity slot q: the simulated value for PCA on
  // data, the squared difference for the history by phase.
  ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  const bool byPhase = settings.outputFlag(OutputFlag::ObjHistPh);
  const auto record = [&](std::size_t column, double value, std::size_t q, double d) {
    if (reduction.dataPca) {
      // Simulated data are ordered by control step, then well, then quantity. With 4 quantities
      // and 3 wells, column 5 of control step 2 lands at 2 * 12 + 5 = 29.
      const std::size_t at = static_cast<std::size_t>(s) * nH * nR + column;
      if (at < reduction.simulatedData.size()) reduction.simulatedData[at] = value;
    }
    if (byPhase && q < reduction.objectiveByPhase.size()) reduction.objectiveByPhase[q] += d;
  };
  double sum = 0.0;
  for (std::size_t w = 0; w < nR; ++w) {
    const WellState& r = records[w];
    // A well without pressures has no record in this step and is passed over for both kinds.
    if (r.vPressures.empty()) continue;
    // Shut wells earn nothing, but they stay in the mismatch, where the history may hold values
    // for them.
    if (kind == kNetPresentValue && isShut(r)) continue;
    if (kind == kLeastSquares) {
      const std::string& word = p.historyControlWords[static_cast<std::size_t>(s)][w];
      // The history declares the well inactive while the simulation has a record for it; the two
      // cannot be compared, so the run ends.
      if (word == "NON_ACTIVE") fatal("Error: well state ACTIVE is inconsistent with the history!\n", 1);
      if (word == "IGNORED") continue;
    }
    for (std::size_t ph = 0; ph < np && ph < r.vPhaseRatesAtSC.size(); ++ph) {
      const double q = finiteOrZero(r.vPhaseRatesAtSC[ph]);
      if (kind == kNetPresentValue) {
        const bool producer = wellKind(r) == -1;
        // Flow against the well's type, such as backflow in a producer, earns nothing. Injection
        // rates are negative, so a positive price makes injection a cost.
        if ((producer && q >= 0.0) || (!producer && q <= 0.0))
          sum += dt * weights[ph * nR + w] / std::pow(1.0 + second[ph * nR + w], time / 365.0) * q;
      } else {
        const std::size_t column = w * nH + ph;
        const double h = p.historyValues[static_cast<std::size_t>(s)][column];
        const double sigma = sigmaAt(column);
        const double d = (q - h) * (q - h);
        sum += d * weights[ph * nR + w] / (sigma * sigma);
        // The record by phase takes the plain squared difference, without weight or noise level.
        record(column, q, ph, d);
      }
    }
    if (kind == kLeastSquares) {
      // The pressure comes last among the well's columns, and its weight sits in the slot behind
      // the phases.
      const std::size_t column = w * nH + nH - 1;
      const double h = p.historyValues[static_cast<std::size_t>(s)][column];
      const double sigma = sigmaAt(column);
      const double d = (r.vPressures[0] - h) * (r.vPressures[0] - h);
      sum += d * weights[np * nR + w] / (sigma * sigma);
      record(column, r.vPressures[0], nH - 1, d);
    }
  }
  if (kind == kLeastSquares && settings.satHistoryPresent && static_cast<std::size_t>(s) < p.satHistoryValues.size() &&
      !p.satHistoryValues[static_cast<std::size_t>(s)].empty()) {
    // The cells' saturations at the end of the step.
    problem->restoreState(t + 1, false);
    // Reads saturations from the flow block, so it depends on the state restored just above.
    sum += saturationMismatch(s, second);
  }
  return sum;
}

// Sums the weighted squared differences between cell saturations and their history for control
// step s. The state at the end of that step has to be in place in the flow block before the call.
double Objectives::saturationMismatch(std::int32_t s, const std::vector<double>& weights) {
  const OptimizationSettings& settings = OptimizationSettings::instance();
  ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  const std::vector<double>& observed = problem->satHistoryValues[static_cast<std::size_t>(s)];
  const std::size_t np = static_cast<std::size_t>(m_numPhases);
  // The number of cells follows from the history's size, which holds one value per phase and cell.
  const std::size_t cells = np == 0 ? 0 : observed.size() / np;
  const bool byPhase = settings.outputFlag(OutputFlag::ObjHistPh);
  const std::size_t nH = static_cast<std::size_t>(std::max(settings.quantitiesPerWell, 0));
  double sum = 0.0;
  for (std::size_t c = 0; c < cells; ++c)
    for (std::size_t ph = 0; ph < np; ++ph) {
      // The history is ordered by phase, then cell: with 100 cells, phase 1 of cell 7 is at 107.
      const std::size_t k = ph * cells + c;
      const double S = cellSaturation(c, static_cast<std::int32_t>(ph)).value();
      const double h = observed[k];
      if (reduction.dataPca) {
        // Saturations start at an offset kept per control step. They are recorded before the test
        // below, so the simulated vector also covers cells without an observation.
        const std::size_t at = static_cast<std::size_t>(reduction.staticDataStart.at(static_cast<std::size_t>(s))) + k;
        if (at < reduction.simulatedData.size()) reduction.simulatedData[at] = S;
      }
      // A value of -1 or less means that nothing was observed. The negated comparison also skips
      // NaN.
      if (!(h > -1.0)) continue;
      const double sigma = saturationSigma(s, k);
      const double d = (S - h) * (S - h);
      sum += d * (ph < weights.size() ? weights[ph] : 0.0) / (sigma * sigma);
      if (byPhase && nH + ph < reduction.objectiveByPhase.size()) reduction.objectiveByPhase[nH + ph] += d;
    }
  return sum;
}

// Noise level of a saturation value, with 1 in place of a missing or non-positive deviation or
// when normalization is off.
double Objectives::saturationSigma(std::int32_t s, std::size_t k) const {
  const OptimizationSettings& settings = OptimizationSettings::instance();
  const auto& deviations = problem->satHistoryStd;
  double sigma = 0.0;
  if (settings.saturationHistory && static_cast<std::size_t>(s) < deviations.size() &&
      k < deviations[static_cast<std::size_t>(s)].size())
    sigma = deviations[static_cast<std::size_t>(s)][k];
  return sigma <= 0.0 || !settings.normalizeSeismicByNoise ? 1.0 : sigma;
}

const tanglo::ADScalar& Objectives::cellSaturation(std::size_t cell, std::int32_t phase) const {
  // Unknowns are stored cell by cell, with the saturations starting at SAT within each cell. The
  // returned reference points into the flow block, so its content follows the state that is
  // restored there.
  const tanglo::ADLevel& level = problem->flowBlock().unknowns.levels[0];
  const std::size_t at = cell * static_cast<std::size_t>(level.unknownsPerCell()) +
                         static_cast<std::size_t>(simulator->layout().SAT + phase);
  if (at >= level.values.size())
    fatal("Error: the saturation history names cell " + std::to_string(cell) + " beyond the model's cells\n", 1);
  return level.values[at];
}

void Objectives::evalRateFunctional(std::int32_t t, std::int32_t kind, std::int32_t phase, std::int32_t sense,
                                    Constraint& f) {
  // Forms the constrained quantity of each targeted well, or of their sum, and folds it into
  // adValue by smoothExtremum. As adValue lives on between calls, it ends as the extremum over the
  // functional's active time steps.
  const OptimizationSettings& settings = OptimizationSettings::instance();
  const OptimizationProblem& p = *problem;
  const std::vector<WellState>& records = recordsAfter(t);
  const std::size_t nR = records.size();
  // Names starting with G or F act on the sum over the targeted wells; otherwise the extremum is
  // taken over single wells.
  const bool aggregate = !f.name.empty() && (f.name[0] == 'G' || f.name[0] == 'F');
  const bool lowerOnly = f.lowerOnly(settings.infiniteBound);
  // The pressure is one variable per well, while rate quantities have one variable per phase.
  const std::size_t Z = kind == kBottomHolePressure ? 1 : static_cast<std::size_t>(m_numPhases);
  std::vector<ADScalar> items(Z, ADScalar(0.0));
  const auto isPhase = [&](std::int32_t ph) { return ph >= 0 && (ph == m_oil || ph == m_water || ph == m_gas); };
  const auto warn = [] { Logger::instance().channel(2) << "Warning: cannot use this constraint functional\n"; };
  const auto item = [&](std::int32_t ph) -> const ADScalar& { return items[static_cast<std::size_t>(ph)]; };
  // The quantity of a ratio or sum kind from the (summed) phase items.
  const auto combined = [&](ADScalar& e) {
    if (kind == kGasOilRatio) {
      // With a denominator not above 1e-10 the ratio is not formed, and e keeps its start value of
      // 0.
      if (m_oil >= 0 && m_gas >= 0 && item(m_oil).value() > 1e-10) e = item(m_gas) / item(m_oil);
    } else if (kind == kWaterCut) {
      if (m_oil >= 0 && m_water >= 0 && item(m_water).value() + item(m_oil).value() > 1e-10)
        e = item(m_water) / (item(m_water) + item(m_oil));
    } else if (kind == kLiquidProductionRate || kind == kLiquidBalance) {
      if (m_oil >= 0) e += item(m_oil);
      if (m_water >= 0) e += item(m_water);
    } else {
      warn();
    }
  };

  for (std::size_t w = 0; w < nR; ++w) {
    const WellState& r = records[w];
    if (r.vPressures.empty() || isShut(r)) continue;
    if (f.target != "FIELD" && f.target != p.wellNames[w] && f.target != p.wellGroups[w]) continue;
    // Gives each time step, and each well if not summed, its own block of Z derivative indices.
    // With 3 wells and 2 phases, phase 1 of well 1 in step 4 has Y = 13 and index 27. Code that
    // reads the derivatives must use the same numbering.
    const std::size_t Y = aggregate ? static_cast<std::size_t>(t) : static_cast<std::size_t>(t) * nR + w;
    for (std::size_t k = 0; k < Z; ++k) items[k].seed(Y * Z + k);
    ADScalar e(0.0);
    const std::int32_t type = wellKind(r);
    if (kind == kBottomHolePressure) {
      items[0].setValue(r.vPressures[0]);
      e = items[0];
    } else if (kind == kLiquidBalance) {
      for (std::size_t k = 0; k < Z && k < r.vPhaseRatesAtSC.size(); ++k) {
        const double q = finiteOrZero(r.vPhaseRatesAtSC[k]);
        // Rates keep their sign, so the sum is production minus injection: a producer at 80 and an
        // injector at -100 give -20. Flow against the well's type is left out.
        if ((type == 1 && q < 0.0) || (type == -1 && q > 0.0)) items[k].setValue(items[k].value() + q);
      }
    } else {
      const auto take = [&](double amount, std::size_t k) {
        // Sums gather all targeted wells in the same items; single wells overwrite what the
        // previous well left there.
        items[k].setValue(aggregate ? items[k].value() + amount : amount);
      };
      if (type == 1 && sense == +1) {
        for (std::size_t k = 0; k < Z && k < r.vPhaseRatesAtSC.size(); ++k) {
          const double q = finiteOrZero(r.vPhaseRatesAtSC[k]);
          // Injection rates are stored negative and are turned into positive amounts for the
          // comparison with bounds.
          take(q < 0.0 ? -q : 0.0, k);
        }
        if (isPhase(phase)) e = item(phase);
      } else if (type == -1 && sense == -1) {
        for (std::size_t k = 0; k < Z && k < r.vPhaseRatesAtSC.size(); ++k) {
          const double q = finiteOrZero(r.vPhaseRatesAtSC[k]);
          take(q > 0.0 ? q : 0.0, k);
        }
        if (isPhase(phase)) e = item(phase);
        else combined(e);
      }
    }
    if (!aggregate) smoothExtremum(lowerOnly, f.adValue, e);
  }
  // Ratios are formed after the wells have been summed. Water 10 of 20 in one well and 0 of 80 in
  // another give a water cut of 0.1, not the average 0.25.
  if (aggregate) {
    ADScalar e(0.0);
    if (isPhase(phase)) e = item(phase);
    else combined(e);
    smoothExtremum(lowerOnly, f.adValue, e);
  }
  f.value = f.adValue.value();
}

void Objectives::evalRegionFunctional(std::int32_t t, Constraint& f) {
  // Compares a well's control value with its pressure, its rate or its earlier control value, as a
  // relative deviation that is 0 when they agree. Derivatives are taken with respect to the
  // control values themselves, indexed by their position in the control vector.
  const OptimizationSettings& settings = OptimizationSettings::instance();
  OptimizationProblem& p = *problem;
  const std::string code = f.name.substr(0, 4);
  const std::int32_t s = p.timeStepControlSteps[static_cast<std::size_t>(t)];
  std::vector<double> u0;
  p.getControls(u0, false);
  const bool lowerOnly = f.lowerOnly(settings.infiniteBound);
  // The front entry is the step that belongs to the functional. In any other step the result found
  // so far is passed on unchanged.
  if (f.activeSteps.empty() || s != f.activeSteps.front()) {
    f.value = f.adValue.value();
    return;
  }
  const auto well = std::find(p.wellNames.begin(), p.wellNames.end(), f.target);
  if (well == p.wellNames.end()) return;
  const std::int32_t i = static_cast<std::int32_t>(well - p.wellNames.begin());
  std::int32_t j = -1;
  // The first control that belongs to the well is the one used.
  for (std::size_t c = 0; c < p.controls.size(); ++c) {
    if (p.controls[c].wellIndex == i) {
      j = static_cast<std::int32_t>(c);
      break;
    }
  }
  if (j < 0) return;
  const WellState& r = recordsAfter(t)[static_cast<std::size_t>(i)];
  const bool thickness = code == "RTKH";
  if (r.vPressures.empty() && !thickness) return;
  const std::int32_t k = p.findControlIndex(s, j);
  if (k < 0) return;
  // Seeded with the control's own index k, so the derivatives of g refer directly to entry k of
  // the control vector.
  const ADScalar u(u0[static_cast<std::size_t>(k)], static_cast<std::uint64_t>(k));
  const std::size_t np = static_cast<std::size_t>(m_numPhases);

  if (code == "RBHP") {
    // Relative distance of the control from the pressure: a control of 210 against 200 gives 0.05.
    ADScalar g = u / r.vPressures[0] - 1.0;
    // Over the time steps of the control step, an upper bound keeps the deviation largest in
    // magnitude and a pure lower bound the smallest, which is the critical one in either case.
    const bool takes = f.adValue.isConstant() || (!lowerOnly && std::fabs(g.value()) > std::fabs(f.adValue.value())) ||
                       (lowerOnly && std::fabs(g.value()) < std::fabs(f.adValue.value()));
    if (takes) f.adValue = g;
  } else if (code[3] == 'R' && !thickness) {
    const std::int32_t ph = code[1] == 'O' ? m_oil : code[1] == 'G' ? m_gas : m_water;
    if (ph >= 0 && static_cast<std::size_t>(ph) < r.vPhaseRatesAtSC.size() && np + static_cast<std::size_t>(ph) < r.vDoubleData.size()) {
      const double q = r.vPhaseRatesAtSC[static_cast<std::size_t>(ph)];
      if (std::isfinite(q) && q != 0.0) {
        const std::size_t a = static_cast<std::size_t>(ph);
        // The record holds a slope and an offset per phase, offsets behind the np slopes. They
        // turn the control into a rate: for u = 200, slope -0.5 and offset 150 it is 50, which
        // against q = 40 gives 0.25. The test of q above keeps the division defined.
        ADScalar g = (u * r.vDoubleData[a] + r.vDoubleData[np + a]) / q - 1.0;
        if (f.adValue.isConstant()) {
          f.adValue = g;
        } else {
          ADScalar mean = 0.5 * (f.adValue + g);
          f.adValue = mean;
        }
      }
    }
  } else if (thickness && f.adValue.isConstant()) {
    const std::int32_t k1 = p.findControlIndex(s - 1, j);
    ADScalar w(0.0);
    // With a control value one step earlier, both values are variables. Otherwise the well's
    // recorded quantity that fits the control's kind is used as a constant, and u alone has a
    // derivative.
    if (k1 != -1) {
      w = ADScalar(u0[static_cast<std::size_t>(k1)], static_cast<std::uint64_t>(k1));
    } else {
      if (s < 1 || r.vPressures.empty()) return;
      const auto rate = [&](std::int32_t ph) {
        return ph >= 0 && static_cast<std::size_t>(ph) < r.vPhaseRatesAtSC.size()
                   ? r.vPhaseRatesAtSC[static_cast<std::size_t>(ph)]
                   : 0.0;
      };
      switch (p.controls[static_cast<std::size_t>(j)].kind) {
        case kControlWBHP: w = r.vPressures[0]; break;
        case kControlWOPR: w = rate(m_oil); break;
        case kControlWWPR: w = rate(m_water); break;
        case kControlWGPR: w = rate(m_gas); break;
        case kControlWGIR:
        case kControlWWIR: {
          // The injected stream's phases of the well in this control step:
          // water, gas, gas and water (steam-gas) or oil.
          const auto& table = p.simulator().data().inputRegions[static_cast<std::size_t>(s)]->wellModel.wellSpecs;
          const auto spec = table.find(p.wellNames[static_cast<std::size_t>(i)]);
          // A well that is not in the table of this control step is treated as injecting water.
          const std::int32_t fluid = spec == table.end() ? 0 : spec->second.injectedFluid;
          double sum = 0.0;
          if (fluid == 0 || fluid == 2) sum += rate(m_water);
          if (fluid == 1 || fluid == 2) sum += rate(m_gas);
          if (fluid == 3) sum += rate(m_oil);
          w = sum;
          break;
        }
        case kControlWLPR: w = rate(m_water) + rate(m_oil); break;
        case kControlWFPR: w = rate(m_water) + rate(m_oil) + rate(m_gas); break;
        default: w = 0.0; break;
      }
    }
    // The change is measured against the old and against the new value. For w = 100 and u = 120, a
    // = 0.2 and b is about 0.167. An upper bound takes the larger magnitude, here a, and a pure
    // lower bound the smaller, here b, so the stricter reading counts.
    ADScalar a = u / w - 1.0;
    ADScalar b = 1.0 - w / u;
    const double va = std::fabs(a.value()), vb = std::fabs(b.value());
    f.adValue = ((vb > va && lowerOnly) || (vb < va && !lowerOnly)) ? a : b;
  }
  f.value = f.adValue.value();
}

void Objectives::remapActiveSteps() {
  OptimizationSettings& s = OptimizationSettings::instance();
  // Nothing to do unless the control steps were renumbered. In that case controlStepRegions must
  // be filled, because old steps without an entry there are dropped.
  if (!s.regionCountChanged) return;
  const auto& regions = problem->controlStepRegions;
  const auto remap = [&](std::vector<std::unique_ptr<Functional>>& list) {
    for (auto& f : list) {
      std::vector<std::int32_t> steps;
      for (std::int32_t old : f->activeSteps) {
        if (old < 0 || static_cast<std::size_t>(old) >= regions.size()) continue;
        const auto& r = regions[static_cast<std::size_t>(old)];
        // One old step may become several: if step 1 is now covered by 1 and 2, a functional
        // active in 1 becomes active in both.
        steps.insert(steps.end(), r.begin(), r.end());
      }
      f->activeSteps = std::move(steps);
    }
  };
  remap(constraints);
  remap(objectives);
  // The table refers to the old numbering and is used up once both lists have been converted.
  problem->controlStepRegions.clear();
}

// ---- Slack constraints ---------------------------------------------------------------------

double Objectives::penaltySign() const {
  // The penalty has to worsen the objective: it is added when the first objective is minimized and
  // subtracted otherwise.
  const auto* first = objectives.empty() ? nullptr : dynamic_cast<const Objective*>(objectives.front().get());
  return first != nullptr && first->minimize ? 1.0 : -1.0;
}

// Slack constraints occupy the tail of the objectives list. With 5 entries and 2 slacks, s = 0 is
// entry 3. The index s must stay below numSlackVariables.
Constraint& Objectives::slackConstraint(std::size_t s) {
  return static_cast<Constraint&>(*objectives[numObjectives - numSlackVariables + s]);
}

const Constraint& Objectives::slackConstraint(std::size_t s) const {
  return static_cast<const Constraint&>(*objectives[numObjectives - numSlackVariables + s]);
}

// Adds the penalty weight * (g - slack)^2 of each slack constraint to the first objective. A
// maximized value of 500 with g = 210, slack 200 and weight 0.01 becomes 500 - 0.01 * 100 = 499.
double Objectives::penalizedObjective(const std::vector<double>& objectiveValues) const {
  double value = objectiveValues.empty() ? 0.0 : objectiveValues.front();
  double penalty = 0.0;
  for (std::size_t s = 0; s < numSlackVariables; ++s) {
    const Constraint& c = slackConstraint(s);
    // Uses the values passed in where they reach far enough, and the constraint's stored value
    // otherwise.
    const double g = numObjectives - numSlackVariables + s < objectiveValues.size()
                         ? objectiveValues[numObjectives - numSlackVariables + s]
                         : c.value;
    penalty += c.slackWeight * (g - c.slackValue) * (g - c.slackValue);
  }
  return value + penaltySign() * penalty;
}

// The penalty depends on the difference of value and slack, so its derivative by the slack is the
// one by the value with opposite sign.
double Objectives::slackDerivative(std::size_t s) const { return -slackConstraintFactor(s); }

// Derivative of the penalized objective with respect to the constraint's value. For weight 0.01,
// value 210 and slack 200 under maximization it is -2 * 0.01 * 10 = -0.2. It uses the stored
// value, so the objectives must have been evaluated before.
double Objectives::slackConstraintFactor(std::size_t s) const {
  const Constraint& c = slackConstraint(s);
  return penaltySign() * 2.0 * c.slackWeight * (c.value - c.slackValue);
}

// ---- Derivatives ---------------------------------------------------------------------------

double Objectives::objectiveBlockFactor(std::size_t e) const {
  // Weight with which the gradient of entry e enters the gradient of the penalized objective. The
  // first entry is that objective itself and counts fully.
  if (e == 0) return 1.0;
  const std::size_t firstSlack = numObjectives - numSlackVariables;
  // Slack constraints enter through the derivative of their penalty term.
  if (e >= firstSlack && e < numObjectives) return slackConstraintFactor(e - firstSlack);
  const auto* combined = dynamic_cast<const Multiobjective*>(objectives.front().get());
  // Declared objectives enter through the derivatives left by evalMultiobjective, so the
  // combination has to be evaluated first. Without a combination they have no influence.
  return combined != nullptr ? combined->adValue.derivative(e) : 0.0;
}

}  // namespace kova
