#include "input/GridData.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

namespace {

// Converts a conductance in m3 / (Pa s) to the units of the transmissibilities
// (m3 cP / (day bar), flux = T x mobility [1/cP] x pressure difference [bar]
// in m3/day): 86400 s/day x 1e5 Pa/bar / 1e-3 Pa s per cP.
constexpr double kConductanceToTransmissibility = 86400.0 * 1e5 / 1e-3;
constexpr double kPi = 3.141592653589793;

// Hagen-Poiseuille conductance of the pipe from the centre of one pseudo-well
// cell to the centre of the next: two half pipes in series, half of each
// cell's length with that cell's radius, pi r^4 / (8 mu l) each.
double pipeLinkTransmissibility(const PseudoWell& a, const PseudoWell& b) {
  const auto halfPipe = [](const PseudoWell& w) {
    const double r = 0.5 * w.diameter;
    return kPi * r * r * r * r / (8.0 * 0.5 * w.length);
  };
  const double ga = halfPipe(a), gb = halfPipe(b);
  return kConductanceToTransmissibility * ga * gb / (ga + gb);
}
// pi / 4: the cross-section of a cylinder per squared diameter.
constexpr double kQuarterPi = 0.7853981633974483;

LogChannel& currentLevelChannel() {
  Logger& log = Logger::instance();
  return log.channel(log.fileMessageLevel(), log.consoleMessageLevel());
}

// The debugging text of an AD value: "[ value ]   [ slots of blocks 0 .. last ]",
// each number in scientific notation, 8 digits, width 16.
std::string adText(const tanglo::ADScalar& a) {
  char buffer[64];
  std::string text = "[ ";
  std::snprintf(buffer, sizeof buffer, "%#16.8e", a.value());
  text += buffer;
  text += " ]   [ ";
  const tanglo::DerivativeVector& g = a.gradient();
  if (g.p_eos != g.p_bob) {
    const tanglo::DerivativeEntry* e = g.p_bob;
    const std::uint64_t last = (g.p_eos - 1)->block;
    for (std::uint64_t b = 0; b <= last; ++b) {
      const bool present = (e != g.p_eos && e->block == b);
      for (int s = 0; s < 4; ++s) {
        std::snprintf(buffer, sizeof buffer, "%#16.8e ", present ? e->slots.p_data[s] : 0.0);
        text += buffer;
      }
      if (present) ++e;
    }
  }
  text += "]";
  return text;
}

// Value of a per-cell array at cell m, 0 when the array does not reach it.
template <typename T>
T entryOr0(const std::vector<T>& a, std::size_t m) {
  return m < a.size() ? a[m] : T(0);
}

// Appends the host's value to a non-empty array.
template <typename T>
void appendHostValue(std::vector<T>& a, std::size_t host) {
  if (a.empty()) return;
  const T value = entryOr0(a, host);
  a.push_back(value);
}

template <typename T>
void appendValue(std::vector<T>& a, T value) {
  if (!a.empty()) a.push_back(value);
}

// Moves entry i of a non-empty array to cellMap[i] (dropping inactive cells);
// entries the array does not hold stay 0.
template <typename T>
void compressArray(std::vector<T>& a, const std::vector<std::int32_t>& cellMap, int newCount) {
  if (a.empty()) return;
  std::vector<T> compressed(static_cast<std::size_t>(newCount), T(0));
  const std::size_t n = std::min(a.size(), cellMap.size());
  for (std::size_t i = 0; i < n; ++i)
    if (cellMap[i] >= 0) compressed[static_cast<std::size_t>(cellMap[i])] = a[i];
  a.swap(compressed);
}

[[noreturn]] void connectionError(std::size_t index, const std::string& what) {
  fatal("Connection " + std::to_string(index + 1) + " of the grid: " + what + ". Exit...\n", 1);
}

// Components laid out in zi: at least nc, and every whole block of cells the
// array holds, so that the aqueous species stored after the nc components
// (ZI and ZMF give nc + nAq values per cell) keep their initial values.
std::size_t componentCount(int nc, const std::vector<double>& zi, std::size_t cells) {
  const std::size_t given = nc > 0 ? static_cast<std::size_t>(nc) : 0;
  const std::size_t held = cells > 0 ? zi.size() / cells : 0;
  return std::max(given, held);
}

void announce(const char* text) { std::cout << text << std::endl; }

}  // namespace

