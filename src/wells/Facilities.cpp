/*
 * Treats a run's wells as one group whose items sit behind the reservoir's in the shared unknown
 * levels, nodes on level 0 and connections on level 1, with any trailing items after them.
 * computeSizes hands out row offsets, and the placements give each well's first items, which
 * setup, status exchange and range registration all use. Wells without perforated cells own no
 * rows and are passed over. setupWells stores pointers to the levels, the step-start snapshot, the
 * fluid and the context, and replaceWells needs them later to move surviving wells to new items.
 * Economic limits take a separate path: they edit the specifications of coming input regions
 * instead of the wells themselves.
 */
#include "wells/Facilities.hpp"

#include <algorithm>
#include <ostream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "platform/Check.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "reservoir/VariableTables.hpp"
#include "wells/GenWell.hpp"

namespace kova {

namespace {

// The signed counts used in item arithmetic become container indices here; a negative k would wrap
// to a huge index, so callers must keep it at zero or above.
std::size_t at(std::int64_t k) { return static_cast<std::size_t>(k); }

// One level's rows as the relocation reads them: statuses, AD values of the
// current state and plain values of the step-start snapshot.
struct LevelRows {
  // The value vectors are flat: item j of a level with width w holds entries j * w to j * w + w -
  // 1, while the status vectors have one entry per item.
  std::vector<int> statuses;
  std::vector<tanglo::ADScalar> values;
  std::vector<int> startStatuses;
  std::vector<double> startValues;
};

// Copies items [first, first + count) of level l (state and snapshot) out.
void copyItemsOut(const tanglo::ADLevelSet& unknowns, const tanglo::StateSnapshot& start, std::size_t l,
                  std::int64_t first, std::int64_t count, LevelRows& out) {
  const tanglo::ADLevel& level = unknowns.levels[l];
  const auto width = static_cast<std::int64_t>(level.unknownsPerCell());
  // If the snapshot lacks the level or is too short for the whole range, the current state stands
  // in for it, so both halves of the rows stay equally long.
  const bool haveStart = l < start.size() && start[l].cells >= static_cast<std::uint64_t>(first + count);
  for (std::int64_t i = first; i < first + count; ++i) {
    out.statuses.push_back(level.statuses[at(i)]);
    out.startStatuses.push_back(haveStart ? start[l].statuses[at(i)] : level.statuses[at(i)]);
    for (std::int64_t u = 0; u < width; ++u) {
      out.values.push_back(level.values[at(i * width + u)]);
      out.startValues.push_back(haveStart ? start[l].values[at(i * width + u)]
                                          : level.values[at(i * width + u)].value());
    }
  }
}

// Writes rows taken by copyItemsOut (from position `from` on, in items) to
// items [first, first + count) of level l.
void copyItemsIn(tanglo::ADLevelSet& unknowns, tanglo::StateSnapshot& start, std::size_t l, std::int64_t first,
                 std::int64_t count, const LevelRows& rows, std::int64_t from) {
  // The snapshot must already have level l at its new size, because it is indexed here without the
  // fallback that copyItemsOut has.
  tanglo::ADLevel& level = unknowns.levels[l];
  const auto width = static_cast<std::int64_t>(level.unknownsPerCell());
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int64_t i = first + k, j = from + k;
    level.statuses[at(i)] = rows.statuses[at(j)];
    start[l].statuses[at(i)] = rows.startStatuses[at(j)];
    for (std::int64_t u = 0; u < width; ++u) {
      level.values[at(i * width + u)] = rows.values[at(j * width + u)];
      start[l].values[at(i * width + u)] = rows.startValues[at(j * width + u)];
    }
  }
}

// The region's copy of a well's specification, with every perforation the
// simulation's specification has (the region's own entries win); made from
// the simulation's when the region names the well nowhere.
WellSpecification& regionSpecification(InputRegionData& region, const WellSpecification& current) {
  auto found = region.wellModel.wellSpecs.find(current.name);
  if (found == region.wellModel.wellSpecs.end()) {
    WellSpecification copy = current;
    // A copied entry starts out as giving neither controls nor completions; the caller raises
    // completionsGiven where the perforations are meant to take effect.
    copy.controlsGiven = false;
    copy.completionsGiven = false;
    copy.injectionComposition.clear();
    found = region.wellModel.wellSpecs.emplace(current.name, std::move(copy)).first;
  }
  WellSpecification& spec = found->second;
  for (const PerforationSpec& p : current.perforations) {
    // Perforations are matched by cell index alone, so an entry the region already has for a cell
    // keeps its own data and no cell is added twice.
    const bool listed = std::any_of(spec.perforations.begin(), spec.perforations.end(),
                                    [&](const PerforationSpec& q) { return q.cellIndex == p.cellIndex; });
    if (!listed) spec.perforations.push_back(p);
  }
  return spec;
}

}  // namespace

