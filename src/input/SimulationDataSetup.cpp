// Set-up of SimulationData from the first input region: block copies,
// component reordering for the gamma formulation, Cartesian grid geometry
// (volumes and two-point transmissibilities), the fluid-model table check and
// the grid processing (pseudo-well cells, inactive-cell removal).
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/ComponentLibrary.hpp"
#include "input/InputRegionData.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "input/TwoPointTransmissibility.hpp"
#include "platform/Check.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

namespace {
// A stream keeps six significant digits and switches to exponents, so a limit of 1e-8 reads 1e-08,
// where std::to_string would print 0.000000.
std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}
}  // namespace

namespace {

// A per-cell or per-component array the deck gave with a length the model
// cannot index: "ERROR! <keyword> holds <n> values for <count> <what>", status 1.
template <class T>
void requireLength(const std::vector<T>& values, std::size_t count, const char* keyword, const char* what) {
  // An empty array passes, because it stands for a keyword the deck did not give. Otherwise the
  // length must match exactly, so an array that is too long is refused as well as a short one.
  if (values.empty() || values.size() == count) return;
  fatal(std::string("ERROR! ") + keyword + " holds " + std::to_string(values.size()) + " values for " +
            std::to_string(count) + " " + what + ". Exit...\n",
        1);
}

}  // namespace

void SimulationData::checkArrayLengths() const {
  // A negative count is raised to 0 before the cast; cast directly it would become a huge unsigned
  // length.
  const std::size_t nb = static_cast<std::size_t>(std::max(0, grid.nb));
  const GridGeometryInput& geo = gridGeometry;
  const struct {
    const std::vector<double>* values;
    const char* keyword;
  } cellArrays[] = {{&grid.poro, "PORO"},       {&grid.depth, "DEPTH"},      {&grid.pressure, "PRESSURE"},
                    {&grid.temperature, "TEMP"}, {&grid.swat, "SWAT"},        {&grid.sgas, "SGAS"},
                    {&grid.pbub, "PBUB"},        {&grid.rs, "RS"},            {&grid.volume, "VOLUME"},
                    {&grid.thcrock, "THCROCK"},  {&grid.thcoil, "THCOIL"},    {&grid.thcgas, "THCGAS"},
                    {&grid.thcwater, "THCWATER"}, {&geo.DX, "DX"},            {&geo.DY, "DY"},
                    {&geo.DZ, "DZ"},             {&geo.PERMX, "PERMX"},       {&geo.PERMY, "PERMY"},
                    {&geo.PERMZ, "PERMZ"}};
  for (const auto& a : cellArrays) requireLength(*a.values, nb, a.keyword, "cells");
  requireLength(grid.actnum, nb, "ACTNUM", "cells");
  requireLength(grid.fipnum, nb, "FIPNUM", "cells");
  requireLength(grid.gridnum, nb, "GRIDNUM", "cells");
  requireLength(geo.MULTX, nb, "MULTX", "cells");
  requireLength(geo.MULTY, nb, "MULTY", "cells");
  requireLength(geo.MULTZ, nb, "MULTZ", "cells");
  requireLength(geo.MULTPERM, nb, "MULTPERM", "cells");

  // Per-component data read before a MODEL that changed the component count
  // would be indexed past its end.
  const std::size_t nc = static_cast<std::size_t>(std::max(0, fluid.nc));
  // The nAq extra components count in the compositions and the names, but not in the
  // equation-of-state arrays, which are held to nc below.
  const std::size_t nAq = static_cast<std::size_t>(std::max(0, reactions.nAq));
  // With nc = 3, nAq = 2 and 100 cells, the compositions must hold (3 + 2) * 100 = 500 values.
  requireLength(grid.zi, (nc + nAq) * nb, "ZI/ZMF", "components times cells");
  const EosData& e = fluid.eos;
  const struct {
    const std::vector<double>* values;
    const char* keyword;
  } componentArrays[] = {{&e.tc, "TCRIT"},  {&e.pc, "PCRIT"},   {&e.acentric, "ACF"}, {&e.mw, "MW"},
                         {&e.zc, "ZCRIT"},  {&e.vc, "VCRIT"},   {&e.volumeShift, "SSHIFT"},
                         {&e.enthA, "ENTHA"}, {&e.enthB, "ENTHB"}, {&e.enthC, "ENTHC"}, {&e.enthD, "ENTHD"},
                         {&e.enthE, "ENTHE"}, {&e.enthF, "ENTHF"}, {&e.hvr, "HVR"},     {&e.ev, "EV"},
                         {&e.cpg1, "CPG1"},   {&e.cpg2, "CPG2"},   {&e.cpg3, "CPG3"},   {&e.cpg4, "CPG4"},
                         {&e.cpl1, "CPL1"},   {&e.cpl2, "CPL2"},   {&e.cpl3, "CPL3"},   {&e.cpl4, "CPL4"},
                         {&e.hvapr, "HVAPR"}, {&e.tb, "TB"},       {&e.vo, "VO"},       {&e.tm, "TM"},
                         {&e.hform, "HFORM"}, {&e.gform, "GFORM"}};
  for (const auto& a : componentArrays) requireLength(*a.values, nc, a.keyword, "components");
  requireLength(e.compId, nc, "COMPID", "components");
  requireLength(e.bic, nc * nc, "BIC", "component pairs (nc x nc)");
  requireLength(fluid.compNames, nc + nAq, "COMPS", "components");
}

