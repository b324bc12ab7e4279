/*
 * Turns the optimization settings' control entries into named controls with values and bounds, and
 * writes those values into the input regions for forward runs. setupControls reads the starting
 * values from the deck region by region; getControls and setControls exchange them with an
 * optimizer as one flat vector. applyControls writes them back into the well records, or the
 * permeability and transmissibility multipliers, and reassembles the model at region 0. simulate
 * applies the controls, clears the old run, runs, and then maps the stored time steps to control
 * steps. A run may split regions, so everything held per control step is remapped before that map
 * is built.
 */
#include "optimization/OptimizationProblem.hpp"

#include <algorithm>
#include <map>
#include <sstream>
#include <utility>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "input/GridGeometryInput.hpp"
#include "input/InputConnection.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "output/Hdf5Dataset.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"

namespace kova {

namespace {

// Each word takes exactly five characters, colon included, and its position is the control kind:
// kind 2 covers characters 10 to 14, "WOPR:". A new word must keep that width and follow the
// numbering of the kControl constants.
constexpr const char* kControlWords = "WBHP:CWIN:WOPR:WWPR:WGPR:WGIR:WWIR:PERM:TRAN:WLPR:WFPR:";

// The range test relies on the constants from kControlWOPR to kControlWWIR being consecutive. Well
// indices and grid properties fall outside it because they are not fields that wellTarget can
// return.
bool isWellTarget(std::int32_t kind) {
  return kind == kControlWBHP || (kind >= kControlWOPR && kind <= kControlWWIR) || kind == kControlWLPR ||
         kind == kControlWFPR;
}

[[noreturn]] void notAvailable(const std::string& what) { fatal(what + " is not available in this build\n", 1); }

// The map iterates in name order, which is what makes a well position counted over it meaningful
// as a wellIndex.
std::map<std::string, WellSpecification>& wellTable(InputRegionData& region) { return region.wellModel.wellSpecs; }

// True when the control drives the named well: "WBHP:" + well for the well
// targets, "CWIN:" + well + ":" + perforation for the well indices.
bool drivesWell(const OptimizationControl& c, const std::string& well) {
  // Category 1 marks PERM and TRAN controls, which belong to the grid and not to a well.
  if (c.category != 0) return false;
  // Five characters skip the prefix, so the whole rest of the name must equal the well name.
  if (c.kind != kControlCWIN) return c.name.compare(5, std::string::npos, well) == 0;
  // For well "P1", "CWIN:P1:3" passes: the well name sits at 5, a colon at 7 and no other colon
  // from 8 on. "CWIN:P1:2:3" belongs to a well called "P1:2" and is refused by the last test,
  // which finds a second colon.
  return c.name.size() > 6 + well.size() && c.name.compare(5, well.size(), well) == 0 &&
         c.name[5 + well.size()] == ':' && c.name.find(':', 6 + well.size()) == std::string::npos;
}

}  // namespace

// The kind must lie in the range of the word table. setupControls checks this before it asks for a
// prefix, since the offset is computed from the kind unchecked.
std::string controlPrefix(std::int32_t kind) { return std::string(kControlWords).substr(5 * kind, 5); }

// Returns a reference so that the same mapping serves to read the deck's target at set-up and to
// overwrite it in applyControls. Gas and water injection share one field, so for an injector the
// kind only decides the control's name. Well indices and grid properties have no target here and
// end in the fatal branch.
double& wellTarget(WellSpecification& well, std::int32_t kind) {
  switch (kind) {
    case kControlWBHP: return well.targetBhp;
    case kControlWOPR: return well.oilRate;
    case kControlWWPR: return well.waterRate;
    case kControlWGPR: return well.gasRate;
    case kControlWGIR:
    case kControlWWIR: return well.injectionRate;
    case kControlWLPR: return well.liquidRate;
    case kControlWFPR: return well.resvRate;
    default: fatal("Error: no existing type of Production Optimization is defined.\n", 1);
  }
}

// ---- OptimizationControl ----------------------------------------------------------

void OptimizationControl::clear() {
  // The bounds go with the values they bound: a repeated set-up appends one
  // pair per new value, so kept pairs would shift every later value's bounds.
  upperBounds.clear();
  lowerBounds.clear();
  values.clear();
  valueSteps.clear();
  // Empty cells are the sign that a property control has not been entered in the current set-up.
  // Name, kind and indices stay, so findOrAddControl finds the same control again.
  cells.clear();
  activeInStep.clear();
  activeThroughStep.clear();
}

// Replaces the values by averages over consecutive runs of them and returns how many remain. The
// first runs take the remainder: 7 values in 3 groups give base 2 and extra 1, so sizes 3, 2 and
// 2. With fewer values than groups each value stays on its own, and a group count of zero or less
// changes nothing.
std::int32_t OptimizationControl::groupControlSteps(std::int32_t groups) {
  const std::int32_t n = static_cast<std::int32_t>(values.size());
  if (n == 0 || groups <= 0) return n;
  const std::int32_t count = std::min(n, groups);
  const std::int32_t base = n >= groups ? n / groups : 1;
  const std::int32_t extra = n >= groups ? n % groups : 0;
  // A bound list shorter than the values repeats its last entry.
  const auto boundAt = [](const std::vector<double>& list, std::int32_t k) {
    // With no bounds at all the group's bound becomes 0.0. With bounds {5, 8} and k = 3 the index
    // is cut to 1 and gives 8.
    if (list.empty()) return 0.0;
    return list[static_cast<std::size_t>(std::min<std::int32_t>(k, static_cast<std::int32_t>(list.size()) - 1))];
  };
  std::vector<std::vector<std::int32_t>> steps;
  std::vector<double> v, up, lo;
  std::int32_t first = 0;
  for (std::int32_t g = 0; g < count; ++g) {
    const std::int32_t size = base + (g < extra ? 1 : 0);
    std::vector<std::int32_t> joined;
    double sv = 0.0, su = 0.0, sl = 0.0;
    for (std::int32_t k = first; k < first + size; ++k) {
      // valueSteps must hold one entry per value, as the two lists are read with the same index.
      const auto& s = valueSteps[static_cast<std::size_t>(k)];
      joined.insert(joined.end(), s.begin(), s.end());
      sv += values[static_cast<std::size_t>(k)];
      su += boundAt(upperBounds, k);
      sl += boundAt(lowerBounds, k);
    }
    // The group inherits the steps of all its members, so a lookup by step lands on the joined
    // value for each of them.
    steps.push_back(std::move(joined));
    // A plain mean: the steps' durations carry no weight in it.
    v.push_back(sv / size);
    up.push_back(su / size);
    lo.push_back(sl / size);
    first += size;
  }
  valueSteps = std::move(steps);
  values = std::move(v);
  upperBounds = std::move(up);
  lowerBounds = std::move(lo);
  return count;
}

// Rewrites step numbers after a run has split regions; regions[s] lists the new regions that make
// up old step s. With regions {{0}, {1, 2}, {3}}, a value covering steps {1, 2} then covers {1, 2,
// 3}. The number of values does not change, so the control vector keeps its length.
void OptimizationControl::collectStepRanges(const std::vector<std::vector<std::int32_t>>& regions) {
  for (auto& steps : valueSteps) {
    std::vector<std::int32_t> mapped;
    for (std::int32_t s : steps) {
      const auto& r = regions[static_cast<std::size_t>(s)];
      mapped.insert(mapped.end(), r.begin(), r.end());
    }
    steps = std::move(mapped);
  }
}

// ---- OptimizationProblem ----------------------------------------------------------

OptimizationProblem::OptimizationProblem(Simulator& simulator, SimulationData& data)
    : m_simulator(simulator), m_data(data) {
  // History matching asks for a single group, which leaves one value per property control for the
  // whole run. With multilevel optimization and a nonzero iteration limit no controls exist after
  // construction, so setupControls has to be called before they are used.
  const OptimizationSettings& settings = OptimizationSettings::instance();
  numControlSteps = static_cast<std::int32_t>(m_data.inputRegions.size());
  if (!(settings.maxIterations != 0 && settings.multilevel))
    setupControls(settings.optimizationType == 2 ? 1 : numControlSteps);
}

// reset writes to the simulator's clock and to the shared settings, so both must still exist when
// the problem is destroyed.
OptimizationProblem::~OptimizationProblem() { reset(); }

// Builds the well lists from the first region's table, which therefore has to exist. A well's type
// comes from the first region that gives its controls, since a record without controls does not
// define one; it stays 0 if no region does.
void OptimizationProblem::collectWells() {
  const auto& first = wellTable(*m_data.inputRegions.front());
  numWells = static_cast<std::int32_t>(first.size());
  wellNames.clear();
  wellGroups.clear();
  wellTypes.assign(first.size(), 0);
  std::size_t w = 0;
  for (const auto& [name, spec] : first) {
    wellNames.push_back(name);
    wellGroups.push_back(spec.groupName);
    for (const auto& region : m_data.inputRegions) {
      const auto& table = wellTable(*region);
      const auto it = table.find(name);
      if (it != table.end() && it->second.controlsGiven) {
        wellTypes[w] = it->second.wellType;
        break;
      }
    }
    ++w;
  }
}

// Status 0 means open. The perforation's cell is a deck cell number, the numbering that
// activeCells holds as its entries, so it is searched for there and not used as an index. An empty
// list means that every cell is active.
bool OptimizationProblem::isOpenAndActive(const PerforationSpec& p) const {
  if (p.status != 0 || p.cellIndex < 0) return false;
  return m_data.activeCells.empty() ||
         std::find(m_data.activeCells.begin(), m_data.activeCells.end(), p.cellIndex) != m_data.activeCells.end();
}

bool OptimizationProblem::hasOpenActivePerforation(const WellSpecification& well) const {
  return std::any_of(well.perforations.begin(), well.perforations.end(),
                     [&](const PerforationSpec& p) { return isOpenAndActive(p); });
}

// The name is the key: later steps and repeated set-ups reach the same control through it, and an
// existing control keeps its kind and well index. The returned reference only lasts until the next
// control is added, because growing the list may move its elements.
OptimizationControl& OptimizationProblem::findOrAddControl(const std::string& name, std::int32_t kind,
                                                           std::int32_t wellIndex) {
  for (OptimizationControl& c : controls)
    if (c.name == name) return c;
  OptimizationControl& c = controls.emplace_back();
  c.category = kind == kControlPERM || kind == kControlTRAN ? 1 : 0;
  c.kind = kind;
  c.name = name;
  c.wellIndex = wellIndex;
  return c;
}

// Adds one value to each well that the entry selects by "*", by name or by group, and returns how
// many were added. The caller has already checked that the step lies in the entry's range.
std::int32_t OptimizationProblem::addWellTargetValues(std::size_t entry, std::int32_t step) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const std::int32_t kind = s.controlTypes[entry];
  const std::string& wanted = s.controlWells[entry];
  std::int32_t count = 0;
  std::int32_t j = 0;
  for (auto& [name, well] : wellTable(*m_data.inputRegions[static_cast<std::size_t>(step)])) {
    // Counted before any filter, so that a skipped well still uses up its position and the index
    // agrees with the table's name order.
    const std::int32_t index = j++;
    if (!well.completionsGiven || !hasOpenActivePerforation(well)) continue;
    if (wanted != "*" && wanted != name && wanted != well.groupName) continue;
    const double target = wellTarget(well, kind);
    // A zero target counts as not set, so it gives the well no value for this step.
    if (target == 0.0) continue;
    // Injection rates are stored negative (production positive): bounds
    // that admit no negative value would turn the injector into a shut or
    // producing well at the first clamp.
    if ((kind == kControlWGIR || kind == kControlWWIR) && target < 0.0 && s.controlLowerBounds[entry] >= 0.0) {
      // Keeps a zero from being printed as "-0". Bounds 0 and 500 lead to the suggestion "-500 0":
      // negating also swaps which of the two is the lower one.
      const auto negated = [](double v) { return v == 0.0 ? 0.0 : -v; };
      std::ostringstream message;
      message << "Error: " << controlPrefix(kind) << name << ": the bounds " << s.controlLowerBounds[entry]
              << " and " << s.controlUpperBounds[entry]
              << " of an injection rate must be negative (injection rates are negative, production positive): "
                 "give them as "
              << negated(s.controlUpperBounds[entry]) << " " << negated(s.controlLowerBounds[entry]) << "\n";
      fatal(message.str(), 1);
    }
    OptimizationControl& c = findOrAddControl(controlPrefix(kind) + name, kind, index);
    // Bounds, values and steps are parallel lists and must grow together, one element each per
    // step.
    c.upperBounds.push_back(s.controlUpperBounds[entry]);
    c.lowerBounds.push_back(s.controlLowerBounds[entry]);
    c.values.push_back(target);
    c.valueSteps.push_back({step});
    ++count;
  }
  return count;
}

