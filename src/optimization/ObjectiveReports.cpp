// What the objectives report beside their values: the extremes of the
// constrained well and field quantities over a run (the report "Data for
// constraints") and the initial slacks taken from them, the per-evaluation
// record of objective values and field totals (".opt.obj") and the per-step
// record of a custom objective (".opt.adobj").
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/Functional.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "wells/WellState.hpp"

namespace kova {

namespace {

// Size of the quantity dimension of maxima, minima and the masks. Functionals whose kind lies
// outside 0 to 19 neither mask anything nor get a slack here, so a newly constrained quantity
// needs a code below this size.
constexpr std::size_t kQuantityCodes = 20;
// Start value of a running minimum. An entry still equal to it after the run recorded nothing;
// printConstraintData turns such entries into 0, and initializeConstraintSlacks uses the same
// value to mean that no scale was found.
constexpr double kNoMinimum = 1e20;
// Rates at or below this are no valid denominator for a ratio, and extremes at or below it give no
// scale for a slack.
constexpr double kTiny = 1e-10;

// The quantities 0 to 8 and 10 (BHP) of one well record, by the well's type
// (1 injector, -1 producer); every other code is 0.
struct WellQuantities {
  double q[kQuantityCodes] = {};
};

// Reads one phase rate by index. A phase that is absent from the run (negative index) or missing
// from the record counts as rate 0, so callers need no test of their own.
double phaseRate(const WellState& state, std::int32_t phase) {
  if (phase < 0 || static_cast<std::size_t>(phase) >= state.vPhaseRatesAtSC.size()) return 0.0;
  return state.vPhaseRatesAtSC[static_cast<std::size_t>(phase)];
}

// Stored rates are negative for injection and positive for production; the result holds
// magnitudes, and flow against the well's type counts as 0. An injector with a water rate of -120
// gets q[0] = 120. A producer with water 30 and oil 70 gets water cut q[7] = 30 / 100 = 0.3 and
// liquid rate q[8] = 100.
WellQuantities wellQuantities(const WellState& state, std::int32_t water, std::int32_t gas, std::int32_t oil) {
  WellQuantities w;
  const double qw = phaseRate(state, water), qg = phaseRate(state, gas), qo = phaseRate(state, oil);
  const std::int32_t type = state.vIntData.empty() ? 0 : state.vIntData[0];
  if (type == 1) {
    w.q[0] = qw < 0.0 ? -qw : 0.0;
    w.q[1] = qg < 0.0 ? -qg : 0.0;
    w.q[2] = qo < 0.0 ? -qo : 0.0;
  } else if (type == -1) {
    w.q[3] = std::max(qw, 0.0);
    w.q[4] = std::max(qg, 0.0);
    w.q[5] = std::max(qo, 0.0);
    // Both ratios stay 0 when their denominator is not above 1e-10, which avoids a division by
    // zero in a well that does not flow.
    if (qg >= 0.0 && qo > kTiny) w.q[6] = qg / qo;
    if (qw >= 0.0 && qo >= 0.0 && qw + qo > kTiny) w.q[7] = qw / (qw + qo);
    w.q[8] = w.q[3] + w.q[5];
  }
  w.q[kBottomHolePressure] = state.vPressures.empty() ? 0.0 : state.vPressures[0];
  return w;
}

// A target of "*" matches any well; otherwise it has to equal the well's or its group's name.
bool appliesTo(const Functional& f, const std::string& well, const std::string& group) {
  return f.target == "*" || f.target == well || f.target == group;
}

bool activeIn(const Functional& f, std::int32_t step) {
  return std::find(f.activeSteps.begin(), f.activeSteps.end(), step) != f.activeSteps.end();
}

}  // namespace

// ---- PCA on data ------------------------------------------------------------------------

void Objectives::applyPcaOnData(std::vector<double>& values) {
  // Projects the residual of simulated against observed data onto K components and replaces the
  // mismatch in values[0] by the sum over k of singular value times squared component. The
  // simulated vector must already have been filled by the evaluation of the same run, and
  // regularization has to be added afterwards, since values[0] is overwritten here.
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  const std::size_t K = static_cast<std::size_t>(std::max(r.dataPcaComponents, 0));
  const std::size_t d = r.simulatedData.size();
  r.reducedDataMismatch.assign(K, 0.0);
  // The loops below index all these arrays by d and K without further tests, so a size that does
  // not fit ends the run here.
  if (r.observedData.size() != d || r.dataProjection.size() != K * d || r.dataSingularValues.size() < K)
    fatal("Error: PCA on DATA holds " + std::to_string(d) + " simulated and " + std::to_string(r.observedData.size()) +
              " observed values for a projection of " + std::to_string(r.dataProjection.size()) + " entries!\n",
          1);
  std::vector<double> residual(d);
  for (std::size_t i = 0; i < d; ++i) {
    // Taken by reference on purpose: the changes below for the logarithm are written back to the
    // stored simulated data.
    double& v = r.simulatedData[i];
    if (r.dataPcaLog) {
      // The stored simulated vector keeps the magnitudes that entered the logarithm.
      if (v == 0.0) v = r.pcaDataFloor;
      v = std::fabs(v);
    }
    residual[i] = r.dataValue(v) - r.observedData[i];
  }
  // The projection is stored by columns, with entry (k, i) at k + i * K. For K = 2 the weight of
  // data value 3 in component 1 sits at 1 + 3 * 2 = 7.
  for (std::size_t i = 0; i < d; ++i)
    for (std::size_t k = 0; k < K; ++k) r.reducedDataMismatch[k] += r.dataProjection[k + i * K] * residual[i];
  // With no values to change, the call still leaves the reduced mismatch up to date.
  if (values.empty()) return;
  // Keeps the unreduced mismatch before values[0] is overwritten below.
  r.dataObjective = values[0];
  double objective = 0.0;
  for (std::size_t k = 0; k < K; ++k)
    objective += r.dataSingularValues[k] * r.reducedDataMismatch[k] * r.reducedDataMismatch[k];
  values[0] = objective;
}

// ---- Constraint data and initial slacks -------------------------------------------------

void Objectives::printConstraintData(std::vector<std::vector<double>>& maxima,
                                     std::vector<std::vector<double>>& minima) {
  // Walks the stored well states once and keeps running extremes per quantity code and column.
  // Columns 0 to nW - 1 are the wells and column nW is the field, so both tables come back with nW
  // + 1 columns.
  const OptimizationProblem& p = *problem;
  const std::size_t nW = static_cast<std::size_t>(std::max(p.numWells, 0));
  // Maxima start at 0, so a quantity that never rises above 0 reports 0 as its maximum.
  maxima.assign(kQuantityCodes, std::vector<double>(nW + 1, 0.0));
  minima.assign(kQuantityCodes, std::vector<double>(nW + 1, kNoMinimum));
  // The constraints as they stand and those that slack constraints moved
  // into the objectives: both mask the steps they do not cover.
  std::vector<const Functional*> all;
  for (const auto& c : constraints) all.push_back(c.get());
  for (std::size_t s = 0; s < numSlackVariables; ++s) all.push_back(&slackConstraint(s));

  // Type of each well in its last record that holds pressures. It decides which lines of the
  // report a well gets; 0 gives the bottom hole pressure alone.
  std::vector<std::int32_t> lastType(nW, 0);
  const auto raise = [&](std::size_t code, std::size_t column, double v) {
    maxima[code][column] = std::max(maxima[code][column], v);
    minima[code][column] = std::min(minima[code][column], v);
  };
  for (std::int32_t n = 0; n < p.numTimeSteps; ++n) {
    // The state at the end of time step n is stored at index n + 1. The walk stops at the first
    // step without a stored state.
    const std::size_t next = static_cast<std::size_t>(n) + 1;
    if (next >= p.storedStates.size()) break;
    const std::vector<WellState>& states = p.storedStates[next];
    const std::int32_t h = p.timeStepControlSteps[static_cast<std::size_t>(n)];
    // Field sums of this step by quantity code. They are gathered regardless of the masks, which
    // affect the well columns alone.
    double field[9] = {};
    for (std::size_t i = 0; i < nW && i < states.size(); ++i) {
      const WellState& state = states[i];
      // A well without pressures has no record in this step and adds neither to its own extremes
      // nor to the field.
      if (state.vPressures.empty()) continue;
      bool mask[kQuantityCodes];
      std::fill(std::begin(mask), std::end(mask), true);
      // A well quantity is left out of this step as soon as one functional on it, targeting this
      // well, does not cover control step h. Extremes from steps outside a constraint's span would
      // otherwise distort its initial slack.
      for (const Functional* f : all)
        if (appliesTo(*f, p.wellNames[i], p.wellGroups[i]) && !activeIn(*f, h) && f->kind >= 0 &&
            static_cast<std::size_t>(f->kind) < kQuantityCodes)
          mask[static_cast<std::size_t>(f->kind)] = false;
      const WellQuantities w = wellQuantities(state, m_water, m_gas, m_oil);
      const std::int32_t type = state.vIntData.empty() ? 0 : state.vIntData[0];
      lastType[i] = type;
      if (mask[kBottomHolePressure]) raise(kBottomHolePressure, i, w.q[kBottomHolePressure]);
      // Codes 0 to 2 are injection rates and 3 to 8 belong to producers. Recording just the range
      // of the current type keeps a producer's zero injection rates out of its minima.
      const std::size_t first = type == 1 ? 0 : 3, last = type == 1 ? 2 : 8;
      if (type == 1 || type == -1)
        for (std::size_t code = first; code <= last; ++code)
          if (mask[code]) raise(code, i, w.q[code]);
      // Ratios of single wells cannot be added up, so codes 6 and 7 are skipped and formed below
      // from the summed rates. Gas 100 and oil 50 over the field give a gas oil ratio of 2.
      for (std::size_t code = 0; code <= 8; ++code)
        if (code != 6 && code != 7) field[code] += w.q[code];
    }
    if (field[5] > kTiny) field[6] = field[4] / field[5];
    if (field[3] + field[5] > kTiny) field[7] = field[3] / (field[3] + field[5]);
    // Unlike the wells, the field records all nine codes in each step visited, so a step without
    // flow brings its minimum down to 0.
    for (std::size_t code = 0; code <= 8; ++code) raise(code, nW, field[code]);
  }
  // Entries that no step touched are shown as 0 instead of the start value.
  for (auto& row : minima)
    for (double& v : row)
      if (v == kNoMinimum) v = 0.0;

  std::ostringstream out;
  out << std::fixed << std::setprecision(6);
  out << "\n--------------------\nData for constraints\n--------------------\n";
  out << std::left << std::setw(23) << "" << " | " << std::setw(15) << "min" << " | " << std::setw(15) << "max"
      << " |\n";
  const auto line = [&](const char* label, std::size_t code, std::size_t column) {
    out << std::left << std::setw(23) << label << " | " << std::setw(15) << minima[code][column] << " | "
        << std::setw(15) << maxima[code][column] << " |\n";
  };
  // Titles are padded on the left with dashes to 61 characters, the width of a table row: 23 + 3 +
  // 15 + 3 + 15 + 2. The fill character is reset because it would otherwise stay set for the rows
  // that follow.
  const auto title = [&](const std::string& text) {
    out << std::right << std::setfill('-') << std::setw(61) << text << std::setfill(' ') << "\n";
  };
  const bool gas = m_gas >= 0, water = m_water >= 0;
  for (std::size_t i = 0; i < nW; ++i) {
    title("Well " + p.wellNames[i] + "-");
    line("Bottom hole pressure", kBottomHolePressure, i);
    if (lastType[i] == -1) {
      line("Oil production rate", 5, i);
      line("Liquid production rate", 8, i);
      if (gas) {
        line("Gas production rate", 4, i);
        line("Gas oil ratio", 6, i);
      }
      if (water) {
        line("Water production rate", 3, i);
        line("Water cut", 7, i);
      }
    } else if (lastType[i] == 1) {
      if (gas) line("Gas injection rate", 1, i);
      if (water) line("Water injection rate", 0, i);
    }
  }
  title("Field-");
  line("Oil production rate", 5, nW);
  line("Liquid production rate", 8, nW);
  if (gas) {
    line("Gas production rate", 4, nW);
    line("Gas oil ratio", 6, nW);
    line("Gas injection rate", 1, nW);
  }
  if (water) {
    line("Water production rate", 3, nW);
    line("Water cut", 7, nW);
    line("Water injection rate", 0, nW);
  }
  out << std::string(61, '-') << "\n\n";
  Logger::instance().channel(1) << out.str();
}

// Sets the start value and penalty weight of each constraint from the extremes of the run just
// simulated. The weight is the penalty over the square of the scale, so deviations are penalized
// relative to it: with penalty 1 and a maximum of 200, a deviation of 20 costs 400 / 40000 = 0.01.
void Objectives::initializeConstraintSlacks() {
  const OptimizationSettings& s = OptimizationSettings::instance();
  std::vector<std::vector<double>> maxima, minima;
  // Called before the test for constraints, so the report appears for unconstrained runs too.
  printConstraintData(maxima, minima);
  if (!s.hasConstraints) return;
  const OptimizationProblem& p = *problem;
  const std::size_t nW = static_cast<std::size_t>(std::max(p.numWells, 0));
  const double penalty = s.slackWeight;

  // Every constraint the optimizer sees through a slack or a bound: the
  // remaining constraints and the ones moved into the objectives.
  std::vector<Constraint*> all;
  for (auto& c : constraints) all.push_back(static_cast<Constraint*>(c.get()));
  for (std::size_t k = 0; k < numSlackVariables; ++k) all.push_back(&slackConstraint(k));
  for (Constraint* c : all) {
    if (c->kind < 0 || static_cast<std::size_t>(c->kind) >= kQuantityCodes) continue;
    const std::size_t code = static_cast<std::size_t>(c->kind);
    const bool lowerOnly = c->lowerOnly(s.infiniteBound);
    // The largest maximum serves an upper bound and the smallest minimum a pure lower bound. The
    // start values stand for "nothing found".
    double most = 0.0, least = kNoMinimum;
    if (c->target == "FIELD") {
      most = maxima[code][nW] > kTiny ? maxima[code][nW] : 0.0;
      least = minima[code][nW] > kTiny && minima[code][nW] <= kNoMinimum ? minima[code][nW] : kNoMinimum;
    } else {
      for (std::size_t i = 0; i < nW; ++i) {
        if (!appliesTo(*c, p.wellNames[i], p.wellGroups[i])) continue;
        if (!lowerOnly && maxima[code][i] > kTiny && maxima[code][i] >= most) most = maxima[code][i];
        if (lowerOnly && minima[code][i] > kTiny && minima[code][i] <= least) least = minima[code][i];
        // The target named this very well, so the remaining wells need no visit.
        if (p.wellNames[i] == c->target) break;
      }
    }
    // A quantity never seen above 1e-10 on the targeted wells gives no
    // scale: the slack then starts at 0 (upper bound) or at the lower bound,
    // and its weight takes the scale of the finite bound (or 1), instead of
    // an infinite or vanishing weight that would swamp or drop the penalty.
    const double bound = c->bounds.size() >= 2 ? (lowerOnly ? c->bounds[0] : c->bounds[1]) : 0.0;
    // Takes over as scale when the run gave none. A bound that is practically 0 or counts as
    // infinite cannot be a scale, and 1 is used then.
    const double fallback = std::abs(bound) > kTiny && std::abs(bound) < s.infiniteBound ? std::abs(bound) : 1.0;
    if (!lowerOnly) {
      c->slackValue = most;
      const double scale = most > kTiny ? most : fallback;
      c->slackWeight = penalty / (scale * scale);
    } else if (least < kNoMinimum) {
      c->slackValue = least;
      c->slackWeight = penalty / (least * least);
    } else {
      c->slackValue = bound;
      c->slackWeight = penalty / (fallback * fallback);
    }
  }
}

// ---- Output files -----------------------------------------------------------------------

void Objectives::writeObjectiveFile(const std::vector<double>& values) {
  // Appends one line per call with the objective values and, for production optimization, the
  // field totals over the same control steps. The header is written for the first simulation
  // alone, so its columns have to follow the order of the values below.
  const OptimizationSettings& s = OptimizationSettings::instance();
  const bool production = s.optimizationType == 1;
  const bool water = m_water >= 0, gas = m_gas >= 0;
  std::vector<double> totals;
  if (production) {
    // Temporary field totals over the first objective's control steps.
    std::vector<std::unique_ptr<Functional>> list;
    // The order matches the header OPT, WPT, WIT, GPT, GIT further down, and both leave out absent
    // phases by the same tests. A change to one needs the same change to the other.
    for (const char* name : {"FOPT", "FWPT", "FWIT", "FGPT", "FGIT"}) {
      const bool waterTotal = name[1] == 'W', gasTotal = name[1] == 'G';
      if ((waterTotal && !water) || (gasTotal && !gas)) continue;
      auto f = std::make_unique<Objective>(problem, name);
      f->setType();
      f->target = "FIELD";
      if (!objectives.empty()) {
        f->activeSteps = objectives.front()->activeSteps;
      } else {
        for (std::int32_t c = 0; c < problem->numControlSteps; ++c) f->activeSteps.push_back(c);
      }
      list.push_back(std::move(f));
    }
    // This list is not the objectives member, so evaluate leaves the PCA records, the history by
    // phase and the regularization untouched.
    evaluate(list, totals);
  }

  std::ofstream file(s.runBaseName + ".opt.obj", std::ios::app);
  file << std::setprecision(16);
  if (s.simulationCount == 1) {
    for (std::size_t k = 0; k < values.size(); ++k) {
      // A single value is labelled OBJ. With several, entry 0 is the combination MOBJ and the
      // others are OBJ1, OBJ2 and so on.
      const std::string label = values.size() == 1 ? "OBJ" : k == 0 ? "MOBJ" : "OBJ" + std::to_string(k);
      file << std::left << std::setw(25) << label;
    }
    if (production) {
      file << std::left << std::setw(25) << "OPT";
      if (water) file << std::setw(25) << "WPT" << std::setw(25) << "WIT";
      if (gas) file << std::setw(25) << "GPT" << std::setw(25) << "GIT";
    }
    file << "\n";
  }
  file << std::scientific << std::left;
  for (const double v : values) file << std::setw(25) << v;
  for (const double v : totals) file << std::setw(25) << v;
  file << "\n";
}

void Objectives::writeAdObjective(std::int32_t step, std::int32_t position, double dnpv,
                                  const CustomObjective& functional) {
  // Appends one row for a time step of a custom objective. It has to run after
  // evalCustomObjective, whose updated running sums are printed here.
  const OptimizationSettings& s = OptimizationSettings::instance();
  const OptimizationProblem& p = *problem;
  std::ofstream file(s.runBaseName + ".opt.adobj", std::ios::app);
  file << std::setprecision(16) << std::right;
  if (!functional.activeSteps.empty()) {
    const std::int32_t first = *std::min_element(functional.activeSteps.begin(), functional.activeSteps.end());
    const std::size_t c = static_cast<std::size_t>(first);
    // The header is written when this step is the first time step of the earliest active control
    // step, which starts a new table for each evaluation in the appended file.
    if (c < p.controlStepTimeSteps.size() && !p.controlStepTimeSteps[c].empty() &&
        p.controlStepTimeSteps[c].front() == step) {
      file << "\n\n"
           << std::setw(5) << "TS#" << " | " << std::setw(5) << "OBJ#" << " | " << std::setw(20) << "DNPV" << " | "
           << std::setw(20) << "NPV" << " | " << std::setw(20) << "MAX(NPV)" << " | " << std::setw(20) << "OBJ"
           << " | " << std::setw(20) << "T" << " |\n";
    }
  }
  // Time at the end of the step, stored at step + 1; 0 is printed if the table is too short.
  const std::size_t end = static_cast<std::size_t>(step) + 1;
  const double time = end < p.stateTimes.size() ? p.stateTimes[end] : 0.0;
  file << std::setw(5) << step << " | " << std::setw(5) << position << " | " << std::setw(20) << dnpv << " | "
       << std::setw(20) << functional.runningNpv.value() << " | " << std::setw(20)
       << functional.runningMaxNpv.value() << " | " << std::setw(20) << functional.value << " | " << std::setw(20)
       << time << " |\n";
}

}  // namespace kova