void SimulationData::warnAboutDefaults() const {
  // Both messages only inform: the run goes on with the default values they print, so they are
  // read from the tables after the blocks have been copied in.
  LogChannel& log = Logger::instance().channel(0);
  if (!grid.rockGiven)
    log << "Warning: the deck gives no ROCK keyword; the rock compressibility is " << grid.rock.compressibility()
        << " 1/bar at the reference pressure " << grid.rock.referencePressure() << " bar.\n";
  if (!fluid.densityGiven)
    log << "Warning: the deck gives no DENSITY keyword; the surface densities are oil "
        << fluid.oilTable.surfaceDensity() << ", water " << fluid.waterTable.surfaceDensity() << " and gas "
        << fluid.gasTable.surfaceDensity() << " kg/m3.\n";
}

void SimulationData::setup() {
  if (inputRegions.empty() || !inputRegions.front())
    fatal("The simulation data hold no input region: the deck gave no schedule segment. Exit...\n", 1);
  // The set-up changes only these copies. Region 0 keeps the input component order and the full
  // grid, which copyGridFromFirstRegion relies on when it takes the data back.
  copyBlocksFrom(*inputRegions.front());
  phases = currentPhaseIndices();
  // Has to run before the reordering and the geometry, which index these arrays by component and
  // by cell.
  checkArrayLengths();
  warnAboutDefaults();

  // reorderComponents builds on an order that is already stored. Clearing it makes the new one
  // relative to region 0, whose blocks have just been copied in.
  componentOrder.clear();
  reorderComponents(*this, fluid, solverControl, wellModel);
  grid.setIdentityCellMap();
  activeCellsChanged = false;
  wellsChanged = false;
  computeGridGeometry();
  selectFluidModel();
}

// ---- component reordering -------------------------------------------------------------

