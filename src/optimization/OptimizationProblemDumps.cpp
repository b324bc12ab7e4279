// Per-step dumps of the adjoint machinery for inspection outside the program:
// the Jacobian of a replayed step's residual with respect to the state
// ("J_step_<n>.dat", raw), its derivatives with respect to the seeded
// controls ("U_step_<n>.dat", text) and the derivatives of the cells'
// component amounts ("A_step_<n>.dat", raw). The raw files hold int32 and
// float64 values in native byte order without gaps; they are written to the
// working folder and replace any earlier file of the same step.
//
// The accumulation dump holds one triplet per cell, component and cell
// unknown: its size grows with the cells alone.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "input/InputConnection.hpp"
#include "input/SimulationData.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/Jacobian.hpp"

namespace kova {

namespace {

// Copies count elements byte for byte, so T has to be a type without pointers or padding, as the
// int32, int and float64 values here are. An empty array writes nothing.
template <typename T>
void writeRaw(std::ofstream& out, const T* data, std::size_t count) {
  if (count > 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count * sizeof(T)));
}

// Takes a single value, such as a count in a file's head. The type of the argument sets the width
// written, so callers cast to int32 first.
template <typename T>
void writeRaw(std::ofstream& out, const T& value) {
  writeRaw(out, &value, 1);
}

// The count as the files' int32; false (and a log line) when it does not fit.
bool fitsInt32(std::size_t count, const std::string& fileName) {
  // The limit itself still fits: 2147483647 entries pass, 2147483648 do not.
  if (count <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return true;
  Logger::instance().channel(0) << "Warning: " << fileName << " would hold " << count
                                << " entries, more than its 32-bit counts can number; it is not written\n";
  return false;
}

// Defined by exclusion, so a kind added later counts as a well target unless it is listed here.
bool isWellTargetKind(std::int32_t kind) {
  return kind != kControlCWIN && kind != kControlPERM && kind != kControlTRAN;
}

}  // namespace

// Reads the residual as it was last assembled and changes neither it nor the controls. The matrix
// goes out first, then the control derivatives, which exist only while the controls still carry
// their adIndex.
void OptimizationProblem::printJacobian(std::int32_t n) {
  Logger& logger = Logger::instance();
  logger.channel(2) << "Extracting Jacobian\n";
  FlowTransportBlock& block = flowBlock();
  const tanglo::ADVector& residual = block.newton().residual();
  std::vector<double> rowValues, entries;
  std::vector<int> rowEnds, columns;
  // Splits the residual's sparse derivatives into compressed rows. The residual's own values land
  // in rowValues, which is not written.
  tanglo::residualsToCSR(residual, rowValues, rowEnds, columns, entries);

  logger.channel(2) << "Printing Jacobian\n";
  const std::string jacobianFile = "J_step_" + std::to_string(n) + ".dat";
  if (fitsInt32(entries.size(), jacobianFile)) {
    std::ofstream out(jacobianFile, std::ios::binary | std::ios::trunc);
    writeRaw(out, static_cast<std::int32_t>(entries.size()));
    writeRaw(out, static_cast<std::int32_t>(rowEnds.size()));
    // The index vectors hold int but the file promises int32; the raw copy below is right only
    // while both have the same size.
    static_assert(sizeof(int) == sizeof(std::int32_t));
    writeRaw(out, columns.data(), columns.size());
    writeRaw(out, rowEnds.data(), rowEnds.size());
    writeRaw(out, entries.data(), entries.size());
  }
  logger.channel(2) << "Finished printing Jacobian\n";

  // Control derivatives: the rows of every cell a seeded control acts on.
  std::ofstream out("U_step_" + std::to_string(n) + ".dat", std::ios::trunc);
  // The independent variables of controls are numbered in control order after the block's
  // unknowns, so the first seeded control has the lowest number. Subtracting it makes the columns
  // of the text file start at 0: with a first adIndex of 300, a control with 302 is written as
  // column 2.
  std::int64_t base = -1;
  for (const OptimizationControl& c : controls)
    if (c.adIndex >= 0) {
      base = c.adIndex;
      break;
    }
  // Without a seeded control the file stays empty, having already replaced any earlier one.
  if (base < 0) return;
  const tanglo::ADLevel& level = block.unknowns.levels.at(0);
  const auto equations = static_cast<std::size_t>(m_simulator.layout().updateStride);
  // A step number outside the map gives -1 in the control step column instead of an out-of-range
  // read.
  const std::int32_t controlStep =
      n >= 0 && static_cast<std::size_t>(n) < timeStepControlSteps.size() ? timeStepControlSteps[n] : -1;
  std::ostringstream text;
  // The stream width applies to one output only, so it has to be set again for each number. Eight
  // is a minimum: longer numbers widen the column, and the blanks written between them keep them
  // apart.
  const auto w8 = [&text](std::int64_t x) -> std::ostringstream& {
    text << std::setw(8) << x;
    return text;
  };
  for (const OptimizationControl& c : controls) {
    if (c.adIndex < 0) continue;
    const auto variable = static_cast<std::uint64_t>(c.adIndex);
    for (const std::int32_t cell : c.cells) {
      if (cell < 0 || static_cast<std::size_t>(cell) >= level.statuses.size()) continue;
      // Rows are laid out with a fixed stride per cell, but only as many are read as the cell's
      // status has unknowns. With a stride of 4 and 3 unknowns, cell 5 covers rows 20 to 22 and
      // row 23 is skipped.
      const std::size_t first = static_cast<std::size_t>(cell) * equations;
      const std::size_t count = level.record.count(static_cast<std::size_t>(level.statuses[static_cast<std::size_t>(cell)]));
      for (std::size_t row = first; row < first + count && row < residual.size(); ++row) {
        const double derivative = residual[row].derivative(variable);
        if (derivative == 0.0) continue;
        w8(static_cast<std::int64_t>(row)) << " ";
        // Sixteen decimals in scientific form give 17 significant digits, enough to read the same
        // float64 back.
        w8(c.adIndex - base) << " " << std::scientific << std::setprecision(16) << std::setw(24) << derivative
                             << " ";
        w8(c.kind);
        // The trailing columns depend on the kind: well index and control step for a well target,
        // the deck cell twice for PERM, the two connected deck cells for TRAN. A CWIN line ends
        // after its kind.
        if (isWellTargetKind(c.kind)) {
          text << " ";
          w8(c.wellIndex) << " ";
          w8(controlStep);
        } else if (c.kind == kControlPERM) {
          // The front cell exists because this runs inside the loop over c.cells. Writing it twice
          // gives PERM lines as many columns as TRAN lines.
          const std::int32_t g = deckCell(c.cells.front());
          text << " ";
          w8(g) << " ";
          w8(g);
        } else if (c.kind == kControlTRAN) {
          const auto& conns = m_data.grid.conns;
          const bool known = c.connectionIndex >= 0 && static_cast<std::size_t>(c.connectionIndex) < conns.size() &&
                             conns[static_cast<std::size_t>(c.connectionIndex)].cells.size() >= 2;
          // Null when the index is out of range or the connection has fewer than two cells; both
          // cell columns are then -1.
          const InputConnection* connection = known ? &conns[static_cast<std::size_t>(c.connectionIndex)] : nullptr;
          text << " ";
          w8(connection ? deckCell(connection->cells[0]) : -1) << " ";
          w8(connection ? deckCell(connection->cells[1]) : -1);
        }
        text << "\n";
      }
    }
  }
  out << text.str();
}

// Needs no seeded controls, since it reads derivatives with respect to the cells' own unknowns.
// Earlier contents of the three lists are dropped, and entry i of each list belongs to the same
// triplet.
void OptimizationProblem::printAccumulationTerms(std::int32_t n, std::vector<std::int32_t>& columns,
                                                 std::vector<std::int32_t>& rows, std::vector<double>& values) {
  Logger& logger = Logger::instance();
  logger.channel(2) << "Printing accumulation terms\n";
  const std::string fileName = "A_step_" + std::to_string(n) + ".dat";
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);