GridData::GridData() { setDefaults(); }

GridData::~GridData() = default;

void GridData::setDefaults() {
  nx = ny = nz = 1;
  nb = 1;
  nconns = 0;
  connsBase = 0;
  initByEquil = false;
  minpvFix = false;
  minpvGiven = false;
  rockGiven = false;
  depth_in = 0.0;
  minpv = 1e-10;
  maxFipnum = 1;
  // The pore-volume law before ROCK: p_ref 1.0132 bar, c 1.0, T_ref 1.0 K,
  // heat coefficient 0, multiplier 1.
  rock.setParameters(1.0132, 1.0, 1.0, 0.0, 1.0);
}

void GridData::allocate() {
  // Zero cells is refused as well: nothing could be simulated and the region
  // numbers would have no largest value.
  if (nb < 1) fatal("Number of grid blocks is not specified. Exit...\n", 1);
  const auto n = static_cast<std::size_t>(nb);
  if (temperature.empty()) temperature.assign(n, 373.15);
  if (actnum.empty()) actnum.assign(n, 1);
  if (fipnum.empty()) fipnum.assign(n, 1);
  maxFipnum = *std::max_element(fipnum.begin(), fipnum.end());
}

void GridData::print() const {
  LogChannel& ch = Logger::instance().channel(2);
  ch << "nx = " << nx << "\n";
  ch << "ny = " << ny << "\n";
  ch << "nz = " << nz << "\n";
  ch << "nb = " << nb << "\n";
  ch << "nconns = " << nconns << "\n";
  ch << "depth_in = " << depth_in << "\n";
}

void GridData::setIdentityCellMap() {
  cellMap.resize(static_cast<std::size_t>(std::max(0, nb)));
  for (std::size_t i = 0; i < cellMap.size(); ++i) cellMap[i] = static_cast<std::int32_t>(i);
}