void SimulationData::reorderComponents(SimulationData& target, FluidData& fluid, const SolverControl& control,
                                       WellModelParameters& wells) {
  // The other formulations keep the deck's component order, and componentOrder then stays empty
  // after setup.
  if (control.model.formulation != FormulationType::Gamma) return;
  const int nc = fluid.nc;
  // The two chosen components go to positions nc-2 and nc-1, so both positions have to exist.
  if (nc < 2)
    fatal("GAMMA formulation needs at least two components; the model has " + std::to_string(nc) + ". Exit...\n",
          1);

  // Acentric factors in the current component order.
  std::vector<double> acf;
  // Deck values are used only when they cover every component; otherwise all factors come from the
  // library, with no mixing of the two sources.
  if (static_cast<int>(fluid.eos.acentric.size()) >= nc) {
    acf.assign(fluid.eos.acentric.begin(), fluid.eos.acentric.begin() + nc);
  } else {
    // A component that has no name or is not in the library keeps the factor 0.0 and takes part in
    // the comparison with it.
    acf.assign(static_cast<std::size_t>(nc), 0.0);
    for (int c = 0; c < nc && c < static_cast<int>(fluid.compNames.size()); ++c) {
      const int lib = componentLibraryIndex(fluid.compNames[static_cast<std::size_t>(c)]);
      if (lib >= 0) acf[static_cast<std::size_t>(c)] = componentLibrary()[static_cast<std::size_t>(lib)].acentric;
    }
  }

  // The smallest (the first component counted at a tenth of its value), then
  // the largest of the others; both identified by their original position.
  std::size_t smallest = 0;
  // The division favours component 0. With factors 0.2, 0.05 and 0.3 the start value is 0.02, so
  // 0.05 does not beat it and component 0 is chosen; a factor of 0.01 in second place would win.
  double smallestValue = acf[0] / 10.0;
  for (std::size_t c = 1; c < acf.size(); ++c)
    if (acf[c] < smallestValue) {
      smallest = c;
      smallestValue = acf[c];
    }
  // The search starts from a component other than the smallest, so the two choices always differ,
  // even when all factors are equal. The strict comparison below keeps the first of equal values.
  std::size_t largest = smallest == 0 ? 1 : 0;
  for (std::size_t c = 0; c < acf.size(); ++c)
    if (c != smallest && acf[c] > acf[largest]) largest = c;

  // order[p] = original position of the component now at p.
  std::vector<std::size_t> order(acf.size());
  // Starts as the identity and is swapped along with the data, so it always tells where the
  // component now at a position came from.
  for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
  GridData& grid = target.grid;
  const std::size_t nb = static_cast<std::size_t>(std::max(0, grid.nb));
  bool moved = false;
  // Swaps two components in everything that is indexed by component: fluid block, cell
  // compositions, well injection and pseudo-well compositions. Data left out here would silently
  // belong to the wrong component afterwards, so a new per-component array must be added to it.
  const auto swapAt = [&](std::size_t a, std::size_t b) {
    fluid.swapComponents(static_cast<int>(a), static_cast<int>(b));
    // Compositions are stored component by component, with cell i of component a at i + a * nb.
    // For 100 cells, swapping components 1 and 2 exchanges entries 100..199 with 200..299 and
    // needs at least 300 values; a shorter or empty array is left alone.
    if (grid.zi.size() >= std::max(a, b) * nb + nb)
      for (std::size_t i = 0; i < nb; ++i) std::swap(grid.zi[i + a * nb], grid.zi[i + b * nb]);
    for (auto& [name, well] : wells.wellSpecs) {
      std::vector<double>& inj = well.injectionComposition;
      // An empty composition means the well gave none, so there is nothing to swap. The size test
      // also protects the access to the higher of the two positions.
      if (inj.size() > std::max(a, b)) std::swap(inj[a], inj[b]);
    }
    for (PseudoWellSpec& spec : wells.pseudoWellSpecs) {
      std::vector<double>& z = spec.composition;
      if (z.size() > std::max(a, b)) std::swap(z[a], z[b]);
    }
    std::swap(order[a], order[b]);
    moved = true;
  };
  // Takes the original position, not the current one, because an earlier move may have shifted the
  // component. It travels by swaps of neighbours, so the components it passes keep their order
  // among themselves.
  const auto moveTo = [&](std::size_t original, std::size_t to) {
    std::size_t from = static_cast<std::size_t>(std::find(order.begin(), order.end(), original) - order.begin());
    while (from != to) {
      const std::size_t next = to > from ? from + 1 : from - 1;
      swapAt(from, next);
      from = next;
    }
  };
  // The largest goes last first, so placing the smallest next to it moves
  // nothing at the end of the list.
  moveTo(largest, acf.size() - 1);
  // Example with four components, largest 0 and smallest 1: the first move turns 0 1 2 3 into 1 2
  // 3 0, and this one gives 2 3 1 0.
  moveTo(smallest, acf.size() - 2);

  if (moved) {
    // Remember the order relative to the input, so that full-grid data taken
    // again from region 0 (a change of active cells) can be brought into it.
    std::vector<std::int32_t> previous = target.componentOrder;
    // No order of matching length is stored yet, so the components are still in input order and
    // the identity is the starting point.
    if (previous.size() != order.size()) {
      previous.resize(order.size());
      for (std::size_t c = 0; c < previous.size(); ++c) previous[c] = static_cast<std::int32_t>(c);
    }
    target.componentOrder.resize(order.size());
    // Chains the new order onto the stored one, so that the result still refers to region 0. With
    // previous {2, 0, 1} and order {1, 0, 2} the result is {0, 2, 1}.
    for (std::size_t p = 0; p < order.size(); ++p) target.componentOrder[p] = previous[order[p]];
    Logger& logger = Logger::instance();
    LogChannel& log = logger.channel(2, logger.consoleMessageLevel());
    log << "Components have been reordered. New order:";
    for (const std::string& name : fluid.compNames) log << " " << name;
    log << "\n";
  }
}

// ---- Cartesian grid geometry ----------------------------------------------------------