// Adds one value per selected perforation; a first index of -1 selects all of them, otherwise both
// ends of the range are included. With range 2 to 4 and perforation 3 closed, positions 2 and 4
// become controls ending in ":2" and ":4". Closed ones keep their number, so a position means the
// same entry of the perforation list when applyWellIndex uses it.
std::int32_t OptimizationProblem::addWellIndexValues(std::size_t entry, std::int32_t step) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const std::string& wanted = s.controlWells[entry];
  const std::int32_t lo = s.controlFirstIndex[entry], hi = s.controlLastIndex[entry];
  std::int32_t count = 0;
  std::int32_t j = 0;
  for (auto& [name, well] : wellTable(*m_data.inputRegions[static_cast<std::size_t>(step)])) {
    const std::int32_t index = j++;
    // Groups select well targets only: a well index belongs to one well.
    if (!well.completionsGiven || (wanted != "*" && wanted != name)) continue;
    for (std::size_t p = 0; p < well.perforations.size(); ++p) {
      const PerforationSpec& perforation = well.perforations[p];
      const std::int32_t position = static_cast<std::int32_t>(p);  // closed perforations counted
      if (!isOpenAndActive(perforation) || (lo != -1 && (position < lo || position > hi))) continue;
      OptimizationControl& c =
          findOrAddControl(controlPrefix(kControlCWIN) + name + ":" + std::to_string(position), kControlCWIN, index);
      c.perforationIndex = position;
      c.upperBounds.push_back(s.controlUpperBounds[entry]);
      c.lowerBounds.push_back(s.controlLowerBounds[entry]);
      // A perforation without a given index starts from the one the wells
      // compute (Peaceman's), the index it actually flows with.
      c.values.push_back(perforation.wellIndex > 0.0 ? perforation.wellIndex
                                                     : m_data.computeWellIndex(perforation));
      c.valueSteps.push_back({step});
      ++count;
    }
  }
  return count;
}