// A broken limit works through the input: the current region is split at the end of the step, and
// the well's perforations are marked shut in the regions that follow. Wells without a
// specification or without given limits are passed over.
void Facilities::applyEconomicLimits(SimulationData& data, const SimulationClock& clock) {
  const double stepEnd = clock.time + clock.dt;
  // A step that ends with its schedule period leaves nothing of the period
  // to halt: HALT then shuts nothing (the next period would open the well
  // again at once).
  double periodEnd = data.solverControl.segment.duration;
  for (std::int32_t r = 0; r < data.currentRegion && at(r) < data.inputRegions.size(); ++r)
    periodEnd += data.inputRegions[at(r)]->solverControl.segment.duration;
  // The end of the period is the current segment's duration plus those of all earlier regions.
  // With 10 and 20 before a current segment of 5 it is 35, and a step ending at 35 counts as over;
  // the tolerance absorbs rounding in the summed times.
  const bool periodOver = stepEnd > periodEnd - 1e-8;
  bool split = false;
  for (const auto& well : m_wells) {
    if (!isOpen(*well)) continue;
    const auto found = data.wellModel.wellSpecs.find(well->name);
    if (found == data.wellModel.wellSpecs.end()) continue;
    const WellSpecification& spec = found->second;
    if (!spec.economicLimitsGiven) continue;
    // STOP limits act in control selection, which keeps the well on its shut
    // control once they break; the well then stays shut for the rest of the
    // run instead of reopening when its stopped rates pass the test again.
    const bool stop = spec.shutInAction == 2;
    // With STOP the decision was already made during control selection and is read from the well's
    // state; the other actions test the limits here.
    if (stop ? !well->state().economicStop : well->economicLimitsHold()) continue;
    // One split serves all wells that break a limit in this step, since they share the same step
    // end.
    if (!split) {
      data.splitInputRegion(stepEnd);
      split = true;
    }
    // Both numbers are read after the split, so the loops below work on the region list as the
    // split leaves it.
    const auto regions = static_cast<std::int32_t>(data.inputRegions.size());
    const std::int32_t current = data.currentRegion;
    const bool halt = spec.shutInAction == 1;
    // The bound is exclusive. With 5 regions and current region 1, an action other than HALT shuts
    // the well in regions 2, 3 and 4; HALT shuts it in region 2 only, and in none if the period is
    // over.
    const std::int32_t bound = !halt ? regions : (periodOver ? current + 1 : std::min(current + 2, regions));
    // A region's "modified" well is rebuilt from its perforations when the
    // region starts (completions given).
    for (std::int32_t r = current + 1; r < bound; ++r) {
      WellSpecification& shut = regionSpecification(*data.inputRegions[at(r)], spec);
      // regionSpecification has added every perforation of the current specification, so this
      // leaves none of them open through being absent from the region's list.
      for (PerforationSpec& p : shut.perforations) p.status = -1;
      shut.completionsGiven = true;
    }
    if (halt && !periodOver) {
      // The next schedule period opens the well again with its perforations.
      const std::int32_t reopen = std::min(current + 2, regions - 1);
      // With 5 regions and current region 1, reopen and bound are both 3, so region 3 restores the
      // perforations. With 3 regions reopen is 2, which is the region just shut, and nothing is
      // reopened.
      if (reopen >= bound) regionSpecification(*data.inputRegions[at(reopen)], spec).completionsGiven = true;
    }
  }
}