void SimulationData::computeGridGeometry() {
  GridGeometryInput& geo = gridGeometry;
  // Either a volume or a connection is enough to put the deck in connection mode, in which nothing
  // is derived from cell sizes.
  const bool connectionData = !grid.volume.empty() || !grid.conns.empty();
  // The three sizes count only together, but a single permeability array is enough. An incomplete
  // set thus reaches the check by name below: a deck with PERMX alone is told that PERMY is not
  // defined.
  const bool cartesianData = (!geo.DX.empty() && !geo.DY.empty() && !geo.DZ.empty()) || !geo.PERMX.empty() ||
                             !geo.PERMY.empty() || !geo.PERMZ.empty();
  if (connectionData) {
    // A deck with a reaction model may give both kinds of data; the given volumes and connections
    // are then the ones kept.
    if (cartesianData && reactions.reactionModelType == 0)
      fatal("ERROR! Volumes with transmissibilites cannot be specified at the same time as DX, DY, DZ\n", 1);
    // Leaves the deck's volumes and connections untouched. Connections without volumes go on to
    // the error, since volumes are not computed in this mode.
    if (!grid.volume.empty()) return;
    fatal("ERROR! Volume is not defined\n", 1);
  }
  if (!cartesianData)
    fatal("ERROR! Either TRANX,TRANY,TRANZ,VOLUME or DX,DY,DZ,PERMX,PERMY,PERMZ must be specified\n", 1);

  const std::size_t nb = static_cast<std::size_t>(grid.nb);
  const struct {
    const std::vector<double>* array;
    const char* name;
  } required[] = {{&geo.PERMX, "PERMX"}, {&geo.PERMY, "PERMY"}, {&geo.PERMZ, "PERMZ"},
                  {&geo.DX, "DX"},       {&geo.DY, "DY"},       {&geo.DZ, "DZ"}};
  for (const auto& r : required) {
    if (r.array->empty()) fatal(std::string("ERROR! ") + r.name + " is not defined\n", 1);
    // The arrays are indexed per cell below: a short one is refused.
    if (r.array->size() < nb)
      fatal(std::string("ERROR! ") + r.name + " holds " + std::to_string(r.array->size()) + " values for " +
                std::to_string(nb) + " cells\n",
            1);
  }
  // Cells without a general multiplier get 1.0, which leaves the transmissibility unchanged. This
  // must come before the loop below, which copies the array into the directions that have none.
  if (geo.MULTPERM.size() < nb) geo.MULTPERM.resize(nb, tanglo::ADScalar(1.0));
  for (std::vector<tanglo::ADScalar>* mult : {&geo.MULTX, &geo.MULTY, &geo.MULTZ}) {
    // The general multiplier is only a fallback: a direction with its own array uses that one, and
    // the two are not combined here.
    if (mult->empty()) *mult = geo.MULTPERM;
    if (mult->size() < nb)
      fatal("ERROR! A transmissibility multiplier array holds " + std::to_string(mult->size()) + " values for " +
                std::to_string(nb) + " cells\n",
            1);
  }

  // Cells are numbered with x running fastest, then y, then z. The face loops address nx * ny * nz
  // cells while the array lengths were checked against nb, so the two counts have to agree.
  const std::size_t nx = static_cast<std::size_t>(grid.nx), ny = static_cast<std::size_t>(grid.ny),
                    nz = static_cast<std::size_t>(grid.nz);
  // The faces are stored as all x faces, then all y faces, then all z faces, and these two counts
  // are the offsets of the later groups. The unsigned subtractions require every dimension to be
  // at least 1. A 3 x 2 x 2 grid has 8 x faces, 6 y faces and 6 z faces, 20 in total.
  const std::size_t nxConns = nz * ny * (nx - 1), nyConns = nz * nx * (ny - 1);
  const std::size_t total = nz * (nx * (ny - 1) + ny * (nx - 1)) + nx * ny * (nz - 1);
  grid.nconns = static_cast<std::int32_t>(total);
  grid.conns.assign(total, InputConnection());

  // One two-point connection per face: the transmissibility of the cells'
  // permeabilities along the face normal and their multipliers (derivatives
  // seeded on the multipliers carry into it), and the geometric coefficient.
  const auto connect = [&](std::size_t index, std::size_t a, std::size_t b, int direction,
                           const std::vector<double>& d, const std::vector<double>& s1,
                           const std::vector<double>& s2, const std::vector<tanglo::ADScalar>& mult) {
    InputConnection& rec = grid.conns[index];
    // d holds the cell sizes along the face normal, s1 and s2 the two sizes across it. The calls
    // below must pass the arrays in that order for each direction.
    const FaceGeometry face = cartesianFace(d[a], d[b], s1[a], s1[b], s2[a], s2[b]);
    rec = InputConnection::twoPoint(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), 0.0, 0.0);
    const tanglo::ADScalar t = twoPointTransmissibility<tanglo::ADScalar>(
        face, geo.permeability(direction, a), mult[a], geo.permeability(direction, b), mult[b]);
    if (t.value() != 0.0) {  // an impermeable side leaves both coefficients 0
      // The two coefficients are equal and opposite, so they add up to zero and equal values on
      // both sides cancel.
      rec.coefficients[0] = -t;
      rec.coefficients[1] = t;
    }
    // The geometric part depends on the cell sizes alone, so it is stored even for a face whose
    // transmissibility is zero.
    const double g = geometricTransmissibility(face);
    rec.geomCoefficients[0] = -g;
    rec.geomCoefficients[1] = g;
    rec.area = face.area;
    // The multipliers are already part of t, so the record's own factor has to stay neutral or
    // they would count twice.
    rec.multiplier = 1.0;
    rec.direction = direction;
  };
  for (std::size_t k = 0; k < nz; ++k)
    for (std::size_t j = 0; j < ny; ++j)
      for (std::size_t i = 0; i + 1 < nx; ++i) {
        const std::size_t c = i + nx * (j + ny * k);
        // A row of nx cells has only nx - 1 faces, so faces and cells are numbered differently. In
        // the 3 x 2 x 2 grid, i = j = k = 1 is cell 10 and face 1 + 2 * (1 + 2) = 7, the last x
        // face.
        connect(i + (nx - 1) * (j + ny * k), c, c + 1, 0, geo.DX, geo.DY, geo.DZ, geo.MULTX);
      }
  for (std::size_t k = 0; k < nz; ++k)
    for (std::size_t j = 0; j + 1 < ny; ++j)
      for (std::size_t i = 0; i < nx; ++i) {
        const std::size_t c = i + nx * (j + ny * k);
        // Each layer holds ny - 1 rows of y faces, and the neighbour lies nx cells on. In the same
        // grid, i = 2, j = 0, k = 1 gives face 8 + 2 + 3 * 1 = 13, between cells 8 and 11.
        connect(nxConns + i + nx * (j + (ny - 1) * k), c, c + nx, 1, geo.DY, geo.DX, geo.DZ, geo.MULTY);
      }
  for (std::size_t k = 0; k + 1 < nz; ++k)
    for (std::size_t j = 0; j < ny; ++j)
      for (std::size_t i = 0; i < nx; ++i) {
        const std::size_t c = i + nx * (j + ny * k);
        // Every cell below the last layer has one z face, so the cell number itself serves as the
        // index: cells 0..5 of the example fill faces 14..19.
        connect(nxConns + nyConns + c, c, c + nx * ny, 2, geo.DZ, geo.DX, geo.DY, geo.MULTZ);
      }

  grid.volume.resize(nb);
  double bulk = 0.0;
  for (std::size_t i = 0; i < nb; ++i) {
    grid.volume[i] = geo.DX[i] * geo.DY[i] * geo.DZ[i];
    bulk += grid.volume[i];
  }
  LogChannel& log = Logger::instance().channel(2);
  log << "-- Reservoir bulk volume = " << bulk << " sm3, average cell bulk volume = " << bulk / grid.nb << " sm3"
      << std::endl;
  // The pore volume is only reported here; without a porosity for every cell the message is left
  // out and the set-up goes on.
  if (grid.poro.size() == nb) {
    double pore = 0.0;
    for (std::size_t i = 0; i < nb; ++i) pore += grid.poro[i] * grid.volume[i];
    log << "-- Reservoir pore volume = " << pore << " sm3, average cell pore volume = " << pore / grid.nb << " sm3"
        << std::endl;
  }
}