// Builds the controls in an order that later parts depend on: values per step first, then
// grouping, then the initial vector, whose length is compared with the grouped count, and last the
// history matching form, which converts the values just set. A groups argument of at least the
// number of steps leaves the values ungrouped.
void OptimizationProblem::setupControls(std::int32_t groups) {
  OptimizationSettings& s = OptimizationSettings::instance();
  numControlSteps = static_cast<std::int32_t>(m_data.inputRegions.size());
  controlStepEndTimes.assign(static_cast<std::size_t>(numControlSteps), 0.0);
  numControlValues = 0;
  collectWells();
  const bool historyMatching = s.optimizationType == 2;

  // The well records of every region are read where the deck left them: the
  // well-target kinds need nothing else of the region.
  double endTime = 0.0;
  for (std::int32_t i = 0; i < numControlSteps; ++i) {
    // End times are running sums: durations 30, 30 and 40 give 30, 60 and 100. They are filled
    // before the makeHistory shortcut, so they exist in that mode as well.
    endTime += m_data.inputRegions[static_cast<std::size_t>(i)]->solverControl.segment.duration;
    controlStepEndTimes[static_cast<std::size_t>(i)] = endTime;
    if (s.makeHistory) continue;
    // Done once, ahead of the first gatherHistory call, so the per-step lists have their full
    // size. Emptying cellControlIndex also makes addPermeabilityControls allocate it afresh for
    // the present grid.
    if (historyMatching && i == 0) {
      for (auto* list : {&historyValues, &satHistoryValues, &historyStd, &satHistoryStd})
        list->assign(static_cast<std::size_t>(numControlSteps), {});
      historyControlWords.assign(static_cast<std::size_t>(numControlSteps), {});
      propertyControlItems.clear();
      cellControlIndex.clear();
    }
    std::int32_t count = 0;
    bool propertyStep = false;
    for (std::size_t e = 0; e < s.controlTypes.size(); ++e) {
      // Both the first and the last step of an entry are included.
      if (i < s.controlFirstSteps[e] || i > s.controlLastSteps[e]) continue;
      const std::int32_t kind = s.controlTypes[e];
      // Has to come before controlPrefix, which turns the kind into an offset into the word table.
      if (kind < 0 || kind > kControlWFPR) fatal("Error: wrong type of control!\n", 1);
      const std::string word = controlPrefix(kind).substr(0, 4);
      if (kind == kControlPERM || kind == kControlTRAN) {
        // Property controls are written into the deck by history matching only,
        // and one property kind drives a run (the first PERM or TRAN entry).
        if (!historyMatching) fatal("Error: " + word + " controls can be used in History Matching only!\n", 1);
        if (s.controlKind == kNoGridControl) s.controlKind = kind;
        if (kind != s.controlKind) fatal("Error: PERM and TRAN controls cannot be used together!\n", 1);
        // Property controls are created in step 0 only; in later steps addPropertyValues just
        // appends a value to each of them.
        if (i == 0) kind == kControlPERM ? addPermeabilityControls(e) : addTransmissibilityControls(e);
        propertyStep = true;
        continue;
      }
      // History matching writes property controls only: a well control
      // would never reach the deck.
      if (historyMatching) fatal("Error: " + word + " controls cannot be used in History Matching!\n", 1);
      count += kind == kControlCWIN ? addWellIndexValues(e, i) : addWellTargetValues(e, i);
    }
    // One value per property control and step, however many entries cover
    // the step: a second entry would otherwise give every control a second
    // value for the same step.
    if (propertyStep) count += addPropertyValues(i);
    numControlValues += count;
    if (historyMatching) gatherHistory(i);
  }
  // Placed ahead of the makeHistory return because the forced scheme and output settings apply to
  // that mode too.
  setupTimeDiscretization();
  if (s.makeHistory) return;
  if (numControlValues == 0) fatal("Error: no control parameter has been defined.\n", 1);
  for (OptimizationControl& c : controls) {
    c.activeInStep.assign(static_cast<std::size_t>(numControlSteps), false);
    c.activeThroughStep.assign(static_cast<std::size_t>(numControlSteps), true);
  }
  // The total is counted anew, since a control that covers fewer steps than there are groups keeps
  // all its values. With 12 steps and 4 groups, a control present in every step contributes 4 and
  // one present in 3 steps contributes 3.
  if (groups < numControlSteps) {
    numControlValues = 0;
    for (OptimizationControl& c : controls) numControlValues += c.groupControlSteps(groups);
  }
  // PCA on data: the observed data, dynamic then static, from the history.
  if (ControlSpaceReduction& reduction = ControlSpaceReduction::instance(); reduction.dataPca)
    reduction.setObservedData(historyValues, satHistoryValues);
  // An initial vector of any other length is passed over and the values read from the deck stay.
  if (static_cast<std::int32_t>(s.initialControls.size()) == numControlValues && numControlValues > 0)
    setControls(s.initialControls);
  if (historyMatching) setupHistoryMatchingTargets();
}