// ---------------------------------------------------------------- base

FacilitiesBase::FacilitiesBase(const WellList& wells, ReservoirBlock& reservoir)
    : m_wells(wells), m_linearBlocks(wells.size()), m_reservoir(reservoir) {
  // m_linearBlocks has one entry per well at the same index, closed wells included, so the two
  // lists can be walked together.
  computeSizes();
}

FacilitiesBase::~FacilitiesBase() = default;

bool FacilitiesBase::isOpen(const Well& well) { return !well.cells().empty(); }

// setOffset takes the running total by reference and moves it past the rows of the block it
// places, so the reservoir comes first and the wells follow in list order. The node layout is
// adopted before the well's sizes are added up.
void FacilitiesBase::computeSizes() {
  std::int32_t total = 0;
  m_reservoir.setOffset(total);
  m_nodeCount = m_connectionCount = m_primaryUnknowns = m_unknowns = 0;
  for (const auto& well : m_wells) {
    well->adoptNodeLayout(m_reservoir.unknownsPerItem(), m_reservoir.valuesPerItem());
    if (!isOpen(*well)) {
      // A well without open perforations owns no rows: it sits at the next
      // well's offset and does not move the wells after it.
      std::int32_t here = total;
      // The copy takes the advance instead of the total: at a total of 300 a closed well gets
      // offset 300, and so does the open well after it.
      well->setOffset(here);
      continue;
    }
    well->setOffset(total);
    m_nodeCount += well->numItems();
    m_connectionCount += well->numExtraItems();
    m_primaryUnknowns += well->primarySize();
    m_unknowns += well->size();
  }
}

void FacilitiesBase::collectJacobianRecords() {
  for (std::size_t i = 0; i < m_wells.size(); ++i)
    if (isOpen(*m_wells[i])) m_linearBlocks[i].fillJacobianRecord(*m_wells[i]);
}

// The pointers lead into m_linearBlocks and last only as long as that vector's storage;
// replaceWells exchanges it, after which the records must be collected again.
std::vector<const WellJacobianRecord*> FacilitiesBase::jacobianRecords() const {
  std::vector<const WellJacobianRecord*> records;
  for (std::size_t i = 0; i < m_wells.size(); ++i)
    if (isOpen(*m_wells[i])) records.push_back(&m_linearBlocks[i].jacobianRecord);
  return records;
}

// Describes each open well to the factory. The three counters start behind the reservoir and
// advance by each open well's own sizes: with 100 reservoir items, wells of 3 and 2 nodes start at
// nodes 100 and 103. firstRow comes from the well's offset instead, so computeSizes must have run
// for the current list.
void FacilitiesBase::createJacobianBlocks(MLSBHandlerFactory& factory) {
  std::int32_t node = m_reservoir.numItems(), connection = m_reservoir.connectionRowCount();
  std::int32_t primaryRow = m_reservoir.primarySize();
  for (std::size_t i = 0; i < m_wells.size(); ++i) {
    const auto& well = m_wells[i];
    // A well without perforations owns no items and no rows.
    if (!isOpen(*well)) continue;
    WellLinearBlock& block = m_linearBlocks[i];
    // The old handler is dropped before a new one is made, so a well for which createMLSBHandler
    // builds nothing ends up with none rather than a stale one.
    block.handler.reset();
    WellBlockLayout layout;
    layout.kind = well->kind;
    layout.nodes = well->numItems();
    layout.unknownsPerNode = well->unknownsPerItem();
    layout.variablesPerNode = well->valuesPerItem();
    // A well may have no graph for its nodes or its connections; the matching layout fields then
    // keep their defaults.
    if (const CsrGraph* g = well->itemGraph()) {
      layout.nodeGraphStarts = g->m_rowStart;
      layout.nodeGraphEntries = g->m_columns;
    }
    layout.firstNode = node;
    layout.firstRow = well->offset();
    layout.firstPrimaryRow = primaryRow;
    layout.perforatedCells = well->cells();
    layout.perforationNodes = well->perforationNodes;
    layout.connections = well->numExtraItems();
    layout.unknownsPerConnection = well->unknownsPerExtraItem();
    if (const CsrGraph* g = well->extraItemGraph()) {
      layout.connectionGraphStarts = g->m_rowStart;
      layout.connectionGraphEntries = g->m_columns;
    }
    layout.firstConnection = connection;
    // Only a GenWell supplies explicit coupling lists; for other wells these fields stay at their
    // defaults.
    if (const auto* general = dynamic_cast<const GenWell*>(well.get())) {
      layout.couplingNodes = general->couplingNodes();
      layout.couplingConnections = general->couplingConnections();
      layout.reservoirCouplingCells = general->reservoirCouplingCells();
      layout.reservoirCouplingConnections = general->reservoirCouplingConnections();
    }
    createMLSBHandler(*well, block, factory, layout);
    node += well->numItems();
    connection += well->numExtraItems();
    primaryRow += well->primarySize();
  }
  // The factory gets the record pointers once, plus a callback that refills the same records in
  // place. The callback captures this object, which must therefore outlive its use.
  factory.attachWellRecords({jacobianRecords(), [this] { collectJacobianRecords(); }});
}