void GridData::appendPwellCells(int nc, const std::vector<PseudoWell>& pwells) {
  const int c = static_cast<int>(pwells.size());
  if (c == 0) return;
  const int n = nb;
  const int f = nconns;
  // Every host must be a cell of the grid before anything changes.
  for (int i = 0; i < c; ++i) {
    const int m = pwells[static_cast<std::size_t>(i)].cell;
    if (m < 0 || m >= n)
      fatal("PWELLS: pseudo well " + std::to_string(i + 1) + " has host cell number " +
                std::to_string(m) + " (0-based) outside the grid of " + std::to_string(n) +
                " cells. Exit...\n",
            1);
    const PseudoWell& pw = pwells[static_cast<std::size_t>(i)];
    if (!(pw.diameter > 0.0) || !(pw.length > 0.0))
      fatal("PWELLS: pseudo well " + std::to_string(i + 1) + " has diameter " + std::to_string(pw.diameter) +
                " and length " + std::to_string(pw.length) + "; both must be positive. Exit...\n",
            1);
  }
  nb = n + c;
  const auto nNew = static_cast<std::size_t>(nb);
  const auto nOld = static_cast<std::size_t>(n);
  const std::size_t components = componentCount(nc, zi, nOld);

  if (!zi.empty()) {
    std::vector<double> relaid(components * nNew, 0.0);
    for (std::size_t j = 0; j < components; ++j)
      for (std::size_t i = 0; i < nOld; ++i) relaid[i + j * nNew] = entryOr0(zi, i + j * nOld);
    zi.swap(relaid);
  }

  conns.reserve(conns.size() + static_cast<std::size_t>(2 * c - 1));
  for (int i = 0; i < c; ++i) {
    const PseudoWell& pw = pwells[static_cast<std::size_t>(i)];
    const auto m = static_cast<std::size_t>(pw.cell);
    const auto cell = static_cast<std::int32_t>(n + i);

    appendValue<std::int32_t>(actnum, 1);
    appendValue(volume, kQuarterPi * pw.diameter * pw.diameter * pw.length);
    appendValue(poro, 1.0);
    appendHostValue(depth, m);
    appendHostValue(temperature, m);
    appendHostValue(pressure, m);
    appendHostValue(swat, m);
    appendHostValue(sgas, m);
    appendHostValue(pbub, m);
    appendHostValue(rs, m);
    if (!zi.empty())
      for (std::size_t j = 0; j < components; ++j)
        zi[static_cast<std::size_t>(cell) + j * nNew] = zi[m + j * nNew];
    appendHostValue(fipnum, m);
    appendValue<std::int32_t>(gridnum, 0);
    appendValue(thcwater, 0.0);
    appendValue(thcrock, 0.0);
    appendValue(thcoil, 0.0);
    appendValue(thcgas, 0.0);
    // Rewritten during the run; kept one value per cell like the arrays above.
    appendValue(effectiveThermalConductivity, 0.0);

    if (i > 0) {
      // Link along the well between the previous pseudo-well cell and this one.
      const double d = pipeLinkTransmissibility(pwells[static_cast<std::size_t>(i - 1)], pw);
      // Same sign order as every two-point record (first coefficient negative),
      // so that flow runs from high to low potential along the well.
      conns.push_back(InputConnection::twoPoint(cell - 1, cell, -d, d));
    }
    // Coupling to the host cell.
    conns.push_back(
        InputConnection::twoPoint(cell, static_cast<std::int32_t>(m), -pw.coupling, pw.coupling));
  }
  nconns = f + 2 * c - 1;

  LogChannel& ch = currentLevelChannel();
  ch << "\nGrid PWELL processing...\n";
  ch << "Number of Original Cells: " << n << "\n";
  ch << "Number of New Cells: " << nb << "\n";
  ch << "Number of Original Connections: " << f << "\n";
  ch << "Number of New Connections: " << nconns << "\n";
  ch << std::endl;
}

void GridData::removeInactiveCells(int nc, int windowIndex,
                                   std::vector<std::int32_t>& activeCells) {
  const int N = nb;
  const int oldConnections = nconns;
  const auto nOld = static_cast<std::size_t>(std::max(0, N));
  cellMap.resize(nOld);
  activeCells.clear();
  if (volume.size() < nOld || poro.size() < nOld)
    fatal("Cell volumes and porosities must be given for all " + std::to_string(N) +
              " cells before the inactive cells are removed. Exit...\n",
          1);

  // Activity: actnum 1 and pore volume at least minpv, or, with minpvFix,
  // actnum 1 alone (small pore volumes are raised to minpv).
  int active = 0;
  for (std::size_t i = 0; i < nOld; ++i) {
    const bool flagged = (i < actnum.size() ? actnum[i] : 1) == 1;
    bool isActive;
    if (minpvFix) {
      if (minpv > volume[i] * poro[i]) {
        poro[i] = 1.0;
        volume[i] = minpv + 1e-10;
      }
      isActive = flagged;
    } else {
      isActive = flagged && volume[i] * poro[i] >= minpv;
    }
    if (isActive) {
      cellMap[i] = active++;
      activeCells.push_back(static_cast<std::int32_t>(i));
    } else {
      cellMap[i] = -1;
    }
  }
  nb = active;

  if (nb != N) {
    // Working copies of volume and porosity; with an active window the entry
    // at the window column of each row of nx cells holds the row's sums from
    // that column on.
    std::vector<double> vol(volume);
    std::vector<double> por(poro);
    if (windowIndex >= 0 && windowIndex < nx) {
      for (int w = 0; w < nz; ++w) {
        const long first = static_cast<long>(w) * nx + windowIndex;
        const long end = std::min(static_cast<long>(w) * nx + nx, static_cast<long>(N));
        if (first >= end) break;
        double sumPoro = 0.0;
        double sumVolume = 0.0;
        for (long k = first; k < end; ++k) {
          sumPoro += poro[static_cast<std::size_t>(k)];
          sumVolume += volume[static_cast<std::size_t>(k)];
        }
        por[static_cast<std::size_t>(first)] = sumPoro;
        vol[static_cast<std::size_t>(first)] = sumVolume;
      }
    }
    volume.swap(vol);
    poro.swap(por);
    // effectiveThermalConductivity holds one value per cell, like every other
    // per-cell array.
    for (std::vector<double>* a : {&volume, &poro, &depth, &pressure, &pbub, &rs, &swat, &sgas, &temperature,
                                   &thcwater, &thcrock, &thcoil, &thcgas, &effectiveThermalConductivity})
      compressArray(*a, cellMap, nb);
    for (std::vector<std::int32_t>* a : {&fipnum, &gridnum}) compressArray(*a, cellMap, nb);
    if (!zi.empty()) {
      const std::size_t components = componentCount(nc, zi, nOld);
      const auto nNew = static_cast<std::size_t>(nb);
      std::vector<double> compressed(components * nNew, 0.0);
      for (std::size_t j = 0; j < components; ++j)
        for (std::size_t i = 0; i < nOld; ++i)
          if (cellMap[i] >= 0)
            compressed[static_cast<std::size_t>(cellMap[i]) + j * nNew] = entryOr0(zi, i + j * nOld);
      zi.swap(compressed);
    }
    compressConnections_();
  }

  LogChannel& ch = currentLevelChannel();
  ch << "\nGrid Dimension: " << nx << "  " << ny << "  " << nz << "\n";
  ch << "Number of Cells: " << N << "\n";
  ch << "Number of Active Cells: " << nb << "\n";
  ch << "Number of Connections: " << oldConnections << "\n";
  ch << "Number of Active Connections: " << nconns << "\n";
  ch << std::endl;
}