// Translates a cell number of the computing grid into the deck's numbering. With activeCells {0,
// 2, 5}, cell 1 is deck cell 2; with an empty list the two numberings are the same.
std::int32_t OptimizationProblem::deckCell(std::int32_t cell) const {
  if (m_data.activeCells.empty()) return cell;
  return m_data.activeCells[static_cast<std::size_t>(cell)];
}

// Creates a control for each cell in range that takes part in a connection. Its cell list starts
// with the cell itself, which other methods read through front(), followed by its neighbours:
// connections 3-4 and 4-5 give cell 4 the list {4, 3, 5}.
void OptimizationProblem::addPermeabilityControls(std::size_t entry) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const GridGeometryInput& geo = m_data.gridGeometry;
  if (geo.PERMX.empty() || geo.MULTPERM.empty())
    fatal("Error: input data specified for TRAN controls while PERM controls are in use!\n", 1);
  // A deck's MULTX, MULTY or MULTZ takes the place of the permeability value
  // in its direction's transmissibilities: a control there would not act.
  const GridGeometryInput& deck = m_data.inputRegions.front()->gridGeometry;
  if (!deck.MULTX.empty() || !deck.MULTY.empty() || !deck.MULTZ.empty())
    fatal("Error: PERM controls cannot be used with MULTX, MULTY or MULTZ multipliers!\n", 1);
  const std::int32_t lo = s.controlFirstIndex[entry], hi = s.controlLastIndex[entry];
  // Raises the entry's lower bound to the general minimum if it lies below it.
  const double lower = std::max(s.controlLowerBounds[entry], s.minimumLowerBound);
  // One slot per grid cell, with -1 for a cell that has no control.
  if (cellControlIndex.empty()) cellControlIndex.assign(static_cast<std::size_t>(m_data.grid.nb), -1);
  const auto& wells = wellTable(*m_data.inputRegions.front());
  for (const InputConnection& connection : m_data.grid.conns) {
    if (connection.cells.size() < 2) continue;
    for (std::size_t side = 0; side < 2; ++side) {
      // Two numberings are in use: c is the grid's own number, kept in the cell lists and in
      // cellControlIndex, while g is the deck's number, used for the range, the name and the well
      // perforations.
      const std::int32_t c = connection.cells[side];
      const std::int32_t g = deckCell(c);
      if (lo != -1 && (g < lo || g > hi)) continue;
      const std::string name = controlPrefix(kControlPERM) + std::to_string(g);
      OptimizationControl* control = &findOrAddControl(name, kControlPERM, -1);
      // A control without cells is new, or kept by name from an earlier
      // set-up and cleared since: either way it is entered afresh, its own
      // cell first.
      if (control->cells.empty()) {
        control->cells = {c};
        propertyControlItems.push_back(c);
        // Stores the control's position in the list, not a pointer, since adding further controls
        // may move the elements.
        cellControlIndex[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(control - controls.data());
        control->upperBounds.push_back(s.controlUpperBounds[entry]);
        control->lowerBounds.push_back(lower);
        // The well perforating the cell (the last match wins).
        std::int32_t w = 0;
        for (const auto& [wellName, well] : wells) {
          for (std::size_t p = 0; p < well.perforations.size(); ++p)
            if (well.perforations[p].cellIndex == g) {
              control->wellIndex = w;
              control->perforationIndex = static_cast<std::int32_t>(p);
            }
          ++w;
        }
      }
      // Outside the block for new controls on purpose: each further connection of the cell has to
      // add its neighbour as well.
      control->cells.push_back(connection.cells[1 - side]);
    }
  }
}

// Creates a control for each two-cell connection in range, named by the connection's position in
// the grid's list. That position is also the index under which the multiplier is read and written
// later, so the list must keep its order.
void OptimizationProblem::addTransmissibilityControls(std::size_t entry) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const GridGeometryInput& geo = m_data.gridGeometry;
  if (!geo.PERMX.empty() || !geo.PERMY.empty() || !geo.PERMZ.empty())
    fatal("Error: PERM field cannot be used for as TRAN controls are chosen!\n", 1);
  // Faults name the connections a fault groups; without that grouping every
  // connection is a control of its own and MULTFAULTS has nothing to act on.
  ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  const bool byFault = !s.faultNames.empty() && reduction.faultGrouping;
  // The faults have to be set up before the loop below asks for the fault name of a cell pair.
  if (byFault) reduction.setupFaults(m_data.grid.nx, m_data.grid.ny, m_data.grid.nz);
  const auto& conns = m_data.grid.conns;
  if (conns.empty()) fatal("Error: TRAN controls cannot be used as transmissibility map is not defined!\n", 1);
  // A control's connection is written in the first region's list too: both
  // lists must number the connections alike (no connection dropped with an
  // inactive cell).
  if (m_data.inputRegions.front()->grid.conns.size() != conns.size())
    fatal("Error: TRAN controls cannot be used when inactive cells change the transmissibility map!\n", 1);
  const std::int32_t lo = s.controlFirstIndex[entry], hi = s.controlLastIndex[entry];
  const double lower = std::max(s.controlLowerBounds[entry], s.minimumLowerBound);
  for (std::size_t k = 0; k < conns.size(); ++k) {
    if (conns[k].cells.size() < 2) continue;
    const std::int32_t a = conns[k].cells[0], b = conns[k].cells[1];
    const std::int32_t ga = deckCell(a), gb = deckCell(b);
    // Both cells must lie in the range: with 10 to 20, connection 19-20 is taken and 20-21 is not.
    if (lo != -1 && !(lo <= ga && ga <= hi && lo <= gb && gb <= hi)) continue;
    const std::string name = controlPrefix(kControlTRAN) + std::to_string(k);
    OptimizationControl& control = findOrAddControl(name, kControlTRAN, -1);
    if (!control.cells.empty()) continue;  // entered by an earlier entry of this set-up
    control.connectionIndex = static_cast<std::int32_t>(k);
    control.cells = {a, b};
    if (byFault) control.faultName = reduction.getFaultName(ga, gb);
    // For TRAN controls these items are connection numbers; for PERM controls the same list holds
    // cell numbers.
    propertyControlItems.push_back(static_cast<std::int32_t>(k));
    control.upperBounds.push_back(s.controlUpperBounds[entry]);
    control.lowerBounds.push_back(lower);
  }
}