// The base builds no handler; createJacobianBlocks still runs through all open wells and attaches
// their records.
void FacilitiesBase::createMLSBHandler(const Well&, WellLinearBlock&, MLSBHandlerFactory&, const WellBlockLayout&) {}

// ---------------------------------------------------------------- Facilities

Facilities::Facilities(const WellList& wells, ReservoirBlock& reservoir) : FacilitiesBase(wells, reservoir) {}

Facilities::~Facilities() = default;

std::int32_t Facilities::firstNodeItem() const { return m_reservoir.numItems(); }

std::int32_t Facilities::firstConnectionItem() const { return m_reservoir.connectionRowCount(); }

// Takes the placements as a list of their own, which replaceWells needs to hold the old positions
// while the wells change.
std::vector<Facilities::Placement> Facilities::placements_() const {
  std::vector<Placement> out;
  forEachPlacement_([&](const Placement& p) { out.push_back(p); });
  return out;
}

void Facilities::setupWells(tanglo::ADLevelSet& unknowns, tanglo::StateSnapshot& stepStart,
                            NonlinearFormulation* formulation, const FluidModel& fluid, const WellRunContext& context,
                            bool keepState) {
  // These addresses are kept beyond the call for replaceWells, so the objects behind them must
  // live as long as the wells are used.
  m_unknownsLevels = &unknowns;
  m_stepStart = &stepStart;
  m_formulation = formulation;
  m_fluid = &fluid;
  m_context = &context;
  std::size_t i = 0;
  // Placements come in the order of m_wells, so the index i only moves forward and skips the wells
  // that have no placement.
  forEachPlacement_([&](const Placement& p) {
    while (m_wells[i].get() != p.well) ++i;
    Well& well = *m_wells[i];
    // A well that already has a control was set up before and is left alone. This makes a repeated
    // call set up just the new wells, which replaceWells relies on.
    if (well.hasCurrentControl()) return;
    well.setup(p.firstNode, p.firstConnection, &unknowns, &stepStart, formulation, fluid, context, keepState);
    m_linearBlocks[i].resetBhpColumn();
  });
}

void Facilities::assembleWells(std::span<tanglo::ADScalar> residual, std::span<double> scales, double dt,
                               std::span<const std::int32_t> levels) {
  for (const auto& well : m_wells) {
    if (!isOpen(*well)) continue;
    well->assembleWellEquations();
    well->assembleControlEquation(residual, scales, dt, levels);
    // The heater belongs to the control in force, so a well without a current control adds no
    // heater terms.
    if (well->hasCurrentControl() && well->currentControl().heater)
      well->assembleHeaterTerms(residual, scales, dt, levels);
  }
}

void Facilities::selectControls() {
  for (const auto& well : m_wells)
    if (isOpen(*well)) well->selectControl();
}

