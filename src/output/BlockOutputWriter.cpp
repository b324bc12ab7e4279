/*
 * Writes a simulation block's text output: a table of well rates, a table of fluid-in-place sums
 * per region and a dump of the cell states. Opening creates the files, writes the table headers
 * and stores the file names in the shared settings, where the row and dump methods look them up,
 * so it has to come first. A step then builds its rows from the owner's saved well states and
 * state table and appends them. Headers and rows come from separate methods that must agree on
 * column order and count. The first failure is kept for the caller.
 */
#include "output/BlockOutputWriter.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "common/Logger.hpp"
#include "input/PhaseIndices.hpp"
#include "output/OutputFiles.hpp"
#include "wells/Well.hpp"

namespace kova {

namespace {

// Opens a table file: the first open of the run creates (truncates) it and
// reports true in fresh; later opens append. False when it cannot be opened.
bool openTable(OutputFiles& files, const std::string& name, std::ofstream& out, bool& fresh) {
  fresh = files.claim(name);
  out.open(name, fresh ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::app);
  return out.is_open();
}

// One column of a table after the first: a blank, then the value
// right-aligned in the remaining width - 1 characters. A value that fits
// gives the same text as a field of the full width; a wider one (a day past
// 99999 in fixed(4), a long well name) is still parted from the column
// before it, so the table always splits on blanks into its columns.
template <class T>
void column(std::ostream& out, int width, const T& value) {
  out << ' ' << std::setw(width - 1) << value;
}

// Entry i of a saved-state array; 0 when the well saved fewer entries.
template <class T>
double entryOr0(const std::vector<T>& values, std::size_t i) {
  return i < values.size() ? static_cast<double>(values[i]) : 0.0;
}

}  // namespace

bool BlockOutputWriter::isOpen(const Well& well) { return well.isOpen(); }

// The owner is held by reference, so it must outlive the writer.
BlockOutputWriter::BlockOutputWriter(std::string name, const OutputContext& context, BlockOutputSource& owner)
    : OutputWriter(std::move(name), context), m_owner(owner) {}

int BlockOutputWriter::open(const std::string& prefix) {
  // The failure fields are cleared before the base class opens anything: noteFailure ignores a
  // failure while an older one is kept, so a stale entry would hide one from this opening.
  m_maxResidual = m_context.settings.withMaxRhs;
  m_failure.clear();
  m_failedFile.clear();
  return OutputWriter::open(prefix);
}

int64_t BlockOutputWriter::cellRows() const {
  const GridData& grid = m_context.data.grid;
  if (m_context.data.solverControl.window.activeWindowGiven) {
    // The cast on the first factor makes the whole product 64-bit: 2000 x 2000 x 1000 cells is
    // 4e9, beyond a 32-bit integer.
    return static_cast<int64_t>(grid.nx) * grid.ny * grid.nz;
  }
  return grid.nb;
}

int BlockOutputWriter::openAscii(const std::string& prefix) {
  if (const int status = writeRatesHeader(prefix); status != 0) return status;
  if (const int status = writeFipsHeader(prefix); status != 0) return status;
  const std::string name = prefix + ".vars.txt";
  m_context.settings.varsFileName = name;
  std::ofstream out;
  bool fresh = false;
  // Opening is all the dump file needs here: it is left without a header, since dumpState writes a
  // heading with each block, and the local stream closes it on return.
  if (!openTable(m_context.files, name, out, fresh)) {
    noteFailure("Could not create file: ", name);
    return -2;
  }
  return 0;
}

void BlockOutputWriter::noteFailure(const std::string& what, const std::string& name) {
  // The first failure wins. If the rates row and the fluid-in-place row both fail in one step, the
  // caller is given the rates file.
  if (!m_failure.empty()) return;
  m_failure = what + name;
  m_failedFile = name;
}

int BlockOutputWriter::openHdf5(const std::string& prefix) {
  // The result file comes first; a failure there returns before a text table is touched.
  if (const int status = createHdf5File(prefix); status != 0) return status;
  if (const int status = writeRatesHeader(prefix); status != 0) return status;
  return writeFipsHeader(prefix);
}

int BlockOutputWriter::writeRatesHeader(const std::string& prefix) {
  const std::string name = prefix + ".rates.txt";
  m_context.settings.ratesFileName = name;
  std::ofstream file;
  bool fresh = false;
  if (!openTable(m_context.files, name, file, fresh)) {
    noteFailure("Could not create file: ", name);
    return -1;
  }
  // This stream only creates the file or proves it can be opened. It is closed before appendRow
  // writes to the same file by name.
  file.close();
  const auto& wells = m_owner.wells();
  // A file claimed earlier in the run already had its turn at a header, and a second one would
  // land between data rows. Without wells there are no columns, and writeRatesRow writes nothing
  // either.
  if (!fresh || wells.empty()) return 0;
  const bool thermal = m_context.data.solverControl.model.thermal;
  const int32_t np = m_context.data.fluid.np;
  const PhaseIndexSet& phases = m_context.data.phases;
  std::ostringstream out;  // the row whole, written with one write
  out << std::setw(6) << "TS";
  column(out, 10, "Day");
  column(out, 9, "Newton");
  for (const auto& well : wells) {
    const std::string& w = well->name;
    const char direction = well->isProducer() ? 'P' : 'I';
    column(out, 16, w + ":BHP");
    if (thermal) column(out, 16, w + ":TEMP");
    for (int32_t j = 0; j < np; ++j) {
      // A phase index that is neither oil nor gas is labelled W. With the direction letter, the
      // oil column of a producer named A reads A:OPR and that of an injector A:OIR.
      const char phase = j == phases.oil ? 'O' : (j == phases.gas ? 'G' : 'W');
      column(out, 16, w + ":" + phase + direction + "R");
    }
    if (thermal) column(out, 16, w + ":HEAT");
  }
  out << "\n";
  return appendRow(name, out.str()) ? 0 : -1;
}

bool BlockOutputWriter::writeRatesRow() {
  const auto& wells = m_owner.wells();
  if (m_context.loadingRestart() || wells.empty()) return true;
  const bool thermal = m_context.data.solverControl.model.thermal;
  const int32_t np = m_context.data.fluid.np;
  const std::vector<WellState>& states = m_owner.savedWellStates();
  std::ostringstream out;  // the row whole, written with one write
  out << std::setw(5) << m_context.statistics.stepsPerformed << std::fixed << std::setprecision(4);
  column(out, 10, m_context.clock.time);
  column(out, 9, m_context.statistics.newtonIteration);
  out << std::scientific << std::setprecision(5);
  for (std::size_t w = 0; w < wells.size(); ++w) {
    // States are matched to wells by position, so the saved list must keep the order of the well
    // list. An open well beyond the end of that list is written as zeros, like a closed one.
    if (isOpen(*wells[w]) && w < states.size()) {
      const WellState& s = states[w];
      column(out, 16, entryOr0(s.vPressures, 0));
      if (thermal) column(out, 16, entryOr0(s.vTemperatures, 0));
      for (int32_t j = 0; j < np; ++j) column(out, 16, entryOr0(s.vPhaseRatesAtSC, j));
      // The heat rate sits right behind the np phase rates in the same array, hence index np.
      if (thermal) column(out, 16, entryOr0(s.vPhaseRatesAtSC, np));
    } else {
      // A closed well must fill as many columns as an open one, or the wells after it would shift
      // under the wrong headings. With three phases and thermal on, this gives 1 + 1 + 3 = 5
      // zeros, and the heat column below makes the sixth.
      const int32_t zeros = 1 + (thermal ? 1 : 0) + np;
      for (int32_t k = 0; k < zeros; ++k) column(out, 16, 0.0);
      if (thermal) column(out, 16, 0);
    }
  }
  out << "\n";
  return appendRow(m_context.settings.ratesFileName, out.str());
}

int BlockOutputWriter::writeFipsHeader(const std::string& prefix) {
  const std::string name = prefix + ".FIPS.txt";
  m_context.settings.fipsFileName = name;
  std::ofstream file;
  bool fresh = false;
  if (!openTable(m_context.files, name, file, fresh)) {
    noteFailure("Could not create file: ", name);
    return -1;
  }
  file.close();
  const int32_t regions = m_context.data.grid.maxFipnum;
  if (!fresh || regions <= 0) return 0;
  const int32_t nc = m_context.layout.numComponents;
  std::ostringstream out;  // the row whole, written with one write
  out << std::setw(5) << "TS";
  column(out, 10, "Day");
  column(out, 9, "Newton");
  for (int32_t r = 1; r <= regions; ++r) {
    // The label pieces add up to the 18 characters of a value in writeFipsRow while the numbers
    // have one digit: 12 + 1 + 4 + 1 for R1:MOL1, and 10 + 1 + 7 for R1:ENRG_F.
    for (int32_t c = 1; c <= nc; ++c) out << std::setw(12) << "R" << r << ":MOL" << c;
    out << std::setw(10) << "R" << r << ":ENRG_F";
  }
  if (m_context.settings.withCo2) {
    // These labels must stay in the order in which writeCo2Columns emits its six values.
    for (const char* label : {"IMM_CO2", "MOB_CO2", "IMM_H2O", "MOB_H2O", "1PH_H2O", "CO2AREA"}) {
      column(out, 14, label);
    }
  }
  out << "\n";
  return appendRow(name, out.str()) ? 0 : -1;
}

bool BlockOutputWriter::writeFipsRow() {
  const CellPropertyLayout& layout = m_context.layout;
  const GridData& grid = m_context.data.grid;
  const int32_t nc = layout.numComponents;
  const int32_t np = layout.numPhases;
  // A negative region count becomes 0 here, because the cast to an unsigned size below would turn
  // it into a huge allocation.
  const int32_t regions = std::max(grid.maxFipnum, 0);
  const std::size_t width = static_cast<std::size_t>(nc) + 2;
  std::vector<double> totals(static_cast<std::size_t>(regions) * width, 0.0);
  const StateTable state = m_owner.fipsState();
  // The region list and the state may differ in length; only cells present in both are summed.
  const int64_t cells = std::min<int64_t>(static_cast<int64_t>(grid.fipnum.size()), state.rows());
  for (int64_t i = 0; i < cells; ++i) {
    const int32_t r = grid.fipnum[static_cast<std::size_t>(i)];
    if (r < 1 || r > regions) continue;  // a region outside the count has no column
    // Region numbers start at 1 and the totals at 0. With two components a region takes four
    // entries, so region 2 starts at entry 4.
    double* total = &totals[static_cast<std::size_t>(r - 1) * width];
    for (int32_t c = 0; c < nc; ++c) total[c] += state.value(i, layout.COMP_MOLES + c);
    double energy = 0.0;
    for (int32_t p = 0; p < np; ++p) {
      const double density = state.value(i, layout.DENSITY + p);
      // A phase with practically no density is skipped, which also keeps the division below away
      // from zero.
      if (std::fabs(density) <= 1e-12) continue;
      // Internal energy is enthalpy minus pressure over density. With enthalpy 100, pressure 20
      // and density 4 it is 95; at saturation 0.5 and pore volume 2 the phase then adds 4 x 0.5 x
      // 2 x 95 = 380.
      const double internalEnergy = state.value(i, layout.ENTHALPY + p) - state.value(i, layout.PRES) / std::fabs(density);
      energy += density * state.value(i, layout.SAT + p) * state.value(i, layout.PV) * internalEnergy;
    }
    total[nc] += energy;
    total[nc + 1] += state.value(i, layout.ENERGY_TOT);
  }
  std::ostringstream out;  // the row whole, written with one write
  out << std::setw(6) << m_context.statistics.stepsPerformed << std::fixed << std::setprecision(4);
  column(out, 10, m_context.clock.time);
  column(out, 9, m_context.statistics.newtonIteration);
  out << std::scientific << std::setprecision(6);
  for (int32_t r = 0; r < regions; ++r) {
    // The bound includes nc, because the energy sum follows the nc component sums, as ENRG_F
    // follows the MOL labels in the header.
    for (int32_t c = 0; c <= nc; ++c) column(out, 18, totals[static_cast<std::size_t>(r) * width + c]);
  }
  if (m_context.settings.withCo2) writeCo2Columns(out, state);
  out << "\n";
  return appendRow(m_context.settings.fipsFileName, out.str());
}

// Turns the outcome of the append into a kept failure, so header and row methods only pass on
// success or failure.
bool BlockOutputWriter::appendRow(const std::string& name, const std::string& row) {
  switch (appendWhole(name, row)) {
    case Append::Written:
      return true;
    case Append::CannotOpen:
      noteFailure("Could not open file: ", name);
      return false;
    case Append::CutShort:
      noteFailure("Could not write a row to file: ", name);
      return false;
  }
  return false;
}

void BlockOutputWriter::writeCo2Columns(std::ostream& out, const StateTable& state) const {
  const CellPropertyLayout& layout = m_context.layout;
  const int32_t nc = layout.numComponents;
  const int64_t cells = std::min<int64_t>(layout.numCells, state.rows());
  std::vector<int> classes(static_cast<std::size_t>(std::max<int64_t>(cells, 0)), 0);
  double a[3] = {0.0, 0.0, 0.0};
  double b[3] = {0.0, 0.0, 0.0};
  const bool twoPhases = layout.numPhases >= 2;
  for (int64_t i = 0; i < cells; ++i) {
    const double s = state.value(i, layout.SAT);
    // Sorts the cell by the saturation s of the first phase: 0 practically absent, 1 up to the
    // trapping saturation, 2 above it. With a trapping saturation of 0.2, s = 0.001 gives 0, 0.15
    // gives 1 and 0.21 gives 2. The class also selects the sums the cell adds to.
    const int k = s < 0.002 ? 0 : (s > m_co2TrappingSaturation + 0.002 ? 2 : 1);
    classes[static_cast<std::size_t>(i)] = k;
    const double pv = state.value(i, layout.PV);
    a[k] += state.value(i, layout.XCP) * s * state.value(i, layout.DENSITY) * pv;
    if (twoPhases) {
      // Compositions are stored phase by phase, so XCP + nc is the first component in the second
      // phase. The guard keeps a single-phase layout from reading columns it does not have.
      b[k] += state.value(i, layout.XCP + nc) * state.value(i, layout.SAT + 1) *
              state.value(i, layout.DENSITY + 1) * pv;
    }
  }
  double area = 0.0;
  for (const InputConnection& connection : m_context.data.grid.conns) {
    if (connection.cells.size() < 2) continue;
    const int32_t first = connection.cells[0];
    const int32_t second = connection.cells[1];
    // Connections reaching outside the classified cells are left out, as they would index past the
    // class list.
    if (first < 0 || second < 0 || first >= cells || second >= cells) continue;
    const int ca = classes[static_cast<std::size_t>(first)];
    const int cb = classes[static_cast<std::size_t>(second)];
    // True when exactly one of the two cells has class 0, so the sum is the area of the front
    // between cells with and without the first phase. Classes 0 and 2 count; 0 and 0, or 1 and 2,
    // do not.
    if (ca * cb == 0 && ca + cb > 0) area += connection.area;
  }
  // The caller left the stream in scientific notation, so the format is set back before these
  // columns.
  out << std::defaultfloat << std::setprecision(6);
  for (double value : {a[1], a[2], b[1], b[2], b[0], area}) column(out, 14, value);
}

int BlockOutputWriter::writeStep() {
  if (!m_stepRows) return 0;
  bool ok = writeRatesRow();
  // The call stands before ok so that a failed rates row does not keep the fluid-in-place row from
  // being written.
  if (!m_context.data.grid.fipnum.empty()) ok = writeFipsRow() && ok;
  return ok ? 0 : -1;
}

bool BlockOutputWriter::dumpState(int32_t n, const StateTable& state) {
  if (m_context.loadingRestart()) return true;
  const CellPropertyLayout& layout = m_context.layout;
  const GridData& grid = m_context.data.grid;
  const int32_t nc = layout.numComponents;
  const int32_t np = layout.numPhases;
  const bool withGridnum = !grid.gridnum.empty();
  const std::string& name = m_context.settings.varsFileName;
  std::ofstream out(name, std::ios::out | std::ios::app);
  if (!out.is_open()) {
    noteFailure("Could not open file: ", name);
    return false;
  }
  out << "Time = " << std::defaultfloat << std::setprecision(6) << m_context.clock.time;
  if (n != 0 && m_context.data.solverControl.output.reportFrequency == ReportFrequency::Newton) {
    out << ", Newt = " << n;
  }
  out << "\n";
  out << std::setw(8) << "NB";
  if (withGridnum) out << std::setw(8) << "NE";
  out << std::setw(14) << "p" << std::setw(14) << "T";
  for (int32_t j = 1; j <= np; ++j) out << std::setw(11) << "S" << j;
  for (int32_t c = 1; c <= nc; ++c) out << std::setw(11) << "Z" << c;
  for (int32_t p = 1; p <= np; ++p) {
    // The label gives component, then phase: X21 is component 2 in phase 1. Components run
    // fastest, matching the storage order the value loop below walks straight through.
    for (int32_t c = 1; c <= nc; ++c) out << std::setw(10) << "X" << c << p;
  }
  for (int32_t j = 1; j <= np; ++j) out << std::setw(11) << "E" << j;
  out << "\n" << std::flush;
  // Rows of the state beyond the layout's cells are not dumped.
  const int64_t cells = std::min<int64_t>(layout.numCells, state.rows());
  for (int64_t i = 0; i < cells; ++i) {
    out << std::setw(8) << i;
    if (withGridnum) {
      const auto at = static_cast<std::size_t>(i);
      out << std::setw(8) << (at < grid.gridnum.size() ? grid.gridnum[at] : 0);
    }
    // Precision is set anew for each row, because the previous one left it at 4.
    out << std::setprecision(6) << std::setw(14) << state.value(i, layout.PRES) << std::setw(14)
        << state.value(i, layout.TEMP) << std::setprecision(4);
    for (int32_t j = 0; j < np; ++j) out << std::setw(12) << state.value(i, layout.SAT + j);
    for (int32_t c = 0; c < nc; ++c) out << std::setw(12) << state.value(i, layout.ZC + c);
    for (int32_t k = 0; k < np * nc; ++k) out << std::setw(12) << state.value(i, layout.XCP + k);
    for (int32_t j = 0; j < np; ++j) out << std::setw(12) << state.value(i, layout.ENTHALPY + j);
    out << std::setw(9) << state.status(i) << "\n";
  }
  out << "\n";
  // Closing flushes the buffered text, so a full disk may only show up here. The stream is
  // therefore tested after the close.
  out.close();
  if (out.fail()) {
    noteFailure("Could not write the state to file: ", name);
    return false;
  }
  return true;
}

int BlockOutputWriter::writeState(int32_t n, const StateTable& state) {
  if (m_context.loadingRestart()) return 0;
  switch (m_context.settings.format) {
    case 0:
      return dumpState(n, state) ? 0 : -1;
    case 1:
      return appendState(n, state) ? 0 : -1;
    case 2:
      return 0;
    default:
      // An unknown format is reported, yet 0 is returned, so the caller does not see it as a
      // failed write.
      reportUnsupportedFormat();
      return 0;
  }
}

int BlockOutputWriter::writeFullState(int32_t n, const StateTable& fullState) { return writeState(n, fullState); }

}  // namespace kova
