// Sample and data files of history matching: cell-wise and connection-wise
// realizations of the property controls, and realizations of the data.
#include <cmath>
#include <cstddef>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/SimulationData.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/Regularization.hpp"

namespace kova {

namespace {

constexpr double kDataFloor = 1e-16;  // a zero datum's stand-in under the logarithm

std::ifstream openForLoading(const std::string& name) {
  std::ifstream in(name);
  if (!in) fatal("\nError: file " + name + " could not be opened for loading!\n\n", 1);
  return in;
}

// The stored form of a sample value: itself when already a logarithm, else
// its logarithm, which only a positive value has.
double sampleValue(double v, bool logScaled, const std::string& name) {
  // Logarithms may be zero or negative, so finiteness is the one condition here.
  if (logScaled) {
    if (!std::isfinite(v)) fatal("Error: file " + name + " holds the value " + std::to_string(v) + "!\n\n", 1);
    return v;
  }
  if (!(v > 0.0) || !std::isfinite(v))
    fatal("Error: file " + name + " holds the value " + std::to_string(v) +
              ", which has no logarithm (its samples are not log-scaled)!\n\n",
          1);
  return std::log(v);
}

// Every number of the file up to its end, or up to the first word that is
// not a number (the count checks of the callers then apply).
std::vector<double> readNumbers(const std::string& name, std::size_t reserve) {
  std::ifstream in = openForLoading(name);
  std::vector<double> values;
  values.reserve(reserve);
  double v = 0.0;
  while (in >> v) values.push_back(v);
  return values;
}

// A root names one file when it holds a "." after its first character.
bool namesSingleFile(const std::string& root) { return root.size() > 1 && root.find('.', 1) != std::string::npos; }

// Samples are numbered from 1 without padding: root "perm_" and s = 3 give "perm_3.dat".
std::string sampleFileName(const std::string& root, std::int32_t s) { return root + std::to_string(s) + ".dat"; }

}  // namespace

// Fills X with one row per control and one column per sample, stored column by column. rowCells
// gives the full grid cell of each row, and the files cover the whole grid, so values of cells
// without a control are read and then passed over. A count of zero or less leaves X empty.
void readCellSamples(std::int32_t count, const std::string& root, const std::vector<std::int32_t>& rowCells,
                     std::size_t cellCount, bool logScaled, std::vector<double>& X) {
  const std::size_t n = rowCells.size(), N = count > 0 ? static_cast<std::size_t>(count) : 0;
  X.assign(n * N, 0.0);
  // Checked before any file is opened, since these numbers index the file values directly further
  // down.
  for (const std::int32_t o : rowCells)
    if (o < 0 || static_cast<std::size_t>(o) >= cellCount)
      fatal("Error: cell #" + std::to_string(o) + " of a control lies outside the grid of " +
                std::to_string(cellCount) + " cells!\n\n",
            1);
  if (namesSingleFile(root)) {
    const std::vector<double> values = readNumbers(root, N * cellCount);
    // The count must match exactly. A wrong sample count or grid size would otherwise shift the
    // positions and assign values to the wrong cells without notice.
    if (values.size() < N * cellCount)
      fatal("Error: file " + root + " contains less data than the total number of cells in all samples!\n\n", 1);
    if (values.size() > N * cellCount)
      fatal("Error: file " + root + " contains more data than the total number of cells in all samples!\n\n", 1);
    // In the single file the samples of a cell stand side by side, cell after cell. With 3
    // samples, cell 2 in the second sample (j = 1) is number 2 * 3 + 1 = 7, counted from 0.
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t j = 0; j < N; ++j)
        X[k + j * n] = sampleValue(values[static_cast<std::size_t>(rowCells[k]) * N + j], logScaled, root);
    return;
  }
  // With one file per sample, the cell number is itself the position in the file.
  for (std::size_t s = 1; s <= N; ++s) {
    const std::string name = sampleFileName(root, static_cast<std::int32_t>(s));
    const std::vector<double> values = readNumbers(name, cellCount);
    if (values.size() < cellCount)
      fatal("Error: file " + name + " contains less data than the total number of cells!\n\n", 1);
    if (values.size() > cellCount)
      fatal("Error: file " + name + " contains more data than the total number of cells!\n\n", 1);
    for (std::size_t k = 0; k < n; ++k)
      X[k + (s - 1) * n] = sampleValue(values[static_cast<std::size_t>(rowCells[k])], logScaled, name);
  }
}

// Fills X like readCellSamples, but finds each row by its pair of cells, because the records may
// come in any order. Records whose pair belongs to no control are skipped. There is one file per
// sample here, whatever the root looks like.
void readConnectionSamples(std::int32_t count, const std::string& root,
                           const std::vector<std::pair<std::int32_t, std::int32_t>>& rowPairs, bool logScaled,
                           std::vector<double>& X) {
  const std::size_t n = rowPairs.size(), N = count > 0 ? static_cast<std::size_t>(count) : 0;
  X.assign(n * N, 0.0);
  for (std::size_t s = 1; s <= N; ++s) {
    const std::string name = sampleFileName(root, static_cast<std::int32_t>(s));
    std::ifstream in = openForLoading(name);
    std::string word;
    if (!(in >> word) || word != "TPFACONNS")
      fatal("\nError: file " + name + " does not begin with keyword TPFACONNS!\n\n", 1);
    // The stated number of records bounds the loop below; whatever follows them in the file is not
    // read.
    long long records = 0;
    if (!(in >> records) || records < 0)
      fatal("Error: file " + name + " does not give its number of records after TPFACONNS!\n\n", 1);
    // start remembers the last match. When the file lists the connections in the order of the
    // controls, the next one is found in a step or two instead of a search through the whole list.
    std::size_t matched = 0, start = 0;
    for (long long r = 0; r < records; ++r) {
      std::int32_t a = 0, b = 0;
      double v = 0.0;
      if (!(in >> a >> b >> v))
        fatal("Error: file " + name + " ends after " + std::to_string(r) + " of its " + std::to_string(records) +
                  " records!\n\n",
              1);
      // From the control of the previous record on, wrapping around once.
      for (std::size_t t = 0; t < n; ++t) {
        const std::size_t k = (start + t) % n;
        const auto& [i, j] = rowPairs[k];
        // A connection has no direction, so the pair (5, 9) also matches a record written as 9 5.
        if ((i == a && j == b) || (i == b && j == a)) {
          X[k + (s - 1) * n] = sampleValue(v, logScaled, name);
          ++matched;
          start = k;
          break;
        }
      }
    }
    // A control without its record would take a made-up value: the file
    // must give every control.
    if (matched != n)
      fatal("Error: file " + name + " contains " + std::to_string(matched) + " data points instead of " +
                std::to_string(n) + " necessary!\n",
            1);
  }
}