void GridData::compressConnections_() {
  const std::size_t nOld = cellMap.size();
  std::size_t kept = 0;
  std::vector<int> newPosition;
  for (std::size_t index = 0; index < conns.size(); ++index) {
    const InputConnection& old = conns[index];
    const int kind = old.kind;
    if (kind < 0 || kind > 5) connectionError(index, "unknown flux kind " + std::to_string(kind));
    const int n = old.ncells;
    if (n < 2) connectionError(index, "fewer than two cells");
    if (old.cells.size() < static_cast<std::size_t>(n))
      connectionError(index, "cell list shorter than its " + std::to_string(n) + " cells");
    for (int k = 0; k < n; ++k) {
      const int cell = old.cells[static_cast<std::size_t>(k)];
      if (cell < 0 || static_cast<std::size_t>(cell) >= nOld)
        connectionError(index, "cell " + std::to_string(cell + 1) + " outside the grid");
    }
    const int groups = InputConnection::groupCountNumber(kind);
    const int headers = InputConnection::headerCount(kind);
    for (int g = 0; g < groups; ++g)
      if (static_cast<std::size_t>(n + g) >= old.cells.size() ||
          old.cells[static_cast<std::size_t>(n + g)] < 0)
        connectionError(index, "missing or negative group count");
    if (old.cells.size() < static_cast<std::size_t>(old.expectedCellListSize()) ||
        old.coefficients.size() < static_cast<std::size_t>(old.expectedCoefficientListSize()))
      connectionError(index, "cell or coefficient list shorter than its layout");

    const auto c0 = static_cast<std::size_t>(old.cells[0]);
    const auto c1 = static_cast<std::size_t>(old.cells[1]);
    if (cellMap[c0] < 0 || cellMap[c1] < 0) continue;

    // New position of every stencil cell, -1 when the cell is inactive.
    newPosition.assign(static_cast<std::size_t>(n), -1);
    newPosition[0] = 0;
    newPosition[1] = 1;
    int newN = 2;
    for (int k = 2; k < n; ++k) {
      if (cellMap[static_cast<std::size_t>(old.cells[static_cast<std::size_t>(k)])] >= 0)
        newPosition[static_cast<std::size_t>(k)] = newN++;
      else if (kind != 0)
        announce("inactive connection in active flux");
    }

    InputConnection rebuilt;
    rebuilt.kind = kind;
    rebuilt.ncells = newN;
    rebuilt.multiplier = old.multiplier;
    rebuilt.area = old.area;
    rebuilt.direction = old.direction;
    rebuilt.cells.assign(static_cast<std::size_t>(newN), 0);
    for (int k = 0; k < n; ++k) {
      const int p = newPosition[static_cast<std::size_t>(k)];
      if (p >= 0)
        rebuilt.cells[static_cast<std::size_t>(p)] =
            cellMap[static_cast<std::size_t>(old.cells[static_cast<std::size_t>(k)])];
    }
    const bool hasGeom = old.geomCoefficients.size() >= old.coefficients.size();
    auto geomOf = [&](std::size_t i) {
      return hasGeom ? old.geomCoefficients[i] : tanglo::ADScalar(0.0);
    };

    if (kind == 0) {
      rebuilt.coefficients.resize(static_cast<std::size_t>(newN));
      rebuilt.geomCoefficients.resize(static_cast<std::size_t>(newN));
      for (int k = 0; k < n; ++k) {
        const auto ks = static_cast<std::size_t>(k);
        const int p = newPosition[ks];
        if (p >= 0) {
          rebuilt.coefficients[static_cast<std::size_t>(p)] = old.coefficients[ks];
          rebuilt.geomCoefficients[static_cast<std::size_t>(p)] = geomOf(ks);
        } else {
          // The dropped cell's weight goes to the first cell of the stencil.
          std::cout << "inactive connection in active flux adding " << adText(old.coefficients[ks])
                    << " to " << adText(rebuilt.coefficients[0]) << std::endl;
          rebuilt.coefficients[0] += old.coefficients[ks];
          rebuilt.geomCoefficients[0] += geomOf(ks);
        }
      }
    } else {
      // Headers first (so the subtractions of dropped entries land in them),
      // then the kept entries group by group.
      rebuilt.coefficients.assign(old.coefficients.begin(), old.coefficients.begin() + headers);
      rebuilt.geomCoefficients.resize(static_cast<std::size_t>(headers));
      for (int h = 0; h < headers; ++h)
        rebuilt.geomCoefficients[static_cast<std::size_t>(h)] = geomOf(static_cast<std::size_t>(h));
      for (int g = 0; g < groups; ++g) rebuilt.cells.push_back(0);
      std::size_t entry = static_cast<std::size_t>(n + groups);
      std::size_t coefficient = static_cast<std::size_t>(headers);
      for (int g = 0; g < groups; ++g) {
        const int count = old.groupCount(g);
        int keptInGroup = 0;
        for (int e = 0; e < count; ++e, ++entry, ++coefficient) {
          const int position = old.cells[entry];
          if (position < 0 || position >= n)
            connectionError(index, "stencil position " + std::to_string(position) +
                                       " outside its " + std::to_string(n) + " cells");
          const int p = newPosition[static_cast<std::size_t>(position)];
          if (p >= 0) {
            rebuilt.cells.push_back(p);
            rebuilt.coefficients.push_back(old.coefficients[coefficient]);
            rebuilt.geomCoefficients.push_back(geomOf(coefficient));
            ++keptInGroup;
          } else {
            announce("inactive connection in active transverse flux");
            const int h = InputConnection::droppedEntryHeader(kind, g);
            if (h >= 0) {
              rebuilt.coefficients[static_cast<std::size_t>(h)] -= old.coefficients[coefficient];
              rebuilt.geomCoefficients[static_cast<std::size_t>(h)] -= geomOf(coefficient);
            }
          }
        }
        rebuilt.cells[static_cast<std::size_t>(newN + g)] = keptInGroup;
      }
    }
    conns[kept++] = std::move(rebuilt);
  }
  conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(kept), conns.end());
  nconns = static_cast<std::int32_t>(kept);
}

}  // namespace kova