// ---- grid processing ------------------------------------------------------------------

void SimulationData::processGrid() {
  const bool window = solverControl.window.activeWindowGiven;
  // Taken before the pseudo-well cells are appended, since the check below counts only the deck's
  // own cells.
  const std::int32_t deckCells = grid.nb;
  if (!window) grid.appendPwellCells(fluid.nc, wellModel.pwells);
  // Passes -1 as the last window column when there is no active window. The call also fills
  // activeCells with full-grid numbers, which the next check compares with deckCells.
  grid.removeInactiveCells(fluid.nc, window ? solverControl.window.windowLastColumn : -1, activeCells);
  // A grid whose every cell is switched off or holds no pore volume has nothing
  // to simulate (the pseudo-well cells appended behind the deck's cells do not
  // count): a run over it would only report empty steps as success.
  if (std::none_of(activeCells.begin(), activeCells.end(), [&](std::int32_t c) { return c < deckCells; }))
    fatal("No active cell: all " + std::to_string(deckCells) +
              " cells of the grid are switched off by ACTNUM or have a pore volume (PORO times cell volume) "
              "below the smallest pore volume " +
              numberText(grid.minpv) + ". Exit...\n",
          1);
  // The per-cell property vector is laid out over the active cells.
  CellPropertyLayout::instance().numCells = grid.nb;
}