// Appends the multiplier now in the simulation data to each property control, for one step. The
// multiplier does not change during set-up, so all steps get the same number and joining them into
// one group returns it: 1.5, 1.5 and 1.5 average to 1.5.
std::int32_t OptimizationProblem::addPropertyValues(std::int32_t step) {
  std::int32_t count = 0;
  for (OptimizationControl& c : controls) {
    if (c.category != 1) continue;
    if (c.kind == kControlPERM)
      c.values.push_back(m_data.gridGeometry.MULTPERM[static_cast<std::size_t>(deckCell(c.cells.front()))].value());
    else
      c.values.push_back(m_data.grid.conns[static_cast<std::size_t>(c.connectionIndex)].multiplier.value());
    c.valueSteps.push_back({step});
    ++count;
  }
  return count;
}

// The flat order is control by control and, within one, value by value. setControls and
// findControlIndex count in this same order, so all three have to change together. The reduction
// is applied in place to the finished vector.
void OptimizationProblem::getControls(std::vector<double>& out, bool reduced) const {
  out.clear();
  for (const OptimizationControl& c : controls) out.insert(out.end(), c.values.begin(), c.values.end());
  if (reduced && ControlSpaceReduction::instance().reductionActive) ControlSpaceReduction::instance().mapForward(out);
}

void OptimizationProblem::setControls(const std::vector<double>& u) {
  ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  if (reduction.reductionActive) {
    // The length is checked here because mapBackward receives only a pointer. The max keeps a
    // negative size from becoming a huge unsigned number in the cast.
    if (u.size() < static_cast<std::size_t>(std::max(reduction.getReducedSize(), 0)))
      fatal("Error: " + std::to_string(u.size()) + " reduced controls given, " +
                std::to_string(reduction.getReducedSize()) + " expected.\n",
            1);
    reduction.mapBackward(u.data());
    return;
  }
  std::size_t k = 0;
  for (OptimizationControl& c : controls)
    for (double& v : c.values) {
      // A vector that is too short leaves the remaining values as they were; surplus entries are
      // ignored.
      if (k >= u.size()) return;
      v = u[k++];
    }
}

// Returns the number that the control's value multiplies: the cell's PERMX, or the second
// coefficient of the connection. It is read from the first region's input, and the settings'
// control kind decides which of the two applies.
double OptimizationProblem::controlBaseValue(std::int32_t c) const {
  const OptimizationControl& control = controls.at(static_cast<std::size_t>(c));
  const InputRegionData& first = *m_data.inputRegions.front();
  if (OptimizationSettings::instance().controlKind == kControlPERM) {
    if (control.cells.empty()) fatal("Error: PERM control " + control.name + " has no cell.\n", 1);
    return first.gridGeometry.PERMX.at(static_cast<std::size_t>(deckCell(control.cells.front())));
  }
  const InputConnection& conn = first.grid.conns.at(static_cast<std::size_t>(control.connectionIndex));
  if (conn.coefficients.size() < 2) fatal("Error: TRAN control " + control.name + " has no coefficient pair.\n", 1);
  return conn.coefficients[1].value();
}

// Gives the position in the flat vector of the value that control c uses in a step, or -1 if none
// covers it. If the first control has 3 values and the second has 2, the second value of control 1
// is at 3 + 1 = 4.
std::int32_t OptimizationProblem::findControlIndex(std::int32_t step, std::int32_t c) const {
  std::int32_t position = 0;
  for (std::int32_t k = 0; k < c; ++k) position += static_cast<std::int32_t>(controls[static_cast<std::size_t>(k)].values.size());
  const OptimizationControl& control = controls[static_cast<std::size_t>(c)];
  for (std::size_t v = 0; v < control.valueSteps.size(); ++v) {
    const auto& steps = control.valueSteps[v];
    if (std::find(steps.begin(), steps.end(), step) != steps.end()) return position + static_cast<std::int32_t>(v);
  }
  return -1;
}

// Writes the current values into the input and reassembles the model from region 0. Regions are
// visited in ascending order because each may pass its value on to the next one, where a value
// covering that region then overwrites it.
void OptimizationProblem::applyControls() {
  const OptimizationSettings& s = OptimizationSettings::instance();
  if (s.optimizationType == 2) {
    applyPropertyControls();
    m_data.currentRegion = 0;
    ModelAssembly(m_data).setup();
    return;
  }
  if (s.optimizationType != 1) fatal("Error: no existing type of optimization is defined.\n", 1);
  // Per well: a control defined, completions given (carried from region to region).
  std::map<std::string, std::pair<bool, bool>> flags;
  const std::size_t regions = m_data.inputRegions.size();
  for (std::size_t i = 0; i < regions && i < static_cast<std::size_t>(numControlSteps); ++i) {
    auto& table = wellTable(*m_data.inputRegions[i]);
    for (auto& [name, well] : table) {
      // Both flags stay set once a region has given them. A well with controls from region 0 and
      // completions from region 2 is therefore driven from region 2 onward, even if that region
      // does not repeat its controls.
      auto& [controlled, completed] = flags[name];
      controlled = controlled || well.controlsGiven;
      completed = completed || well.completionsGiven;
      if (!controlled || !completed) continue;
      for (const OptimizationControl& c : controls) {
        if (!drivesWell(c, name)) continue;
        // Looks for the first value whose steps include this region; v ends at the list's size
        // when there is none, and the record then keeps the target it has.
        std::size_t v = 0;
        while (v < c.valueSteps.size() &&
               std::find(c.valueSteps[v].begin(), c.valueSteps[v].end(), static_cast<std::int32_t>(i)) ==
                   c.valueSteps[v].end())
          ++v;
        if (v == c.valueSteps.size()) continue;
        if (c.kind == kControlCWIN) {
          applyWellIndex(c, c.values[v], i, name, well);
          continue;
        }
        if (!isWellTarget(c.kind)) fatal("Error: no existing type of Production Optimization is defined.\n", 1);
        well.controlsGiven = true;
        wellTarget(well, c.kind) = c.values[v];
        // Adds records to the next region's table only, so the table being iterated here is not
        // changed.
        if (i + 1 < regions) carryWellTarget(c.kind, c.values[v], i + 1, name, well);
      }
    }
  }
  // The next forward run starts from region 0 with the new input.
  m_data.currentRegion = 0;
  ModelAssembly(m_data).setup();
}