// Returns -1 if any well failed, otherwise 1 if any well reported a change, otherwise 0; results
// of 1, -1 and 0 give -1. A failure does not end the loop, so the remaining wells still take their
// update.
std::int32_t Facilities::updateVariables(std::span<const double> update) {
  for (const auto& well : m_wells) well->maxChange().reset();
  bool failed = false, changed = false;
  for (std::size_t i = 0; i < m_wells.size(); ++i) {
    Well& well = *m_wells[i];
    if (!isOpen(well)) continue;
    const std::int32_t result = well.updateVariables(update);
    if (result == -1) {
      failed = true;
      // A failed well goes back to its last saved state. An empty vIntData marks a record that was
      // never filled, and such a well is left as the update made it.
      if (i < m_states.size() && !m_states[i].vIntData.empty()) well.setState(m_states[i]);
    } else if (result == 1) {
      changed = true;
    }
  }
  return failed ? -1 : (changed ? 1 : 0);
}

bool Facilities::checkMaxChanges() const {
  bool ok = true;
  // check() stands before the && so that it runs for every well even after one has exceeded its
  // limits.
  for (const auto& well : m_wells) ok = well->maxChange().check() && ok;
  return ok;
}

void Facilities::setMaxChangeLimits(double dp, double ds, double dx) {
  for (const auto& well : m_wells) well->maxChange().setLimits(dp, ds, dx);
}

// Maximum changes are tested for all wells before any constraint; the constraint loop then stops
// at the first well that does not hold and logs its name.
bool Facilities::checkControls() {
  if (!checkMaxChanges()) return false;
  for (const auto& well : m_wells) {
    if (!isOpen(*well) || well->checkConstraint()) continue;
    Logger::instance().channel(2) << "[X: " << well->name << "] ";
    return false;
  }
  return true;
}

void Facilities::createMLSBHandler(const Well& well, WellLinearBlock& block, MLSBHandlerFactory& factory,
                                   const WellBlockLayout& layout) {
  if (well.kind != WellKindStd && well.kind != WellKindGen) fatal("Wrong facility model for MLSB handler!", -1);
  block.handler = factory.createHandler(layout);
}

// The record of a closed well is not touched: it stays empty or keeps what an earlier save put
// there. The caller gets a reference to the member, so a later save changes what it sees.
std::vector<WellState>& Facilities::saveStates() {
  m_states.resize(m_wells.size());
  for (std::size_t i = 0; i < m_wells.size(); ++i)
    if (isOpen(*m_wells[i])) m_states[i] = m_wells[i]->saveState();
  return m_states;
}

void Facilities::restoreStates() {
  for (std::size_t i = 0; i < m_wells.size() && i < m_states.size(); ++i) {
    if (!isOpen(*m_wells[i]) || m_states[i].vIntData.empty()) continue;
    m_wells[i]->setState(m_states[i]);
  }
}

// The given states replace the saved ones, so a later failed update also falls back to them. They
// must be in the order of m_wells.
void Facilities::restoreStatesFrom(const std::vector<WellState>& states) {
  m_states = states;
  restoreStates();
}

void Facilities::report(double time) {
  for (const auto& well : m_wells)
    if (isOpen(*well)) well->report(time);
}

// Both spans cover the whole block, reservoir included; each well writes from its own first item
// on, after the check that its items fit.
void Facilities::getStatus(std::span<std::int32_t> nodeStatus, std::span<std::int32_t> connectionStatus) const {
  forEachPlacement_([&](const Placement& p) {
    KOVA_CHECK((at(p.firstNode + p.well->numItems()) <= nodeStatus.size() &&
                at(p.firstConnection + p.well->numExtraItems()) <= connectionStatus.size()));
    p.well->getStatuses(nodeStatus.subspan(at(p.firstNode)), connectionStatus.subspan(at(p.firstConnection)));
  });
}