// ---- thermal conductivity ------------------------------------------------------------

void SimulationData::updateThermalConductivity(const tanglo::ADVector& properties, const CellPropertyLayout& layout) {
  GridData& g = grid;
  if (g.thcrock.empty()) return;
  const std::size_t nb = static_cast<std::size_t>(g.nb);
  const std::size_t stride = static_cast<std::size_t>(layout.propertyCount);
  // The saturation of phase p in cell i lies at i * stride + sat + p. With a stride of 20 and SAT
  // at 2, phase 1 of cell 3 is entry 63.
  const std::size_t sat = static_cast<std::size_t>(layout.SAT);
  const int np = fluid.np;
  KOVA_CHECK(g.thcrock.size() >= nb && g.poro.size() >= nb);
  KOVA_CHECK(sat + static_cast<std::size_t>(np) <= stride && properties.size() >= nb * stride);
  // Conductivity array of each phase slot; an absent phase or array counts as 0.
  const std::vector<double>* phase[3] = {nullptr, nullptr, nullptr};
  const auto place = [&](int index, const std::vector<double>& values) {
    // A phase that is absent, lies beyond the slots or has no conductivity array leaves its slot
    // null, and the sum below skips it.
    if (index < 0 || index >= np || index >= 3 || values.empty()) return;
    KOVA_CHECK(values.size() >= nb);
    phase[index] = &values;
  };
  place(phases.water, g.thcwater);
  place(phases.gas, g.thcgas);
  place(phases.oil, g.thcoil);
  g.effectiveThermalConductivity.resize(nb);
  for (std::size_t i = 0; i < nb; ++i) {
    const std::size_t start = i * stride + sat;
    double sum = 0.0;
    for (int p = 0; p < np && p < 3; ++p) {
      // Only the value of the saturation enters, so the result carries no derivatives with respect
      // to the unknowns.
      if (phase[p] != nullptr) sum += (*phase[p])[i] * properties[start + static_cast<std::size_t>(p)].value();
    }
    // Rock and pore space are weighted by their volume shares. With porosity 0.2, rock
    // conductivity 3.0 and a phase sum of 0.5 the result is 0.8 * 3.0 + 0.2 * 0.5 = 2.5.
    g.effectiveThermalConductivity[i] = (1.0 - g.poro[i]) * g.thcrock[i] + g.poro[i] * sum;
  }
}

// ---- fluid-model table check ----------------------------------------------------------

