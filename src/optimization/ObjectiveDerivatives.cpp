// Derivatives of the objectives and constraints at one stored time step with
// respect to the global unknowns and to the control records, for the adjoint
// gradient. They read the rates and BHP the wells hold after an assembly at
// the state of the end of the step (the replay's), whose AD values carry the
// derivatives with respect to the unknowns and the seeded controls.
#include <algorithm>
#include <cmath>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"

namespace kova {

namespace {

double finiteOrZero(double q) { return std::isfinite(q) ? q : 0.0; }

bool inSteps(const std::vector<std::int32_t>& steps, std::int32_t s) {
  return std::find(steps.begin(), steps.end(), s) != steps.end();
}

FlowTransportBlock& flowBlock(Simulator& simulator) {
  auto* block = simulator.blocks().empty() ? nullptr
                                           : dynamic_cast<FlowTransportBlock*>(simulator.blocks().front().get());
  if (block == nullptr) fatal("The derivatives of the functionals need a flow-transport block\n", 1);
  return *block;
}

// The variable whose unit derivative a seeded unknown carries (its only entry).
std::int64_t seededVariable(const tanglo::ADScalar& x) {
  const tanglo::DerivativeVector& g = x.gradient();
  for (const tanglo::DerivativeEntry* e = g.p_bob; e != g.p_eos; ++e)
    for (int s = 0; s < 4; ++s)
      if (e->slots.p_data[s] != 0.0) return static_cast<std::int64_t>(e->block * 4 + static_cast<std::uint64_t>(s));
  return -1;
}

// The global index of a well's BHP unknown: a standard well's first unknown,
// after all segments for a multisegment one.
std::size_t bhpUnknown(const Well& well) {
  const std::int32_t nodes = well.numItems();
  const std::int32_t perNode = well.valuesPerItem();
  return static_cast<std::size_t>(well.offset() + (nodes > 1 ? (nodes - 1) * perNode : 0));
}

}  // namespace

std::size_t Objectives::numStates() const {
  FlowTransportBlock& block = flowBlock(*simulator);
  std::int32_t end = block.reservoir().offset() + block.reservoir().size();
  // A well without open perforations owns no rows of the system.
  for (const auto& w : block.wells())
    if (Facilities::isOpen(*w)) end = std::max(end, w->offset() + w->size());
  return static_cast<std::size_t>(end);
}

const Well* Objectives::liveWell(std::size_t w) const {
  const std::string& name = problem->wellNames[w];
  for (const auto& well : flowBlock(*simulator).wells())
    if (well->name == name) return well.get();
  return nullptr;
}

const Well* Objectives::actingWell(const OptimizationControl& control, std::size_t w) const {
  const Well* well = liveWell(w);
  if (well == nullptr || !well->isOpen()) return nullptr;
  // A cell's permeability value scales the inflow of every well perforating
  // the cell (one control may act on several wells); any other control acts
  // on its own well alone.
  if (control.kind == kControlPERM) {
    if (control.cells.empty()) return nullptr;
    const auto cells = well->cells();
    return std::find(cells.begin(), cells.end(), control.cells.front()) != cells.end() ? well : nullptr;
  }
  return control.wellIndex == static_cast<std::int32_t>(w) ? well : nullptr;
}

void Objectives::collectRateDerivatives(char which, const Well& well, std::int32_t control, RateDerivativeRows& rows,
                                        std::int32_t phase) const {
  const std::size_t np = static_cast<std::size_t>(m_numPhases);
  const std::size_t first = phase == -2 ? 0 : static_cast<std::size_t>(phase);
  const std::size_t last = phase == -2 ? np : first + 1;
  const auto appendRow = [&](std::int64_t index, std::uint64_t variable, bool dropNaN) {
    const std::size_t r = rows.values.size();
    rows.values.resize(r + np, 0.0);
    for (std::size_t p = first; p < last; ++p) {
      const double d = well.wellPhaseRates[p].derivative(variable);
      rows.values[r + p] = dropNaN && std::isnan(d) ? 0.0 : d;
    }
    if (index >= 0) rows.indices.push_back(index);
  };
  FlowTransportBlock& block = flowBlock(*simulator);
  tanglo::ADLevel& cells = block.unknowns.levels[0];
  if (which == 'x') {
    rows.values.clear();
    rows.indices.clear();
    // A cell's rows (and the positions of its unknowns) are laid out with
    // the stride of the row block, which also holds the local equilibrium
    // rows of the natural variables: wider than the component count when a
    // component enters several phases (black oil).
    const std::int64_t stride = block.reservoir().valuesPerItem();
    for (const std::int32_t c : well.perforationCells()) {
      const std::size_t cell = static_cast<std::size_t>(c);
      const std::int64_t count = cells.record.counts[static_cast<std::size_t>(cells.statuses[cell])];
      for (std::int64_t m = 0; m < count; ++m)
        appendRow(c * stride + m, cells.firstVariable[cell] + static_cast<std::uint64_t>(m), false);
    }
  } else if (which == 'w') {
    // The segments of a multisegment well carry unknowns of their own ahead
    // of the BHP; a standard well's only unknown is its BHP.
    const std::int32_t nodes = well.numItems();
    for (std::int32_t s = 0; s + 1 < nodes; ++s) {
      const std::size_t node = static_cast<std::size_t>(well.firstItem() + s);
      const std::int64_t count = cells.record.counts[static_cast<std::size_t>(cells.statuses[node])];
      for (std::int64_t m = 0; m < count; ++m)
        appendRow(well.offset() + s * well.valuesPerItem() + m,
                  cells.firstVariable[node] + static_cast<std::uint64_t>(m), true);
    }
    // A BHP held as a constant (no unknown seeded) has no derivatives.
    const std::int64_t variable = seededVariable(well.bhpValueAD());
    appendRow(static_cast<std::int64_t>(bhpUnknown(well)), variable < 0 ? 0 : static_cast<std::uint64_t>(variable),
              true);
    if (variable < 0) std::fill(rows.values.end() - static_cast<std::ptrdiff_t>(np), rows.values.end(), 0.0);
  } else {
    rows.values.clear();
    rows.indices.clear();
    const std::int64_t ad = problem->controls[static_cast<std::size_t>(control)].adIndex;
    appendRow(-1, static_cast<std::uint64_t>(ad), false);
  }
}

void Objectives::economicDerivative(std::int32_t step, std::int32_t kind, bool wrtStates,
                                    const std::vector<double>& first, const std::vector<double>& second,
                                    std::vector<double>& out) {
  std::fill(out.begin(), out.end(), 0.0);
  const OptimizationSettings& settings = OptimizationSettings::instance();
  const OptimizationProblem& p = *problem;
  const std::int32_t h = p.timeStepControlSteps[static_cast<std::size_t>(step)];
  const std::size_t k = static_cast<std::size_t>(step) + 1;
  const double dt = p.timeStepWeights[k];
  const double time = p.stateTimes[k];
  if (kind != kNetPresentValue && kind != kLeastSquares) {
    Logger::instance().channel(0) << "Error: no existing type of optimization is defined.\n";
    fatal("Error: no existing type of optimization is defined.\n", 1);
  }
  if (kind == kNetPresentValue && dt == 0.0) return;
  if (kind == kLeastSquares) {
    const auto& steps = p.controlStepTimeSteps[static_cast<std::size_t>(h)];
    if (steps.empty() || steps.back() != step) return;
  }
  const std::size_t nW = static_cast<std::size_t>(p.numWells);
  const std::size_t np = static_cast<std::size_t>(m_numPhases);
  const std::size_t Y = static_cast<std::size_t>(settings.quantitiesPerWell);
  const auto sigmaAt = [&](std::size_t column) {
    const auto& deviations = p.historyStd[static_cast<std::size_t>(h)];
    const double sigma = column < deviations.size() ? deviations[column] : 0.0;
    return sigma <= 0.0 || !settings.normalizeProductionByNoise ? 1.0 : sigma;
  };
  const auto history = [&](std::size_t column) {
    const auto& values = p.historyValues[static_cast<std::size_t>(h)];
    if (column >= values.size())
      fatal("Error: the history of control step " + std::to_string(h) + " has no quantity " + std::to_string(column) +
                "\n",
            1);
    return values[column];
  };
  // PCA on data: the mismatch's derivative with respect to each
  // (transformed) data value, and the derivative of a value's transform.
  const ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  const bool dataPca = kind == kLeastSquares && reduction.dataPca;
  const std::vector<double> dataGradient = dataPca ? reduction.dataMismatchGradient() : std::vector<double>();
  const auto dataSlope = [&](std::size_t at, double v) {
    return at < dataGradient.size() ? dataGradient[at] * reduction.dataValueSlope(v) : 0.0;
  };
  // The derivative of the step's term with respect to one unknown (or
  // control) whose phase-rate derivatives are d.
  const auto rowTotal = [&](const Well& well, std::size_t w, const double* d) {
    double total = 0.0;
    for (std::size_t ph = 0; ph < np; ++ph) {
      const double q = finiteOrZero(well.wellPhaseRates[ph].value());
      if (dataPca) {
        total += dataSlope((nW * static_cast<std::size_t>(h) + w) * Y + ph, q) * d[ph];
      } else if (kind == kNetPresentValue) {
        if ((well.isProducer() && q >= 0.0) || (!well.isProducer() && q <= 0.0))
          total += dt * first[ph * nW + w] / std::pow(1.0 + second[ph * nW + w], time / 365.0) * d[ph];
      } else {
        const double sigma = sigmaAt(w * Y + ph);
        total += first[ph * nW + w] * 2.0 * (q - history(w * Y + ph)) * d[ph] / (sigma * sigma);
      }
    }
    return total;
  };
  // Least squares: "IGNORED" skips the well, "NON_ACTIVE" contradicts the run.
  const auto skipped = [&](std::size_t w) {
    if (kind != kLeastSquares) return false;
    const auto& words = p.historyControlWords[static_cast<std::size_t>(h)];
    const std::string& word = w < words.size() ? words[w] : std::string();
    if (word == "NON_ACTIVE") {
      Logger::instance().channel(0) << "Error: well state ACTIVE is inconsistent with the history!\n";
      fatal("Error: well state ACTIVE is inconsistent with the history!\n", 1);
    }
    return word == "IGNORED";
  };
  RateDerivativeRows rows;
  if (wrtStates) {
    for (std::size_t w = 0; w < nW; ++w) {
      const Well* well = liveWell(w);
      if (well == nullptr || !well->isOpen() || skipped(w)) continue;
      rateRows('x', *well, -1, rows, -2);
      rateRows('w', *well, -1, rows, -2);
      for (std::size_t r = 0; r < rows.indices.size(); ++r)
        out[static_cast<std::size_t>(rows.indices[r])] += rowTotal(*well, w, rows.values.data() + r * np);
      if (kind == kLeastSquares) {
        const std::size_t column = w * Y + Y - 1;
        const double bhp = well->bhpValueAD().value();
        if (dataPca) {
          out[bhpUnknown(*well)] += dataSlope((nW * static_cast<std::size_t>(h) + w) * Y + np, bhp);
        } else {
          const double sigma = sigmaAt(column);
          out[bhpUnknown(*well)] += first[np * nW + w] * 2.0 * (bhp - history(column)) / (sigma * sigma);
        }
      }
    }
    if (kind == kLeastSquares && settings.satHistoryPresent && static_cast<std::size_t>(h) < p.satHistoryValues.size() &&
        !p.satHistoryValues[static_cast<std::size_t>(h)].empty())
      saturationDerivative(h, second, out);
    return;
  }
  for (std::size_t c = 0; c < p.controls.size(); ++c) {
    const OptimizationControl& control = p.controls[c];
    if (control.adIndex == -1) continue;
    for (std::size_t w = 0; w < nW; ++w) {
      const Well* well = actingWell(control, w);
      if (well == nullptr || skipped(w)) continue;
      rateRows('u', *well, static_cast<std::int32_t>(c), rows, -2);
      out[c] += rowTotal(*well, w, rows.values.data());
    }
  }
}

void Objectives::saturationDerivative(std::int32_t h, const std::vector<double>& weights, std::vector<double>& out) {
  const ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  const std::vector<double> dataGradient = reduction.dataPca ? reduction.dataMismatchGradient() : std::vector<double>();
  const std::vector<double>& observed = problem->satHistoryValues[static_cast<std::size_t>(h)];
  const std::size_t np = static_cast<std::size_t>(m_numPhases);
  const std::size_t cells = np == 0 ? 0 : observed.size() / np;
  FlowTransportBlock& block = flowBlock(*simulator);
  const tanglo::ADLevel& level = block.unknowns.levels[0];
  const std::int64_t stride = block.reservoir().valuesPerItem();
  for (std::size_t c = 0; c < cells; ++c)
    for (std::size_t ph = 0; ph < np; ++ph) {
      const std::size_t k = ph * cells + c;
      const double s = observed[k];
      // PCA on data compares every cell's saturation (the evaluation records
      // them all), the plain mismatch the observed ones only.
      if (!reduction.dataPca && !(s > -1.0)) continue;
      const tanglo::ADScalar& S = cellSaturation(c, static_cast<std::int32_t>(ph));
      double g = 0.0;
      if (reduction.dataPca) {
        const std::size_t at = static_cast<std::size_t>(reduction.staticDataStart.at(static_cast<std::size_t>(h))) + k;
        g = at < dataGradient.size() ? dataGradient[at] * reduction.dataValueSlope(S.value()) : 0.0;
      } else {
        const double sigma = saturationSigma(h, k);
        g = 2.0 * (ph < weights.size() ? weights[ph] : 0.0) * (S.value() - s) / (sigma * sigma);
      }
      if (g == 0.0) continue;
      // The saturation's derivatives with respect to the cell's own unknowns
      // (whatever the unknowns of its phase status are).
      const std::int64_t count = level.record.counts[static_cast<std::size_t>(level.statuses[c])];
      for (std::int64_t m = 0; m < count; ++m) {
        const double dS = S.derivative(level.firstVariable[c] + static_cast<std::uint64_t>(m));
        out[static_cast<std::size_t>(static_cast<std::int64_t>(c) * stride + m)] += g * dS;
      }
    }
}

void Objectives::rateDerivative(std::int32_t step, std::int32_t kind, bool wrtStates, std::int32_t phase,
                                std::int32_t sign, const Constraint& f, std::vector<double>& out) {
  std::fill(out.begin(), out.end(), 0.0);
  const OptimizationProblem& p = *problem;
  const std::size_t nW = static_cast<std::size_t>(p.numWells);
  const std::size_t np = static_cast<std::size_t>(m_numPhases);
  const bool aggregate = !f.name.empty() && (f.name[0] == 'G' || f.name[0] == 'F');
  RateDerivativeRows rows;
  for (std::size_t w = 0; w < nW; ++w) {
    const Well* well = liveWell(w);
    if (well == nullptr || !well->isOpen()) continue;
    if (f.target != "FIELD" && f.target != p.wellNames[w] && f.target != p.wellGroups[w]) continue;
    if (kind == kBottomHolePressure) {
      // The BHP variables of the evaluation: one per step for an aggregated
      // functional, one per well and step otherwise.
      const std::size_t variable = aggregate ? static_cast<std::size_t>(step) : static_cast<std::size_t>(step) * nW + w;
      if (wrtStates) out[bhpUnknown(*well)] += f.adValue.derivative(variable);
      continue;
    }
    double F = 0.0;
    if (kind == kLiquidBalance) F = 1.0;
    else if (well->isProducer() && sign == -1) F = 1.0;
    else if (!well->isProducer() && sign == +1) F = -1.0;
    if (F == 0.0) continue;
    const std::size_t base = aggregate ? np * static_cast<std::size_t>(step)
                                       : (nW * static_cast<std::size_t>(step) + w) * np;
    const std::size_t first = phase == -2 ? 0 : static_cast<std::size_t>(phase);
    const std::size_t last = phase == -2 ? np : first + 1;
    // The factor of each phase's rate derivative: 0 for a rate of the wrong sign.
    double factor[8] = {};
    for (std::size_t ph = first; ph < last && ph < 8; ++ph) {
      const double q = finiteOrZero(well->wellPhaseRates[ph].value());
      if ((well->isProducer() && q >= 0.0) || (!well->isProducer() && q <= 0.0))
        factor[ph] = F * f.adValue.derivative(base + ph);
    }
    const auto addRows = [&](std::size_t entry, const double* d) {
      for (std::size_t ph = first; ph < last && ph < 8; ++ph) out[entry] += factor[ph] * d[ph];
    };
    if (wrtStates) {
      rateRows('x', *well, -1, rows, phase);
      rateRows('w', *well, -1, rows, phase);
      for (std::size_t r = 0; r < rows.indices.size(); ++r)
        addRows(static_cast<std::size_t>(rows.indices[r]), rows.values.data() + r * np);
    } else {
      for (std::size_t c = 0; c < p.controls.size(); ++c) {
        if (p.controls[c].adIndex == -1 || actingWell(p.controls[c], w) == nullptr) continue;
        rateRows('u', *well, static_cast<std::int32_t>(c), rows, phase);
        addRows(c, rows.values.data());
      }
    }
  }
}

void Objectives::regionFunctionalDerivative(std::int32_t step, std::vector<double>& out, const Constraint& f) {
  std::fill(out.begin(), out.end(), 0.0);
  const OptimizationProblem& p = *problem;
  const std::string code = f.name.substr(0, 4);
  const std::int32_t h = p.timeStepControlSteps[static_cast<std::size_t>(step)];
  const auto& steps = p.controlStepTimeSteps[static_cast<std::size_t>(h)];
  if (steps.empty() || steps.front() != step || f.activeSteps.empty()) return;
  const std::int32_t b = f.activeSteps.front();
  if (b != h && !(code == "RTKH" && b == h + 1)) return;
  const auto well = std::find(p.wellNames.begin(), p.wellNames.end(), f.target);
  if (well == p.wellNames.end()) return;
  const std::int32_t i = static_cast<std::int32_t>(well - p.wellNames.begin());
  std::int32_t j = -1;
  for (std::size_t c = 0; c < p.controls.size() && j < 0; ++c)
    if (p.controls[c].wellIndex == i) j = static_cast<std::int32_t>(c);
  if (j < 0) return;
  const std::int32_t g = problem->findControlIndex(h, j);
  if (g < 0) return;
  const WellState& r = recordsAfter(step)[static_cast<std::size_t>(i)];
  const bool closedAfter = r.vPressures.empty();
  if (closedAfter && (code == "RBHP" || code == "ROPR" || code == "RWPR" || code == "RGPR" || code == "RWIR" ||
                      code == "RGIR"))
    return;
  out[static_cast<std::size_t>(j)] = f.adValue.derivative(static_cast<std::uint64_t>(g));
}

bool Objectives::functionalDerivative(std::int32_t step, bool wrtStates, const Functional& f,
                                      std::vector<double>& work) {
  const auto rates = [&](std::int32_t phase, std::int32_t sign) {
    rateDerivative(step, f.kind, wrtStates, phase, sign, static_cast<const Constraint&>(f), work);
  };
  switch (f.kind) {
    case kWaterInjectionRate: rates(m_water, +1); break;
    case kGasInjectionRate: rates(m_gas, +1); break;
    case kOilInjectionRate: rates(m_oil, +1); break;
    case kWaterProductionRate: rates(m_water, -1); break;
    case kGasProductionRate: rates(m_gas, -1); break;
    case kOilProductionRate: rates(m_oil, -1); break;
    case kGasOilRatio:
    case kWaterCut:
    case kLiquidProductionRate:
    case kLiquidBalance: rates(-2, -1); break;
    case kBottomHolePressure:
      if (wrtStates) rates(-2, -1);
      else std::fill(work.begin(), work.end(), 0.0);
      break;
    case kNetPresentValue: {
      const Objective& o = static_cast<const Objective&>(f);
      economicDerivative(step, kNetPresentValue, wrtStates, o.weights, o.discounts, work);
      break;
    }
    case kLeastSquares: {
      const Objective& o = static_cast<const Objective&>(f);
      economicDerivative(step, kLeastSquares, wrtStates, o.weights,
                         wrtStates ? o.saturationWeights : std::vector<double>(), work);
      break;
    }
    case kWaterInjectionTotal:
    case kWaterProductionTotal:
    case kOilProductionTotal:
    case kGasProductionTotal:
    case kGasInjectionTotal: {
      const std::vector<double> units = totalPrices(f.kind);
      economicDerivative(step, kNetPresentValue, wrtStates, units, std::vector<double>(units.size(), 0.0), work);
      break;
    }
    case kRegionFunctional:
      if (wrtStates) return false;
      regionFunctionalDerivative(step, work, static_cast<const Constraint&>(f));
      break;
    default:
      Logger::instance().channel(2) << (wrtStates ? "eval_df_dx: default case in switch\n"
                                                  : "eval_df_du: default case in switch\n");
      std::fill(work.begin(), work.end(), 0.0);
      break;
  }
  return true;
}

void Objectives::derivativeBlocks(std::int32_t step, DerivativesEvaluation mode, bool wrtStates,
                                  std::vector<double>& out) {
  if (mode != DerivativesEvaluation::WITH_TANGLO && mode != DerivativesEvaluation::WITH_FINITE_DIFFERENCES)
    fatal("Inside Objectives::gradientOfPhaseRatesAtSCWithRespectTo:\nDerivativesEvaluation can be either:\n"
          "WITH_TANGLO or WITH_FINITE_DIFFERENCES\n",
          1);
  if (step < 0 || static_cast<std::size_t>(step) >= problem->timeStepControlSteps.size())
    fatal("Cannot take the derivatives of the functionals at time step " + std::to_string(step) +
              ": the last run stored " + std::to_string(problem->timeStepControlSteps.size()) + " steps\n",
          1);
  m_rateMode = mode;
  out.clear();
  const std::size_t N = wrtStates ? numStates() : problem->controls.size();
  std::vector<double> work(N, 0.0);
  const std::int32_t h = problem->timeStepControlSteps[static_cast<std::size_t>(step)];
  const auto append = [&](const std::vector<double>& block) { out.insert(out.end(), block.begin(), block.end()); };
  const auto addToFirst = [&](double factor) {
    for (std::size_t i = 0; i < N; ++i) out[i] += factor * work[i];
  };

  // The objective side: one block, the first objective's; the others (the
  // combined objectives, the moved slack constraints) are added into it with
  // their factors.
  for (std::size_t e = 0; e < objectives.size(); ++e) {
    const Functional& f = *objectives[e];
    const bool active = inSteps(f.activeSteps, h);
    if (e == 0 && (!active || f.kind == kMultiobjective)) {
      out.assign(N, 0.0);
      continue;
    }
    if (!active) continue;
    functionalDerivative(step, wrtStates, f, work);
    // A custom objective: the step's NPV derivatives times the formula's
    // derivative with respect to the step's NPV increment.
    if (const auto* custom = dynamic_cast<const CustomObjective*>(&f)) {
      const double factor = custom->customValue.derivative(static_cast<std::uint64_t>(step));
      for (double& x : work) x *= factor;
    }
    if (e == 0) append(work);
    else addToFirst(objectiveBlockFactor(e));
  }
  // One block per remaining constraint. Under slack constraints only the
  // region constraints stay here: they keep rows of their own in the
  // optimizer's problem, so they keep their own blocks too.
  for (const auto& c : constraints) {
    const Functional& f = *c;
    if (wrtStates && f.kind == kRegionFunctional) continue;
    if (!inSteps(f.activeSteps, h) || !functionalDerivative(step, wrtStates, f, work)) {
      out.insert(out.end(), N, 0.0);
      continue;
    }
    append(work);
  }
  m_rateMode = DerivativesEvaluation::WITH_TANGLO;
  // A test switch: one entry of the AD derivatives made wrong by a relative
  // 1 %, so that the derivative test can be seen to fail.
  const std::int64_t broken = OptimizationSettings::instance().brokenDerivativeEntry;
  if (mode == DerivativesEvaluation::WITH_TANGLO && broken >= 0 && static_cast<std::size_t>(broken) < out.size())
    out[static_cast<std::size_t>(broken)] *= 1.01;
}

void Objectives::eval_df_dx(std::int32_t step, DerivativesEvaluation mode, std::vector<double>& out) {
  derivativeBlocks(step, mode, true, out);
}

void Objectives::eval_df_du(std::int32_t step, DerivativesEvaluation mode, std::vector<double>& out) {
  derivativeBlocks(step, mode, false, out);
}

}  // namespace kova