// Takes a target one region further, to stop the next region from falling back to an older one
// when its controls are applied again.
void OptimizationProblem::carryWellTarget(std::int32_t kind, double value, std::size_t region,
                                          const std::string& name, const WellSpecification& well) {
  auto& next = wellTable(*m_data.inputRegions[region]);
  // A well absent from the next region gets a copy of its present record. Only the controls are
  // meant to be carried, so the copy is marked as giving no completions.
  auto [it, added] = next.try_emplace(name, well);
  WellSpecification& record = it->second;
  if (added) record.completionsGiven = false;
  // A region that gives the well's controls itself keeps the deck's targets
  // unless a value of its own covers it. Any other region now re-applies the
  // well's controls, so it takes this value (written when the loop reaches
  // it if a value of its own covers it) instead of the deck's target.
  const bool given = record.controlsGiven && !added && !carriedTargets.contains({region, name});
  record.controlsGiven = true;
  if (given) return;
  carriedTargets.insert({region, name});
  wellTarget(record, kind) = value;
}

// Writes each multiplier to the simulation data and to the first region, which must hold the same
// number. Only the front value is used, as the constructor's set-up leaves one per property
// control. An exact zero is replaced by zeroControlValue, and a control with a value but of
// another kind than the settings name ends the program.
void OptimizationProblem::applyPropertyControls() {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const auto written = [&](double v) { return tanglo::ADScalar(v == 0.0 ? s.zeroControlValue : v); };
  InputRegionData& first = *m_data.inputRegions.front();
  for (const OptimizationControl& c : controls) {
    if (c.values.empty()) continue;
    if (s.controlKind == kControlPERM && c.kind == kControlPERM) {
      // The cell's permeability value multiplies its PERMX, PERMY and PERMZ alike.
      const std::size_t g = static_cast<std::size_t>(deckCell(c.cells.front()));
      m_data.gridGeometry.MULTPERM.at(g) = written(c.values.front());
      first.gridGeometry.MULTPERM.at(g) = written(c.values.front());
    } else if (s.controlKind == kControlTRAN && c.kind == kControlTRAN) {
      const std::size_t k = static_cast<std::size_t>(c.connectionIndex);
      m_data.grid.conns.at(k).multiplier = written(c.values.front());
      first.grid.conns.at(k).multiplier = written(c.values.front());
    } else {
      fatal("Error: no existing type of History Matching is defined.\n", 1);
    }
  }
}

// The "property" form is tested first and wins if options of both groups are on. With none of them
// the values remain the multipliers read at set-up.
void OptimizationProblem::setupHistoryMatchingTargets() {
  const ControlSpaceReduction& r = ControlSpaceReduction::instance();
  if (r.pca || r.pcaGradientFiltering || OptimizationSettings::instance().regularizationActive)
    applyHistoryMatchingControls("property");
  else if (r.ordinaryUpscaling || r.multiscale)
    applyHistoryMatchingControls("control");
}

// Shifts a factor between input and control value without changing their product. Take PERMX,
// PERMY and PERMZ of 200, 200 and 20 with value 1.5: "control" gives 300, 300 and 30 with value 1,
// and "property" gives 1, 1 and 0.1 with value 300. In both cases the effective permeabilities are
// 300, 300 and 30.
void OptimizationProblem::applyHistoryMatchingControls(const std::string& target) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const bool toControl = target == "control";
  if (!toControl && target != "property") fatal("Error: no existing type of target is defined.\n", 1);
  if (s.controlKind != kControlPERM && s.controlKind != kControlTRAN)
    fatal("Error: no existing type of HM is defined.\n", 1);
  InputRegionData& first = *m_data.inputRegions.front();
  for (OptimizationControl& c : controls) {
    if (c.category != 1 || c.values.empty()) continue;
    double& v = c.values.front();
    if (c.kind == kControlPERM) {
      // The common factor of the cell's three permeabilities moves between
      // the fixed arrays and the permeability value. "control" folds the value
      // into PERMX, PERMY and PERMZ alike; "property" moves PERMX into the
      // value and keeps PERMY and PERMZ as their ratios to PERMX. Either way
      // the effective permeability and the deck's anisotropy are kept.
      const std::size_t g = static_cast<std::size_t>(deckCell(c.cells.front()));
      GridGeometryInput& geo = m_data.gridGeometry;
      // Held as a copy, because the loop below changes PERMX first and still needs the old number
      // for the other two arrays.
      const double factor = toControl ? v : geo.PERMX.at(g);
      if (factor == 0.0) continue;  // nothing to fold: a zero leaves no ratios to keep
      for (auto* array : {&geo.PERMX, &geo.PERMY, &geo.PERMZ})
        array->at(g) = toControl ? array->at(g) * factor : array->at(g) / factor;
      if (toControl) {
        first.gridGeometry.PERMX.at(g) = geo.PERMX.at(g);
        first.gridGeometry.PERMY.at(g) = geo.PERMY.at(g);
        first.gridGeometry.PERMZ.at(g) = geo.PERMZ.at(g);
        geo.MULTPERM.at(g) = tanglo::ADScalar(1.0);
        first.gridGeometry.MULTPERM.at(g) = tanglo::ADScalar(1.0);
        v = 1.0;
      } else {
        geo.MULTPERM.at(g) = geo.MULTPERM.at(g) * factor;
        GridGeometryInput& own = first.gridGeometry;
        // The first region's arrays are divided by their own PERMX, and its multiplier takes up
        // that same number, so the product is kept for this copy by itself. A zero is skipped,
        // since it cannot be divided by.
        const double x = own.PERMX.at(g);
        if (x != 0.0) {
          own.MULTPERM.at(g) = own.MULTPERM.at(g) * x;
          for (auto* array : {&own.PERMX, &own.PERMY, &own.PERMZ}) array->at(g) /= x;
        }
        v *= factor;
      }
    } else if (c.kind == kControlTRAN) {
      const std::size_t j = static_cast<std::size_t>(c.connectionIndex);
      // Read before the loop, which overwrites this coefficient with 1. With coefficients -8 and 8
      // and value 0.5, "control" gives -4 and 4 with multiplier 1, while "property" gives -1 and 1
      // with multiplier and value 4.
      const double t = m_data.grid.conns.at(j).coefficients.at(1).value();
      for (InputConnection* connection : {&m_data.grid.conns.at(j), &first.grid.conns.at(j)}) {
        if (toControl) {
          for (auto& coefficient : connection->coefficients) coefficient = coefficient * v;
          connection->multiplier = tanglo::ADScalar(1.0);
        } else {
          connection->multiplier = connection->multiplier * t;
          connection->coefficients.at(0) = tanglo::ADScalar(-1.0);
          connection->coefficients.at(1) = tanglo::ADScalar(1.0);
        }
      }
      v = toControl ? 1.0 : v * t;
    }
  }
}