namespace {

constexpr const char* kViscosityMissing =
    "Correlation-based viscosity was chosen; but the table was not provided. Exit...\n";
constexpr const char* kEnthalpyMissing =
    "Correlation-based enthalpy was chosen; but the table was not provided. Exit...\n";

// Model code of a phase's row (density 0, viscosity 1, enthalpy 2); -1 when
// the row or the column does not exist.
int modelCode(const FluidData& fluid, int row, int column) {
  // The phase index of an absent phase is negative, so callers can ask without a test of their
  // own: -1 matches none of the method codes they compare with.
  if (row < 0 || static_cast<std::size_t>(row) >= fluid.propertyModels.size()) return -1;
  const std::vector<std::int32_t>& r = fluid.propertyModels[static_cast<std::size_t>(row)];
  return static_cast<std::size_t>(column) < r.size() ? r[static_cast<std::size_t>(column)] : -1;
}

// Either the axis or the rows being present counts as a given table; only when both are empty is
// it missing.
bool oilViscosityMissing(const FluidData& f) { return f.viscosity.oilAxis.empty() && f.viscosity.oilRows.empty(); }
bool gasViscosityMissing(const FluidData& f) { return f.viscosity.gasAxis.empty() && f.viscosity.gasRows.empty(); }
bool oilDensityMissing(const FluidData& f) {
  return f.correlations.arrays[0].empty() && f.correlations.arrays[6].empty();
}

// The correlations read nc values of every coefficient array they use and of
// every viscosity row: a shorter one (the component count changed after the
// keyword) ends the run, naming the keyword and the expected count.
void checkCorrelationLengths(const FluidData& f) {
  const std::size_t nc = f.nc > 0 ? static_cast<std::size_t>(f.nc) : 0;
  for (std::size_t slot = 0; slot < f.correlations.arrays.size(); ++slot) {
    const std::vector<double>& a = f.correlations.arrays[slot];
    // An empty slot is a coefficient that was not given, which the table checks in
    // selectFluidModel deal with. Longer arrays pass, because only the first nc values are read.
    if (a.empty() || a.size() >= nc) continue;
    // These two slots are reported under one keyword, whose expected count is for both together:
    // with 4 components the message asks for 8 values in all.
    const bool moldencmg = slot == 2 || slot == 6;
    fatal(std::string(moldencmg ? "MOLDENCMG keyword" : "Correlation coefficients") + ": " +
              std::to_string(a.size()) + " values per coefficient for " + std::to_string(nc) +
              " components; expected " + std::to_string(moldencmg ? 2 * nc : nc) +
              (moldencmg ? " values in all" : "") + ". Exit...\n",
          1);
  }
  const auto checkRows = [&](const char* keyword, const ViscosityTables::Rows& rows) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // The rows hold the viscosities without their temperature, while the message counts what the
      // user types. For 3 components a row of 2 viscosities is refused and 4 values per row are
      // asked for.
      if (rows[r].size() >= nc) continue;
      fatal(std::string(keyword) + " keyword: row " + std::to_string(r + 1) + " holds " +
                std::to_string(rows[r].size()) + " viscosities for " + std::to_string(nc) + " components; expected " +
                std::to_string(nc + 1) + " values per row (a temperature and one viscosity per component). Exit...\n",
            1);
    }
  };
  checkRows("OILVISC", f.viscosity.oilRows);
  checkRows("GASVISC", f.viscosity.gasRows);
  checkRows("WATERVISC", f.viscosity.waterRows);
}

// Method code 2 selects no model in the flash fluids (MFLASH, GHCFLASH,
// three-phase KVALUE): refused at set-up, naming phase and property.
void refuseFlashMethodTwo(const FluidData& f, bool gas, bool oil, bool water) {
  // The order must follow the columns that modelCode reads, since kind is used for both the lookup
  // and the name.
  static constexpr const char* kProperties[] = {"density", "viscosity", "enthalpy"};
  const std::pair<const char*, int> phases[] = {
      {"water", water ? waterPhaseIndex : -1}, {"gas", gas ? gasPhaseIndex : -1}, {"oil", oil ? oilPhaseIndex : -1}};
  for (const auto& [name, index] : phases) {
    if (index < 0) continue;
    for (int kind = 0; kind < 3; ++kind) {
      if (modelCode(f, index, kind) != 2) continue;
      fatal(std::string("PROPERTIESDVE keyword: method 2 for the ") + kProperties[kind] + " of the " + name +
                " phase is not available with this fluid model; use 0 (equation of state) or 1 (correlations). "
                "Exit...\n",
            1);
    }
  }
}

}  // namespace