// The caller must size X beforehand: the number of data per sample is taken as X.size() / count.
// Values after the first d in a file are ignored, unlike in readCellSamples, where surplus values
// are an error.
void readDataSamples(std::int32_t count, const std::string& root, bool logScaled, std::vector<double>& X) {
  const std::size_t N = count > 0 ? static_cast<std::size_t>(count) : 0;
  const std::size_t d = N > 0 ? X.size() / N : 0;
  for (std::size_t s = 1; s <= N; ++s) {
    const std::string name = sampleFileName(root, static_cast<std::int32_t>(s));
    std::ifstream in = openForLoading(name);
    std::size_t read = 0;
    double v = 0.0;
    // The count is tested before reading, so a file is not read past the data needed. A word that
    // is not a number ends the loop and shows up as missing data below.
    while (read < d && in >> v) {
      if (logScaled) {
        // The logarithm of zero is minus infinity and would fail the finite check; the floor gives
        // about -36.8 instead. The absolute value taken next lets negative data through, at the
        // cost of their sign.
        if (v == 0.0) v = kDataFloor;
        v = std::log(std::fabs(v));
      }
      if (!std::isfinite(v)) fatal("Error: file " + name + " holds a value that is not finite!\n\n", 1);
      X[read + (s - 1) * d] = v;
      ++read;
    }
    // Missing data would enter the PCA as zeros: the file must give them all.
    if (read < d)
      fatal("Error: file " + name + " contains " + std::to_string(read) + " data points instead of " +
                std::to_string(d) + " necessary!\n",
            1);
  }
}

namespace {

// Gives the loaders a reference in place of a pointer that may be null, stopping with a message
// when no problem has been set.
const OptimizationProblem& problemOf(const Regularization& regularization) {
  const OptimizationProblem* problem = regularization.problem();
  if (problem == nullptr) fatal("Error: samples are loaded before the optimization problem is known!\n", 1);
  return *problem;
}

// Translates an active cell number to its position in the full grid. An empty list means that the
// two numberings coincide.
std::int32_t fullCell(const SimulationData& data, std::int32_t active) {
  return data.activeCells.empty() ? active : data.activeCells[static_cast<std::size_t>(active)];
}

}  // namespace

// The controls refer to active cells while the sample files count the full grid, so the numbers
// are translated before reading. The rows of X follow the order of propertyControlItems.
void Regularization::loadPermSamples(std::int32_t count, const std::string& root, std::vector<double>& X) const {
  const OptimizationProblem& problem = problemOf(*this);
  const SimulationData& data = problem.simulationData();
  std::vector<std::int32_t> rows;
  rows.reserve(problem.propertyControlItems.size());
  for (const std::int32_t item : problem.propertyControlItems) rows.push_back(fullCell(data, item));
  // The expected length of a sample includes inactive cells: the size of the cell map or, without
  // a map, the product of the grid dimensions.
  const std::size_t cells = data.grid.cellMap.empty()
                                ? static_cast<std::size_t>(data.grid.nx) * data.grid.ny * data.grid.nz
                                : data.grid.cellMap.size();
  readCellSamples(count, root, rows, cells, ControlSpaceReduction::instance().samplesLogScaled, X);
}

// Here a control item is an index into the connection list, not a cell. Both end cells are
// translated to full grid numbers, the numbering against which the records of the file are
// compared.
void Regularization::loadTranSamples(std::int32_t count, const std::string& root, std::vector<double>& X) const {
  const OptimizationProblem& problem = problemOf(*this);
  const SimulationData& data = problem.simulationData();
  std::vector<std::pair<std::int32_t, std::int32_t>> rows;
  rows.reserve(problem.propertyControlItems.size());
  for (const std::int32_t item : problem.propertyControlItems) {
    const InputConnection& connection = data.grid.conns[static_cast<std::size_t>(item)];
    rows.emplace_back(fullCell(data, connection.cells[0]), fullCell(data, connection.cells[1]));
  }
  readConnectionSamples(count, root, rows, ControlSpaceReduction::instance().samplesLogScaled, X);
}

// Whether the data are turned into logarithms follows dataPcaLog, a separate switch from the
// samplesLogScaled of the control samples. That one says the file already holds logarithms, while
// this one asks for them to be taken. X must arrive sized.
void Regularization::loadDataFile(std::int32_t count, const std::string& root, std::vector<double>& X) const {
  readDataSamples(count, root, ControlSpaceReduction::instance().dataPcaLog, X);
}

}  // namespace kova