// An index that is not above zero is read as not given by addWellIndexValues, so a control value
// of zero that changes the index is stored as zeroControlValue instead.
void OptimizationProblem::writeWellIndex(PerforationSpec& perforation, double value) const {
  if (value == perforation.wellIndex) return;
  perforation.wellIndex = value == 0.0 ? OptimizationSettings::instance().zeroControlValue : value;
}

// Writes the index in this region and passes it to the next. The well's completions are marked as
// given first, so that the region applies them again with the new index.
void OptimizationProblem::applyWellIndex(const OptimizationControl& c, double value, std::size_t region,
                                         const std::string& name, WellSpecification& well) {
  well.completionsGiven = true;
  const std::size_t p = static_cast<std::size_t>(c.perforationIndex);
  // The perforation list may be shorter in this region than where the control was defined; then
  // there is nothing to write or carry.
  if (c.perforationIndex < 0 || p >= well.perforations.size()) return;
  PerforationSpec& perforation = well.perforations[p];
  writeWellIndex(perforation, value);
  if (region + 1 >= m_data.inputRegions.size()) return;
  auto& next = wellTable(*m_data.inputRegions[region + 1]);
  auto [it, added] = next.try_emplace(name, well);
  // The reverse of carryWellTarget: here only the completions are carried, so a copied record must
  // not claim to give controls.
  if (added) it->second.controlsGiven = false;
  // The next region re-applies its completions: the perforation keeps this
  // value there unless a value of its own covers that region (written when
  // the loop reaches it), instead of falling back to the deck's index.
  it->second.completionsGiven = true;
  // Perforations are matched by cell, not by position, because the next region may list them in a
  // different order.
  for (PerforationSpec& q : it->second.perforations)
    if (q.cellIndex == perforation.cellIndex) writeWellIndex(q, value);
}

// Leaves the input ready for a run with u but does not start one.
void OptimizationProblem::applySolution(std::vector<double> u) {
  setControls(u);
  applyControls();
}

// Empties the controls without removing them, so a following setupControls refills the same
// entries by name. The count of simulations is set back in the shared settings.
void OptimizationProblem::reset() {
  for (OptimizationControl& c : controls) c.clear();
  clearStoredSteps();
  wellNames.clear();
  wellGroups.clear();
  wellTypes.clear();
  controlStepEndTimes.clear();
  OptimizationSettings::instance().simulationCount = 0;
}

// ---- Forward runs -------------------------------------------------------------------

void OptimizationProblem::setupTimeDiscretization() {
  const OptimizationSettings& s = OptimizationSettings::instance();
  // Stops before any solver setting is touched.
  if (s.gradientMethod == "GAUSS") notAvailable("The GAUSS time parameterization");
  const auto force = [](SolverControl& control) {
    control.implicit.implicitScheme = ImplicitScheme::Fim;
    control.output.outputFormat = OutputFormat::Hdf5;
    control.output.reportFrequency = ReportFrequency::Time;
  };
  // Set in each region as well as in the simulation data's own control, so that no region brings
  // back the deck's choice. The results must be in HDF5 form because buildTimeStepMap reads the
  // states and step records back from that file.
  for (std::int32_t i = 0; i < numControlSteps && i < static_cast<std::int32_t>(m_data.inputRegions.size()); ++i)
    force(m_data.inputRegions[static_cast<std::size_t>(i)]->solverControl);
  force(m_data.solverControl);
}

// Drops what the last run left behind. A replayed end step of -1 stands for none, so no replay can
// continue from states that are gone.
void OptimizationProblem::clearStoredSteps() {
  SimulationClock& clock = m_simulator.clock();
  clock.time = 0.0;
  clock.dt = 0.0;
  storedStates.clear();
  m_replayedEnd.step = -1;
  stateTimes.clear();
  timeStepSizes.clear();
  timeStepWeights.clear();
  controlStepTimeSteps.clear();
  timeStepControlSteps.clear();
  numTimeSteps = 0;
}

// Returns 1 after a converged run and 0 otherwise. The schedule is written after the controls are
// applied, so it shows the input of this run. Only a converged run raises the simulation count and
// gets a time step map.
int OptimizationProblem::simulate() {
  OptimizationSettings& s = OptimizationSettings::instance();
  if (!s.noFunctionals) {
    applyControls();
  } else {
    // The deck's input from region 0 as the run starts from it, with the
    // deck's own linear solvers (an adjoint set-up leaves its transposed
    // solver in the simulation data).
    m_data.currentRegion = 0;
    ModelAssembly(m_data).setup();
  }
  clearStoredSteps();
  if (s.outputFlag(OutputFlag::Sched))
    writeSchedule("--Simulation #" + std::to_string(s.simulationCount) + "\n----------------\n");
  const int converged = runSimulation();
  Statistics& stats = m_simulator.statistics();
  // Copied before the convergence test, so a failed run's work is kept too. initializeSimulator
  // puts these numbers back after it has cleared the statistics.
  m_lastRunCounters = stats;
  m_lastRunTotalTicks = stats.totalTimer() != nullptr ? *stats.totalTimer() : 0;
  if (converged == 0) return 0;
  ++s.simulationCount;
  buildTimeStepMap();
  return 1;
}

// Runs the simulator and, if the number of regions has changed, moves all data held per control
// step to the new regions. With an unchanged number nothing needs remapping.
int OptimizationProblem::runSimulation() {
  if (m_simulator.run() != 1) return 0;
  OptimizationSettings& s = OptimizationSettings::instance();
  s.objectivesEvaluated = false;
  const std::int32_t regions = static_cast<std::int32_t>(m_data.inputRegions.size());
  s.regionCountChanged = regions != numControlSteps;
  if (!s.regionCountChanged) return 1;

  // The run split regions: map every old control step to the regions that now form it.
  controlStepRegions.assign(static_cast<std::size_t>(numControlSteps), {});
  std::vector<double> ends;
  double sum = 0.0;
  std::size_t c = 0;
  for (std::int32_t i = 0; i < regions; ++i) {
    sum += m_data.inputRegions[static_cast<std::size_t>(i)]->solverControl.segment.duration;
    ends.push_back(sum);
    // The region is assigned before c moves on, so one that ends exactly at a step's end still
    // belongs to that step. With old ends 30 and 60 and new durations 10, 20 and 30, the sums are
    // 10, 30 and 60: step 0 gets regions 0 and 1, step 1 gets region 2. The min puts regions
    // beyond the last end into the last step.
    controlStepRegions[std::min(c, controlStepRegions.size() - 1)].push_back(i);
    if (c < controlStepEndTimes.size() && sum >= controlStepEndTimes[c]) ++c;
  }
  controlStepEndTimes = std::move(ends);
  const auto widen = [&](auto& list) {
    if (list.empty()) return;
    // Goes from the back so that inserted copies do not shift the entries still to be handled.
    // With two regions for step 0 and one for step 1, {A, B} becomes {A, A, B}.
    for (std::int32_t n = numControlSteps - 1; n >= 0; --n) {
      const std::size_t k = controlStepRegions[static_cast<std::size_t>(n)].size();
      if (k > 1) list.insert(list.begin() + n + 1, k - 1, list[static_cast<std::size_t>(n)]);
    }
  };
  widen(historyValues);
  widen(satHistoryValues);
  widen(historyControlWords);
  widen(historyStd);
  widen(satHistoryStd);
  widen(initialHistoryValues);
  widen(savedHistoryValues);
  // Changed only now, because the widening above counts over the old number of steps.
  numControlSteps = regions;
  for (OptimizationControl& control : controls) {
    control.collectStepRanges(controlStepRegions);
    control.activeInStep.resize(static_cast<std::size_t>(numControlSteps), false);
    control.activeThroughStep.resize(static_cast<std::size_t>(numControlSteps), true);
  }
  return 1;
}