// Checks run from general to specific: coefficient lengths, refused methods, then the tables each
// chosen method needs. Every missing table ends the run here, before any property is evaluated.
// Single-phase-family fluids leave early without a message.
void SimulationData::selectFluidModel() {
  const FluidData& f = fluid;
  const bool ghc = solverControl.model.fluidType == FluidType::GhcFlash;
  const bool multiphase = solverControl.model.multiphaseFlash;
  // The fluids whose K-value model may evaluate the correlations.
  if (ghc || multiphase || solverControl.model.fluidType == FluidType::KValue) checkCorrelationLengths(f);
  if (!ghc && !multiphase) return;
  LogChannel& detail = Logger::instance().channel(2);
  // PROPERTIESDVE stores one row per phase, in phase-index order.
  const bool defaults = f.propertyModels.empty() || modelCode(f, 0, 0) < 0;
  const bool gas = gasPhaseIndex >= 0, oil = oilPhaseIndex >= 0, water = waterPhaseIndex >= 0;
  // Defaults are recognised by the first row's density code alone: no rows at all, or a negative
  // code there, means the deck chose no methods, and there is nothing to refuse.
  if (!defaults && solverControl.model.fluidType != FluidType::GammaFlash) refuseFlashMethodTwo(f, gas, oil, water);
  if (ghc) {
    Logger::instance().channel(0) << "GHC Fluid is chosen\n";
    if (defaults) {
      detail << "Default properties selection\n";
      // The default selection of this fluid uses correlations for the oil, so both of its tables
      // are required even though no method was chosen.
      if (oilViscosityMissing(f)) fatal(kViscosityMissing, 1);
      if (oilDensityMissing(f))
        fatal("Correlation-based density was chosen; but the table was not provided in GHC. Exit...\n", 1);
      return;
    }
    detail << "Non-default properties selection\n";
    // Code 1 selects the correlation. For enthalpy the same flag, pvtGiven[0], is required for
    // water, gas and oil alike.
    if (water && modelCode(f, waterPhaseIndex, 2) == 1 && !f.pvtGiven[0]) fatal(kEnthalpyMissing, 1);
    if (gas) {
      if (modelCode(f, gasPhaseIndex, 0) == 1 && f.auxTables.first.empty())
        fatal("Correlation-based density was chosen; but the table for gas was not provided. Exit...\n", 1);
      // This fluid also accepts a separate gas viscosity correlation in place of the table; the
      // multiphase branch further down requires the table.
      if (modelCode(f, gasPhaseIndex, 1) == 1 && gasViscosityMissing(f) && !f.gasViscCorrelation)
        fatal(kViscosityMissing, 1);
      if (modelCode(f, gasPhaseIndex, 2) == 1 && !f.pvtGiven[0]) fatal(kEnthalpyMissing, 1);
    }
    if (oil) {
      if (modelCode(f, oilPhaseIndex, 0) == 1 && oilDensityMissing(f))
        fatal("Correlation-based density was chosen; but the table for oil was not provided in GHC. Exit...\n", 1);
      if (modelCode(f, oilPhaseIndex, 1) == 1 && oilViscosityMissing(f)) fatal(kViscosityMissing, 1);
      if (modelCode(f, oilPhaseIndex, 2) == 1 && !f.pvtGiven[0]) fatal(kEnthalpyMissing, 1);
    }
    return;
  }
  const bool gamma = solverControl.model.fluidType == FluidType::GammaFlash;
  detail << (gamma ? "Gamma Fluid is chosen\n" : "Multiphase Fluid is chosen\n");
  // Unlike the branch above, the defaults need no correlation table here, so nothing is checked.
  if (defaults) {
    detail << "Default properties selection\n";
    return;
  }
  detail << "Non-default properties selection\n";
  // One table, gas or oil, is enough to skip the correlation checks of both phases. Water has its
  // own slot and is tested separately.
  const bool blackOilTables = f.pvtGiven[FluidData::kPvtGasSlot] || f.pvtGiven[FluidData::kPvtOilSlot];
  if (water && !f.pvtGiven[FluidData::kPvtWaterSlot] && modelCode(f, waterPhaseIndex, 2) == 1 && !f.pvtGiven[0])
    fatal(kEnthalpyMissing, 1);
  if (gas && !blackOilTables) {
    if (modelCode(f, gasPhaseIndex, 0) == 1 && f.auxTables.first.empty())
      fatal("Correlation-based density was chosen; but the table for gas was not provided. Exit...\n", 1);
    if (modelCode(f, gasPhaseIndex, 1) == 1 && gasViscosityMissing(f)) fatal(kViscosityMissing, 1);
    if (modelCode(f, gasPhaseIndex, 2) == 1 && !f.pvtGiven[0]) fatal(kEnthalpyMissing, 1);
  }
  if (oil && !blackOilTables) {
    // Same conditions as for the oil of the other branch, but reached only without gas and oil
    // tables; a change to one of the two sets usually concerns the other.
    if (modelCode(f, oilPhaseIndex, 0) == 1 && oilDensityMissing(f))
      fatal("Correlation-based density was chosen; but the table for oil was not provided. Exit...\n", 1);
    if (modelCode(f, oilPhaseIndex, 1) == 1 && oilViscosityMissing(f)) fatal(kViscosityMissing, 1);
    if (modelCode(f, oilPhaseIndex, 2) == 1 && !f.pvtGiven[0]) fatal(kEnthalpyMissing, 1);
  }
}

}  // namespace kova