void Facilities::setStatus(std::span<const std::int32_t> nodeStatus,
                           std::span<const std::int32_t> connectionStatus) {
  forEachPlacement_([&](const Placement& p) {
    KOVA_CHECK((at(p.firstNode + p.well->numItems()) <= nodeStatus.size() &&
                at(p.firstConnection + p.well->numExtraItems()) <= connectionStatus.size()));
    // Placements carry pointers to const wells, but the wells themselves are held as non-const in
    // m_wells, so casting the const away is allowed.
    const_cast<Well*>(p.well)->setStatuses(nodeStatus.subspan(at(p.firstNode)),
                                           connectionStatus.subspan(at(p.firstConnection)));
  });
}

// Adds one half-open range per placement and level. Nothing is cleared here, so the caller decides
// what comes before and after the wells' ranges.
void Facilities::addLevelRanges(tanglo::ADLevelSet& unknowns) const {
  forEachPlacement_([&](const Placement& p) {
    unknowns.addRange(0, static_cast<std::uint64_t>(p.firstNode),
                      static_cast<std::uint64_t>(p.firstNode + p.well->numItems()));
    unknowns.addRange(1, static_cast<std::uint64_t>(p.firstConnection),
                      static_cast<std::uint64_t>(p.firstConnection + p.well->numExtraItems()));
  });
}