  FlowTransportBlock& block = flowBlock();
  ReservoirBlock& reservoir = block.reservoir();
  const CellPropertyLayout& layout = m_simulator.layout();
  const tanglo::ADLevel& level = block.unknowns.levels.at(0);
  const std::int32_t cells = reservoir.numItems();
  const std::int32_t components = layout.numComponents;
  const auto equations = static_cast<std::int64_t>(layout.updateStride);
  // One entry per cell, component and variable of the cell's status.
  std::size_t capacity = 0;
  // Counts the triplets exactly, as the number of unknowns may differ from cell to cell. Three
  // components with cells of 3 and 2 unknowns need 9 + 6 = 15 entries.
  for (std::int32_t c = 0; c < cells; ++c)
    capacity += static_cast<std::size_t>(components) *
                level.record.count(static_cast<std::size_t>(level.statuses[static_cast<std::size_t>(c)]));
  columns.clear();
  rows.clear();
  values.clear();
  columns.reserve(capacity);
  rows.reserve(capacity);
  values.reserve(capacity);
  for (std::int32_t c = 0; c < cells; ++c) {
    const auto item = static_cast<std::size_t>(c);
    const std::size_t count = level.record.count(static_cast<std::size_t>(level.statuses[item]));
    const std::uint64_t first = level.firstVariable[item];
    const CellRow row = reservoir.row(c);
    for (std::int32_t i = 0; i < components; ++i) {
      const tanglo::ADScalar& amount = row[static_cast<std::size_t>(layout.COMP_MOLES + i)];
      for (std::size_t u = 0; u < count; ++u) {
        // Rows use the fixed stride, columns the level's own numbering. With a stride of 4,
        // component 1 of cell 2 is row 9.
        rows.push_back(static_cast<std::int32_t>(c * equations + i));
        columns.push_back(static_cast<std::int32_t>(first + u));
        // Zero derivatives are kept, so the number of triplets follows from the statuses alone.
        values.push_back(amount.derivative(first + u));
      }
    }
  }
  // The lists stay filled for the caller even when the count is too large for the file.
  if (fitsInt32(values.size(), fileName)) {
    writeRaw(out, static_cast<std::int32_t>(values.size()));
    writeRaw(out, columns.data(), columns.size());
    writeRaw(out, rows.data(), rows.size());
    writeRaw(out, values.data(), values.size());
  }
  logger.channel(2) << "Finished printing accumulation terms\n";
}

}  // namespace kova