// Reads the finished run back from the results file and links time steps, control steps and report
// steps. There is one more state than there are steps: record 0 is the start, and step k - 1 leads
// from record k - 1 to record k.
void OptimizationProblem::buildTimeStepMap() {
  const OptimizationSettings& s = OptimizationSettings::instance();
  restartTimeStep = m_data.solverControl.restart.restartIndex;
  // Steps before a restart are included: restart index 5 and 10 steps performed give 14, while a
  // run without restart gives 10.
  numTimeSteps = m_simulator.statistics().stepsPerformed + restartTimeStep - (restartTimeStep > 0 ? 1 : 0);
  const std::size_t n = static_cast<std::size_t>(numTimeSteps);
  stateTimes.assign(n + 1, 0.0);
  timeStepWeights.assign(n + 1, 0.0);
  timeStepSizes.assign(n, 0.0);
  controlStepTimeSteps.assign(static_cast<std::size_t>(numControlSteps), {});
  timeStepControlSteps.assign(n, 0);

  // The well states and times of every stored state, through the block that wrote them.
  auto* block = m_simulator.blocks().empty()
                    ? nullptr
                    : dynamic_cast<FlowTransportBlock*>(m_simulator.blocks().front().get());
  if (block == nullptr) fatal("Cannot read the stored well states: the run has no flow-transport block\n", 1);
  storedStates.assign(n + 1, {});
  const bool continuous = s.gradientMethod == "CONTINUOUS";
  for (std::size_t k = 0; k <= n; ++k) {
    if (!block->blockWriter().readWellStates(s.varsFileName, static_cast<std::int32_t>(k), storedStates[k],
                                             stateTimes[k]))
      fatal("Cannot read the well states of record " + std::to_string(k) + " from " + s.varsFileName + "\n", 1);
    if (k == 0) continue;
    const double size = stateTimes[k] - stateTimes[k - 1];
    timeStepSizes[k - 1] = size;
    // Weights belong to states, not to steps. For times 0, 10 and 30 the continuous method puts
    // them at the start of each step, {10, 20, 0}, and the others put them at the end, {0, 10,
    // 20}.
    timeStepWeights[continuous ? k - 1 : k] = size;
  }

  Hid file = openFile(s.varsFileName, false);
  if (!file) fatal("Cannot read the time steps back from the results file " + s.varsFileName + "\n", 1);
  std::vector<std::int32_t> reportIndex(n, 0);
  for (std::size_t k = 1; k <= n; ++k) {
    int region = 0, report = 0;
    // The region is checked before use because it indexes the per-control-step lists below.
    if (!readRecord(file.get(), "RESTART/INPUT_DATA", k, H5T_NATIVE_INT, region) ||
        !readRecord(file.get(), "RESTART/REPORT_INDEX", k, H5T_NATIVE_INT, report) || region < 0 ||
        region >= numControlSteps)
      fatal("Cannot read the input region of time step " + std::to_string(k - 1) + " from " + s.varsFileName + "\n",
            1);
    controlStepTimeSteps[static_cast<std::size_t>(region)].push_back(static_cast<std::int32_t>(k - 1));
    timeStepControlSteps[k - 1] = region;
    reportIndex[k - 1] = report;
  }
  if (s.gradientMethod != "DISCRETE_TSTEPS") return;
  // A time step that ends a report step carries the report step's length;
  // the others carry nothing, so that the weights sum to the simulated span
  // (right-point weights kept on them would count their time twice).
  for (std::size_t k = 0; k < n; ++k) {
    // The test for the last step comes first, since the others look at entry k + 1.
    const bool endsReport = k + 1 == n || timeStepControlSteps[k + 1] != timeStepControlSteps[k] ||
                            reportIndex[k + 1] != reportIndex[k];
    // Cleared before the length is looked up, so a report index outside the region's list leaves
    // the weight at zero. Three time steps of 5, 10 and 15 that fill a report step of 30 end up
    // with the weights 0, 0 and 30.
    timeStepWeights[k + 1] = 0.0;
    if (!endsReport) continue;
    const auto& steps =
        m_data.inputRegions[static_cast<std::size_t>(timeStepControlSteps[k])]->solverControl.segment.timeSteps;
    const std::size_t r = static_cast<std::size_t>(std::max(reportIndex[k], 0));
    if (r < steps.size()) timeStepWeights[k + 1] = steps[r];
  }
}

// Initializes the simulator silently and leaves the logger levels and run totals as they were
// before the call.
void OptimizationProblem::initializeSimulator() {
  Logger& logger = Logger::instance();
  const int fileLevel = logger.fileVerbosity(), consoleLevel = logger.consoleVerbosity();
  logger.setFileVerbosity(0);
  logger.setConsoleVerbosity(0);
  // Initializing clears the run statistics and starts the total timer anew;
  // the run's closing totals must still report the last forward run when no
  // other run follows (a gradient, whose replay also counts iterations, as
  // the last work). Every forward run initializes again as it starts, so
  // putting them back here changes no run.
  m_simulator.initialize();
  Statistics& stats = m_simulator.statistics();
  // Assigns through the counter base only, so the rest of the statistics stays as the
  // initialization left it; the total timer is set separately below.
  static_cast<StatisticsCounters&>(stats) = m_lastRunCounters;
  if (stats.totalTimer() != nullptr) *stats.totalTimer() = m_lastRunTotalTicks;
  logger.setFileVerbosity(fileLevel);
  logger.setConsoleVerbosity(consoleLevel);
}

}  // namespace kova