// Exchanges the well list while the state is live: rows are copied out, the levels resized, the
// rows put back at their new items and the wells set up again. Take 100 reservoir nodes, wells A
// (3) and B (2) and 4 trailing items, 109 in all. With the new list B, C (5), B moves from 103 to
// 100, C starts at 102, the trailing items move from 105 to 107, and the level grows to 111.
// setupWells must have run before.
void Facilities::replaceWells(const WellList& wells, std::vector<std::vector<int>>& statuses) {
  KOVA_CHECK((m_unknownsLevels != nullptr && m_stepStart != nullptr && m_fluid != nullptr && m_context != nullptr));
  tanglo::ADLevelSet& unknowns = *m_unknownsLevels;
  tanglo::StateSnapshot& start = *m_stepStart;
  const std::size_t levelCount = std::min<std::size_t>(unknowns.levels.size(), 2);
  const std::int64_t reservoirItems[2] = {firstNodeItem(), firstConnectionItem()};

  // Where the open wells of the old list are, and where the facilities' items end.
  const std::vector<Placement> before = placements_();
  // Starting at the reservoir's end makes the trailing items begin right there when no well is
  // open.
  std::int64_t oldEnd[2] = {reservoirItems[0], reservoirItems[1]};
  for (const Placement& p : before) {
    oldEnd[0] = p.firstNode + p.well->numItems();
    oldEnd[1] = p.firstConnection + p.well->numExtraItems();
  }

  // Take the rows of the kept wells and of the trailing items out.
  const std::vector<std::shared_ptr<Well>> oldWells = m_wells;
  LevelRows kept[2], tail[2];
  // Entry k is the position in kept[l] where the k-th kept well's items begin: wells of 3 and 2
  // items give 0 and 3.
  std::vector<std::int64_t> keptFrom[2];
  std::vector<Placement> keptBefore;
  std::vector<WellState> carried;
  for (const Placement& p : before) {
    const bool stays = std::any_of(wells.begin(), wells.end(), [&](const auto& w) { return w.get() == p.well; });
    // Wells are recognised by their pointer, not their name. One that stays in the list but was
    // never set up has no state worth carrying and is treated as new.
    if (!stays || !p.well->hasCurrentControl()) continue;
    keptBefore.push_back(p);
    // What the well holds besides its rows, read while it still sits at its old items.
    carried.push_back(const_cast<Well*>(p.well)->saveState());
    const std::int64_t first[2] = {p.firstNode, p.firstConnection};
    const std::int64_t count[2] = {p.well->numItems(), p.well->numExtraItems()};
    for (std::size_t l = 0; l < levelCount; ++l) {
      keptFrom[l].push_back(static_cast<std::int64_t>(kept[l].statuses.size()));
      copyItemsOut(unknowns, start, l, first[l], count[l], kept[l]);
    }
  }
  std::int64_t tailCount[2] = {0, 0};
  for (std::size_t l = 0; l < levelCount; ++l) {
    tailCount[l] = static_cast<std::int64_t>(unknowns.levels[l].cells()) - oldEnd[l];
    if (tailCount[l] > 0) copyItemsOut(unknowns, start, l, oldEnd[l], tailCount[l], tail[l]);
    tailCount[l] = std::max<std::int64_t>(tailCount[l], 0);
  }

  // The new list and its placements; new level sizes.
  m_wells = wells;
  // Linear blocks follow their wells (the caller builds the handlers again).
  std::vector<WellLinearBlock> blocks(m_wells.size());
  // Moving the block keeps a well's record data with it wherever it lands in the new list. The
  // bottom-hole pressure column is reset for all wells, as their items may have moved.
  for (std::size_t i = 0; i < m_wells.size(); ++i) {
    const auto old = std::find(oldWells.begin(), oldWells.end(), m_wells[i]);
    const auto j = static_cast<std::size_t>(old - oldWells.begin());
    if (old != oldWells.end() && j < m_linearBlocks.size()) blocks[i] = std::move(m_linearBlocks[j]);
    blocks[i].resetBhpColumn();
  }
  m_linearBlocks = std::move(blocks);
  const std::vector<Placement> after = placements_();
  std::int64_t newEnd[2] = {reservoirItems[0], reservoirItems[1]};
  for (const Placement& p : after) {
    newEnd[0] = p.firstNode + p.well->numItems();
    newEnd[1] = p.firstConnection + p.well->numExtraItems();
  }
  std::vector<std::uint64_t> sizes(unknowns.levels.size(), 0);
  for (std::size_t l = 0; l < unknowns.levels.size(); ++l)
    sizes[l] = l < levelCount ? static_cast<std::uint64_t>(newEnd[l] + tailCount[l]) : unknowns.levels[l].cells();
  // From here on the old positions are invalid, so everything worth keeping must have been copied
  // out already.
  resizeLevels(unknowns, sizes);
  // allocateSnapshot lays the snapshot out for the new sizes; the copy is what the reservoir's
  // step-start rows are restored from.
  const tanglo::StateSnapshot oldStart = start;
  allocateSnapshot(start, unknowns);
  // The reservoir's items stay where they are.
  for (std::size_t l = 0; l < levelCount && l < oldStart.size(); ++l) {
    const std::size_t width = unknowns.levels[l].unknownsPerCell();
    for (std::size_t i = 0; i < at(reservoirItems[l]) && i < oldStart[l].cells; ++i) {
      start[l].statuses[i] = oldStart[l].statuses[i];
      for (std::size_t u = 0; u < width; ++u) start[l].values[i * width + u] = oldStart[l].values[i * width + u];
    }
  }
  // Levels beyond the first two hold no well items and keep their size, so their snapshots go back
  // whole.
  for (std::size_t l = levelCount; l < unknowns.levels.size() && l < oldStart.size(); ++l) start[l] = oldStart[l];

  // New wells' items start at status 0 with zero values; kept wells' and
  // trailing rows move to their new items.
  for (std::size_t l = 0; l < levelCount; ++l) {
    tanglo::ADLevel& level = unknowns.levels[l];
    const std::size_t width = level.unknownsPerCell();
    for (std::int64_t i = reservoirItems[l]; i < newEnd[l]; ++i) {
      level.statuses[at(i)] = 0;
      for (std::size_t u = 0; u < width; ++u) level.values[at(i) * width + u] = tanglo::ADScalar(0.0);
    }
  }
  for (std::size_t k = 0; k < keptBefore.size(); ++k) {
    const Well* w = keptBefore[k].well;
    const auto p = std::find_if(after.begin(), after.end(), [&](const Placement& q) { return q.well == w; });
    // A kept well must still be open in the new list, or its rows would have nowhere to go.
    KOVA_CHECK((p != after.end()));
    const std::int64_t first[2] = {p->firstNode, p->firstConnection};
    const std::int64_t count[2] = {w->numItems(), w->numExtraItems()};
    for (std::size_t l = 0; l < levelCount; ++l)
      copyItemsIn(unknowns, start, l, first[l], count[l], kept[l], keptFrom[l][k]);
  }
  for (std::size_t l = 0; l < levelCount; ++l)
    if (tailCount[l] > 0) copyItemsIn(unknowns, start, l, newEnd[l], tailCount[l], tail[l], 0);

  // Kept wells take their new items: set up again on the state they carry
  // (which also binds them to the new storage), their own values put back.
  // New wells are set up there from scratch.
  for (std::size_t k = 0; k < keptBefore.size(); ++k) {
    const auto p = std::find_if(after.begin(), after.end(), [&](const Placement& q) { return q.well == keptBefore[k].well; });
    Well& well = *const_cast<Well*>(p->well);
    well.setup(p->firstNode, p->firstConnection, &unknowns, &start, m_formulation, *m_fluid, *m_context, true);
    // The carried state goes in after setup, so that it has the last word over anything setup
    // derives.
    well.setState(carried[k]);
  }
  // The kept wells have a control by now and are skipped, so this call reaches only the new ones.
  setupWells(unknowns, start, m_formulation, *m_fluid, *m_context, false);

  // Saved states follow their wells; a new well's record is its start state.
  std::vector<WellState> states(m_wells.size());
  // A record is moved by the well's old index, since m_states is ordered like the list it was
  // saved from.
  for (std::size_t i = 0; i < m_wells.size(); ++i) {
    const auto old = std::find(oldWells.begin(), oldWells.end(), m_wells[i]);
    const auto j = static_cast<std::size_t>(old - oldWells.begin());
    if (old != oldWells.end() && j < m_states.size())
      states[i] = std::move(m_states[j]);
    else if (isOpen(*m_wells[i]))
      states[i] = m_wells[i]->saveState();
  }
  m_states = std::move(states);
  // Until this call the offsets and totals still describe the old list.
  computeSizes();

  // Statuses of the block: the wells' own, the reservoir's and trailing ones
  // from the levels; then the numbering with the ranges in the simulation
  // block's order (reservoir, wells, trailing items).
  // The block's own entries of the reservoir's items win over the levels'.
  statuses.resize(unknowns.levels.size());
  for (std::size_t l = 0; l < unknowns.levels.size(); ++l) {
    const tanglo::ADLevel& level = unknowns.levels[l];
    std::vector<int> next(level.statuses.data(), level.statuses.data() + level.cells());
    if (l < levelCount && statuses[l].size() >= at(reservoirItems[l]))
      std::copy_n(statuses[l].begin(), reservoirItems[l], next.begin());
    statuses[l] = std::move(next);
  }
  // The wells' own statuses overwrite those taken from the levels; this needs both levels, since
  // getStatus fills nodes and connections together.
  if (levelCount == 2) getStatus(statuses[0], statuses[1]);
  for (std::size_t l = 0; l < levelCount; ++l)
    for (std::int64_t i = newEnd[l]; i < newEnd[l] + tailCount[l]; ++i) statuses[l][at(i)] = tail[l].statuses[at(i - newEnd[l])];
  // The assignment above gave statuses[0] new storage, so the reservoir has to be bound to it
  // again. The vector must then stay alive and unresized while the binding is in use.
  m_reservoir.bindItemStatus(std::span<std::int32_t>(statuses[0]).first(at(reservoirItems[0])));

  unknowns.ranges.clear();
  unknowns.addRange(0, 0, static_cast<std::uint64_t>(reservoirItems[0]));
  if (levelCount == 2) unknowns.addRange(1, 0, static_cast<std::uint64_t>(reservoirItems[1]));
  addLevelRanges(unknowns);
  for (std::size_t l = 0; l < levelCount; ++l)
    if (tailCount[l] > 0)
      unknowns.addRange(l, static_cast<std::uint64_t>(newEnd[l]), static_cast<std::uint64_t>(newEnd[l] + tailCount[l]));
  // The numbering comes last because it is built from the finished ranges and statuses.
  unknowns.setup(statuses);
}

}  // namespace kova
