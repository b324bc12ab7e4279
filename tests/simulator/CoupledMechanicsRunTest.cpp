// Flow and mechanics solved in one Newton system (WITHGEOMECHANICS).
//
// Terzaghi's consolidation: a column under rollers on a fixed base, drained
// at the top by a well that holds the top cell's pressure, loaded on its top
// face by q from the second input region on. The load first raises the pore
// pressure everywhere by p0 = b M q / (K_v + b^2 M) (undrained), which then
// drains through the top:
//   p = p0 sum_m (2 / N) sin(N z / H) exp(-N^2 c_v t / H^2),  N = (2m+1) pi / 2
// with z from the drained point, c_v = k / (mu (1/M + b^2 / K_v)), and the
// top settles from q H / (K_v + b^2 M) to q H / K_v. Every accepted step closes
// the flow's mass balance.
//
// The coupled Jacobian (flow rows and mechanics rows, with the cross blocks)
// matches central differences on a small anisotropic deck whose porosity and
// permeability follow the mechanics.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "geomechanics/MechanicsEquations.hpp"
#include "input/TwoPointTransmissibility.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/GeomechanicsBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/FDJacobianCheck.hpp"
#include "support/ProcessRunObjects.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

// Mechanics mesh of an nx x ny x nz box of hexahedra over the flow grid
// (x spacing dx, ...; z down from top), one hex per flow cell; rollers on
// the four sides, the base fixed; the top face of each top cell listed as a
// face (for loads).
struct BoxMesh {
  std::vector<double> dx, dy, dz;
  double top = 1000.0;

  int nx() const { return static_cast<int>(dx.size()); }
  int ny() const { return static_cast<int>(dy.size()); }
  int nz() const { return static_cast<int>(dz.size()); }
  int node(int i, int j, int k) const { return 1 + i + (nx() + 1) * (j + (ny() + 1) * k); }
  int nodeCount() const { return (nx() + 1) * (ny() + 1) * (nz() + 1); }
  int cellCount() const { return nx() * ny() * nz(); }

  std::string keywords() const {
    std::ostringstream s;
    s.precision(17);
    const auto coordinate = [](const std::vector<double>& d, int i) {
      double c = 0.0;
      for (int k = 0; k < i; ++k) c += d[static_cast<std::size_t>(k)];
      return c;
    };
    s << "GMDIMS\n" << nodeCount() << " " << cellCount() << " " << nx() * ny() << " /\nGMNODE_COORDS\n";
    for (int k = 0; k <= nz(); ++k)
      for (int j = 0; j <= ny(); ++j)
        for (int i = 0; i <= nx(); ++i)
          s << coordinate(dx, i) << " " << coordinate(dy, j) << " " << top + coordinate(dz, k) << "\n";
    s << "/\nGMCELL_NODES\n";
    for (int k = 0; k < nz(); ++k)
      for (int j = 0; j < ny(); ++j)
        for (int i = 0; i < nx(); ++i)
          s << "8 " << node(i, j, k) << " " << node(i + 1, j, k) << " " << node(i + 1, j + 1, k) << " "
            << node(i, j + 1, k) << " " << node(i, j, k + 1) << " " << node(i + 1, j, k + 1) << " "
            << node(i + 1, j + 1, k + 1) << " " << node(i, j + 1, k + 1) << "\n";
    s << "/\nGMCELL_TYPE\n" << cellCount() << "*12 /\nGMCELL_TO_FLOWCELLS\n";
    for (int c = 1; c <= cellCount(); ++c) s << "1 " << c << "\n";
    // Top faces, outward normal up (-z): a normal load pushes them down.
    s << "/\nGMFACE_NODES\n";
    for (int j = 0; j < ny(); ++j)
      for (int i = 0; i < nx(); ++i)
        s << "4 " << node(i, j, 0) << " " << node(i, j + 1, 0) << " " << node(i + 1, j + 1, 0) << " "
          << node(i + 1, j, 0) << "\n";
    s << "/\nGMFACE_TYPE\n" << nx() * ny() << "*9 /\nGMFACE_GMCELLS\n";
    for (int j = 0; j < ny(); ++j)
      for (int i = 0; i < nx(); ++i) s << "1 " << 1 + i + nx() * j << "\n";
    s << "/\n";
    // Rollers: x fixed on the x sides, y on the y sides; the base fixed in z.
    const auto pairs = [&](const char* keyword, auto&& chosen) {
      s << keyword << "\n";
      for (int k = 0; k <= nz(); ++k)
        for (int j = 0; j <= ny(); ++j)
          for (int i = 0; i <= nx(); ++i)
            if (chosen(i, j, k)) s << node(i, j, k) << " 0\n";
      s << "/\n";
    };
    pairs("GMNODE_BCDISPX", [&](int i, int, int) { return i == 0 || i == nx(); });
    pairs("GMNODE_BCDISPY", [&](int, int j, int) { return j == 0 || j == ny(); });
    pairs("GMNODE_BCDISPZ", [&](int, int, int k) { return k == nz(); });
    return s.str();
  }
};

std::string repeated(int n, double v) {
  std::ostringstream s;
  s.precision(17);
  s << n << "*" << v;
  return s.str();
}

// The column's parameters (bar, m, mD, cP, days).
struct Column {
  int cells = 40;
  double height = 40.0;
  double lambda = 4000.0, mu = 4000.0;  // Lame constants, bar
  double biot = 1.0;
  double porosity = 0.2;
  double fluidCompressibility = 1e-4;  // 1/bar
  double viscosity = 1.0;              // cP
  double permeability = 1.0;           // mD
  double initialPressure = 100.0;
  double load = 10.0;  // bar
  // The sequential scheme (SEQ FLOW_TRANSPORT GEOMECHANICS) in place of
  // WITHGEOMECHANICS, its iterations converged to seqPressure (bar) and
  // seqDisplacement (m).
  bool sequential = false;
  double seqPressure = 1e-5, seqDisplacement = 1e-8;

  double dz() const { return height / cells; }
  double drainedModulus() const { return lambda + 2.0 * mu; }  // K_v
  double bulkModulus() const { return lambda + 2.0 * mu / 3.0; }
  double inverseBiotModulus() const {
    return porosity * fluidCompressibility + (biot - porosity) * (1.0 - biot) / bulkModulus();
  }
  double biotModulus() const { return 1.0 / inverseBiotModulus(); }
  double undrainedPressure() const {
    return biot * biotModulus() * load / (drainedModulus() + biot * biot * biotModulus());
  }
  // m2/day.
  double consolidation() const {
    return permeability * kDarcyFactor / (viscosity * (inverseBiotModulus() + biot * biot / drainedModulus()));
  }
  // Drainage length: from the top cell's centre (held by the well) to the base.
  double drainageLength() const { return height - 0.5 * dz(); }
  double time(double T) const { return T * drainageLength() * drainageLength() / consolidation(); }
  // Excess pressure at depth z below the top of the column after time t.
  double pressure(double z, double t) const {
    const double H = drainageLength(), zeta = z - 0.5 * dz();
    double sum = 0.0;
    for (int m = 0; m < 200; ++m) {
      const double N = (2 * m + 1) * std::numbers::pi / 2.0;
      sum += 2.0 / N * std::sin(N * zeta / H) * std::exp(-N * N * consolidation() * t / (H * H));
    }
    return undrainedPressure() * sum;
  }
  // Settlement of the top after time t: undrained, then consolidating with
  // the mean degree U = 1 - sum 2/N^2 exp(-N^2 T).
  double settlement(double t) const {
    const double H = drainageLength();
    double remaining = 0.0;
    for (int m = 0; m < 200; ++m) {
      const double N = (2 * m + 1) * std::numbers::pi / 2.0;
      remaining += 2.0 / (N * N) * std::exp(-N * N * consolidation() * t / (H * H));
    }
    const double undrained = load * height / (drainedModulus() + biot * biot * biotModulus());
    const double drained = load * height / drainedModulus();
    return undrained + (drained - undrained) * (1.0 - remaining);
  }

  std::string deck(const std::vector<double>& steps) const {
    BoxMesh mesh{{1.0}, {1.0}, std::vector<double>(static_cast<std::size_t>(cells), dz())};
    std::ostringstream s;
    s.precision(17);
    s << "MODEL\nNATURAL DEADOIL ISOTHERMAL /\n";
    if (sequential)
      s << "SEQ\nFLOW_TRANSPORT GEOMECHANICS /\nSEQCONV\n40 " << seqPressure << " " << seqDisplacement << " /\n";
    else
      s << "WITHGEOMECHANICS\n";
    s << "DIMENS\n1 1 " << cells << " /\nDX\n" << repeated(cells, 1.0) << " /\nDY\n" << repeated(cells, 1.0)
      << " /\nDZ\n" << repeated(cells, dz()) << " /\n";
    s << "PERMX\n" << repeated(cells, permeability) << " /\nPERMY\n" << repeated(cells, permeability)
      << " /\nPERMZ\n" << repeated(cells, permeability) << " /\nPORO\n" << porosity << " /\n";
    // One depth for every cell: no gravity in the flow.
    s << "DEPTH\n" << repeated(cells, 1000.0) << " /\nROCK\n" << initialPressure << " 0 /\n";
    s << "DENSITY\n800 1000 1 /\nSWOF\n0 0 1 0\n1 1 0 0 /\n";
    s << "PVTW\n" << initialPressure << " 1.0 " << fluidCompressibility << " " << viscosity << " 0 /\n";
    s << "PVDO\n50 1.0 1.0\n300 0.99 1.0 /\n";
    s << "PRESSURE\n" << initialPressure << " /\nSWAT\n1.0 /\n";
    s << mesh.keywords();
    s << "GMCELL_MODEL\n" << cells << "*0 /\nGMCELL_REGION\n" << cells << "*1 /\n";
    const double E = mu * (3.0 * lambda + 2.0 * mu) / (lambda + mu), nu = lambda / (2.0 * (lambda + mu));
    s << "GMCELL_YOUNG\n" << repeated(cells, E) << " /\nGMCELL_POISSON\n" << repeated(cells, nu) << " /\n";
    s << "GMCELL_BIOT\n" << repeated(cells, biot) << " /\nGMCELL_BIOT_FLOW\n" << repeated(cells, biot) << " /\n";
    s << "GMCELL_DENSITY\n" << cells << "*0 /\nGMREF_PRESSURE\n" << repeated(cells, initialPressure) << " /\n";
    s << "GMREGION_CIJ\n";
    const double c11 = lambda + 2.0 * mu;
    s << c11 << " " << lambda << " " << lambda << " 0 0 0\n"
      << lambda << " " << c11 << " " << lambda << " 0 0 0\n"
      << lambda << " " << lambda << " " << c11 << " 0 0 0\n"
      << "0 0 0 " << mu << " 0 0\n0 0 0 0 " << mu << " 0\n0 0 0 0 0 " << mu << " /\n";
    s << "GMTUNING\n1 20 /\n";
    s << "WELSPECS\nTOP G 1 1 1000 /\n/\nCOMPDAT\nTOP 1 1 1 1 OPEN * 1000 0.2 /\n/\n";
    s << "WCONPROD\nTOP OPEN BHP * * * * * " << initialPressure << " /\n/\n";
    s << "LINEAR\nSUPERLU /\n/\nOUTPUT\nASCII REPORT TERZAGHI /\nTUNING\n0.001 10 /\n";
    // Region 1: the column at rest; region 2: the load.
    s << "TSTEP\n0.001 /\n";
    s << "GMFACE_TRACTION_N\n1 " << load * 1e5 << " /\nTSTEP\n";
    for (double dt : steps) s << dt << "\n";
    s << "/\nEND\n";
    return s.str();
  }
};

// Records the pressures, the top's vertical displacement and the time of
// every accepted state.
class ColumnRecordingBlock : public FlowTransportBlock {
 public:
  struct State {
    double time = 0.0;
    std::vector<double> pressure;
    double topDisplacement = 0.0;
  };
  explicit ColumnRecordingBlock(std::vector<State>& states)
      : FlowTransportBlock(test::processRunObjects()), m_states(states) {}
  void timeAdvanced(double t) override {
    FlowTransportBlock::timeAdvanced(t);
    const CellPropertyLayout& l = CellPropertyLayout::instance();
    State s;
    s.time = t;
    for (std::int32_t c = 0; c < reservoir().numItems(); ++c)
      s.pressure.push_back(reservoir().row(c)[static_cast<std::size_t>(l.PRES)].value());
    if (MechanicsEquations* m = mechanics() != nullptr ? mechanics() : sequentialMechanics())
      s.topDisplacement = m->displacementValue(0, 2);
    m_states.push_back(s);
  }

 private:
  std::vector<State>& m_states;
};

// The steps after the load: report times at c_v t / H^2 = T, the steps
// growing from 1e-3 day to at most a tenth of the first report.
std::vector<double> loadedSteps(const Column& column, const std::vector<double>& T) {
  std::vector<double> steps = {1e-3};
  double t = steps.back(), dt = steps.back();
  for (double target : T) {
    const double end = column.time(target);
    while (t < end - 1e-9) {
      dt = std::min({2.0 * dt, column.time(T.front()) / 10.0, end - t});
      steps.push_back(dt);
      t += dt;
    }
  }
  return steps;
}

// State s at c_v t / H^2 = target after the load against the solution:
// every cell's excess pressure within 0.03 p0, the settlement since rest
// within 2 %; the largest errors go to summary.
void expectConsolidation(const Column& column, double target, const ColumnRecordingBlock::State& s,
                         const ColumnRecordingBlock::State& rest, std::ostream& summary) {
  const double time = column.time(target), p0 = column.undrainedPressure();
  double worst = 0.0;
  for (int c = 0; c < column.cells; ++c) {
    const double z = (c + 0.5) * column.dz();
    const double error = s.pressure[static_cast<std::size_t>(c)] - column.initialPressure - column.pressure(z, time);
    worst = std::max(worst, std::abs(error) / p0);
    EXPECT_LT(std::abs(error), 0.03 * p0) << "T = " << target << ", cell " << c;
  }
  const double settled = s.topDisplacement - rest.topDisplacement;
  EXPECT_NEAR(settled, column.settlement(time), 0.02 * column.settlement(time)) << "T = " << target;
  summary << "; T " << target << ": |p error| / p0 " << worst << ", settlement " << settled / column.settlement(time) - 1.0;
}

class CoupledMechanicsRunTest : public test::DeckRunTest {};

// Biot coefficients 1 and 0.8 (the second with the solid's own storage
// (b - phi0)(1 - b) / K in 1/M and b in the stress and the porosity).
class TerzaghiColumnTest : public CoupledMechanicsRunTest, public ::testing::WithParamInterface<double> {};

TEST_P(TerzaghiColumnTest, FollowsTheConsolidationSolution) {
  Column column;
  column.biot = GetParam();
  if (column.biot == 1.0) {
    ASSERT_NEAR(column.undrainedPressure(), 10.0 * 5e4 / 6.2e4, 1e-9);
  }
  const std::vector<double> T = {0.05, 0.2, 0.5};
  const std::vector<double> steps = loadedSteps(column, T);
  std::vector<ColumnRecordingBlock::State> states;
  std::string log;
  simulator = test::prepareDeck(column.deck(steps), log,
                                [&states](int) { return std::make_unique<ColumnRecordingBlock>(states); });
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  ASSERT_GE(states.size(), steps.size());
  // The state after the geomechanical initialisation and region 1 (at rest).
  const double loadTime = 0.001;
  const auto at = [&](double time) -> const ColumnRecordingBlock::State& {
    const auto it = std::find_if(states.begin(), states.end(),
                                 [time](const auto& s) { return std::abs(s.time - time) < 1e-7; });
    EXPECT_NE(it, states.end()) << "no state at " << time;
    return it != states.end() ? *it : states.back();
  };
  const ColumnRecordingBlock::State& rest = at(loadTime);
  for (double p : rest.pressure) EXPECT_NEAR(p, column.initialPressure, 1e-6);
  const double p0 = column.undrainedPressure();
  // The jump: the bottom cell after the first loaded step.
  const ColumnRecordingBlock::State& first = at(loadTime + 1e-3);
  EXPECT_NEAR(first.pressure.back() - column.initialPressure, p0, 0.01 * p0);
  // The undrained settlement, but for the top cell: the well holds its
  // pressure, so it settles drained from the start.
  const double Kv = column.drainedModulus(), Ku = Kv + column.biot * column.biot * column.biotModulus();
  const double jump = column.load * (column.height - column.dz()) / Ku + column.load * column.dz() / Kv;
  EXPECT_NEAR(first.topDisplacement - rest.topDisplacement, jump, 0.01 * jump);
  std::ostringstream summary;
  summary << "Terzaghi, b " << column.biot << ", " << column.cells << " cells, " << steps.size() << " loaded steps: jump "
          << (first.pressure.back() - column.initialPressure) / p0 - 1.0;
  for (double target : T) expectConsolidation(column, target, at(loadTime + column.time(target)), rest, summary);
  std::cout << summary.str() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Biot, TerzaghiColumnTest, ::testing::Values(1.0, 0.8));


// A block whose state the Jacobian check sets: the cells' properties are
// evaluated again after every change.
class ProbeBlock : public FlowTransportBlock {
 public:
  ProbeBlock() : FlowTransportBlock(test::processRunObjects()) {}
  void refresh() { refreshCellProperties(); }
};

// Two by one by two cells of unequal size, anisotropic permeability, unequal
// porosity and depth (gravity between the layers), Biot 0.8 with a flow Biot
// coefficient 0.9 and permeability following porosity to the third power,
// under a load on the top and its own weight.
std::string smallCoupledDeck() {
  BoxMesh mesh{{3.0, 5.0}, {4.0}, {2.0, 3.0}};
  std::ostringstream s;
  s << "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nWITHGEOMECHANICS\nDIMENS\n2 1 2 /\n"
       "DX\n3 5 3 5 /\nDY\n4 4 4 4 /\nDZ\n2 2 3 3 /\n"
       "PERMX\n50 80 60 90 /\nPERMY\n40 70 55 85 /\nPERMZ\n5 8 6 9 /\nPORO\n0.2 0.25 0.22 0.18 /\n"
       "DEPTH\n1001 1001 1003.5 1003.5 /\nROCK\n100 0 /\nDENSITY\n800 1000 1 /\n"
       "SWOF\n0 0 1 0\n1 1 0 0 /\nPVTW\n100 1.0 1e-4 1.0 0 /\nPVDO\n50 1.0 1.0\n300 0.99 1.0 /\n"
       "PRESSURE\n100 /\nSWAT\n1.0 /\n";
  s << mesh.keywords();
  s << "GMCELL_MODEL\n4*0 /\nGMCELL_REGION\n4*1 /\nGMCELL_YOUNG\n1e4 1.2e4 0.9e4 1.1e4 /\n"
       "GMCELL_POISSON\n0.25 0.2 0.3 0.25 /\nGMCELL_BIOT\n4*0.8 /\nGMCELL_BIOT_FLOW\n4*0.9 /\n"
       "GMCELL_PERM_PORO_POW_N\n4*3 /\nGMCELL_DENSITY\n2500 2400 2600 2300 /\nGMREF_PRESSURE\n4*100 /\n"
       "GMREGION_CIJ\n12000 4000 3000 0 0 0\n4000 11000 3500 0 0 0\n3000 3500 9000 0 0 0\n"
       "0 0 0 4000 0 0\n0 0 0 0 3000 0\n0 0 0 0 0 3500 /\n"
       "GMTUNING\n1 20 /\nGMFACE_TRACTION_N\n1 2e6\n2 1e6 /\n"
       "LINEAR\nSUPERLU /\n/\nOUTPUT\nASCII REPORT COUPLED_FD /\nTUNING\n0.01 1 /\nTSTEP\n0.01 0.02 /\nEND\n";
  return s.str();
}

TEST_F(CoupledMechanicsRunTest, CoupledJacobianMatchesCentralDifferences) {
  ProbeBlock* probe = nullptr;
  std::string log;
  simulator = test::prepareDeck(smallCoupledDeck(), log, [&probe](int) {
    auto block = std::make_unique<ProbeBlock>();
    probe = block.get();
    return block;
  });
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  ASSERT_NE(probe, nullptr);
  MechanicsEquations& mechanics = *probe->mechanics();
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  tanglo::ADLevel& cells = probe->unknowns.levels[0];
  const std::size_t stride = cells.unknownsPerCell();
  const int cellCount = 4, dofs = 3 * mechanics.nodeCount();
  ASSERT_EQ(mechanics.nodeCount(), 18);
  // The state off equilibrium: distinct pressures, the displacements of the
  // run plus distinct offsets.
  std::vector<double> x0;
  for (int c = 0; c < cellCount; ++c) x0.push_back(100.0 + 3.0 * c + 0.7 * c * c);
  for (int k = 0; k < dofs; ++k) x0.push_back(mechanics.displacementValue(k / 3, k % 3) + 1e-4 * ((k * 7) % 11));
  const std::size_t firstRow = static_cast<std::size_t>(mechanics.firstRow());
  std::vector<double> update(firstRow + static_cast<std::size_t>(dofs), 0.0);
  const auto residual = [&](const std::vector<tanglo::ADScalar>& x) {
    for (int c = 0; c < cellCount; ++c) cells.values[static_cast<std::size_t>(c) * stride + l.PRES].setValue(x[c].value());
    for (int k = 0; k < dofs; ++k)
      update[firstRow + static_cast<std::size_t>(k)] =
          mechanics.displacementValue(k / 3, k % 3) - x[static_cast<std::size_t>(cellCount + k)].value();
    EXPECT_EQ(mechanics.newtonUpdate(update), 0);
    probe->refresh();
    const tanglo::ADVector& rows = probe->linearize(0.02);
    return std::vector<tanglo::ADScalar>(rows.begin(), rows.end());
  };
  residual(std::vector<tanglo::ADScalar>(x0.begin(), x0.end()));
  test::FDJacobianOptions options;
  // Pressure of cell c: its seeded unknown; displacements after the flow's.
  for (int c = 0; c < cellCount; ++c) {
    const tanglo::ADScalar& p = cells.values[static_cast<std::size_t>(c) * stride + l.PRES];
    ASSERT_EQ(p.gradient().size(), 1u);
    std::uint64_t v = cells.firstVariable[static_cast<std::size_t>(c)];
    while (p.derivative(v) != 1.0 && v < cells.firstVariable[static_cast<std::size_t>(c)] + stride) ++v;
    ASSERT_EQ(p.derivative(v), 1.0);
    options.variables.push_back(v);
  }
  for (int k = 0; k < dofs; ++k) options.variables.push_back(mechanics.firstVariable() + static_cast<std::uint64_t>(k));
  // Steps of 1e-6 (bar, m); the mechanics rows are differences of terms of
  // the order of the pressure load on a face (100 bar x 12 m2).
  options.rowScales.assign(firstRow + static_cast<std::size_t>(dofs), 0.0);
  for (std::size_t r = firstRow; r < options.rowScales.size(); ++r) options.rowScales[r] = 2e3;
  options.relativeTolerance = 1e-5;
  options.absoluteTolerance = 1e-7;
  const test::FDJacobianReport report = test::checkJacobian(residual, x0, options);
  EXPECT_TRUE(report.passed) << report.message;
  // Both cross blocks are there: a flow row depends on a displacement and a
  // mechanics row on a pressure.
  const std::vector<tanglo::ADScalar> rows = residual(std::vector<tanglo::ADScalar>(x0.begin(), x0.end()));
  double flowOnDisplacement = 0.0, mechanicsOnPressure = 0.0;
  for (std::size_t r = 0; r < firstRow; ++r)
    for (int k = 0; k < dofs; ++k)
      flowOnDisplacement = std::max(flowOnDisplacement, std::abs(rows[r].derivative(mechanics.firstVariable() + k)));
  for (std::size_t r = firstRow; r < rows.size(); ++r)
    for (int c = 0; c < cellCount; ++c)
      mechanicsOnPressure = std::max(mechanicsOnPressure, std::abs(rows[r].derivative(options.variables[c])));
  EXPECT_GT(flowOnDisplacement, 0.0);
  EXPECT_GT(mechanicsOnPressure, 0.0);
}

// The displacements are numbered after the flow unknowns: only the direct
// solvers' system takes them; a block (Krylov) solver is refused at set-up.
TEST_F(CoupledMechanicsRunTest, BlockSolversRefuseTheDisplacementUnknowns) {
  std::string deck = smallCoupledDeck();
  const std::size_t at = deck.find("LINEAR\nSUPERLU /");
  ASSERT_NE(at, std::string::npos);
  deck.replace(at, 16, "LINEAR\nGMRES_CPR0 /");
  std::string log;
  KOVA_EXPECT_EXIT(
      {
        simulator = test::prepareDeck(deck, log);
        simulator->run();
      },
      255, "do not take the displacement unknowns of WITHGEOMECHANICS");
}

// The stored states of a step lack the displacements: the adjoint's replay
// of a coupled run is refused, never computed from half a state.
TEST_F(CoupledMechanicsRunTest, AdjointReplayOfACoupledRunIsRefused) {
  std::string log;
  simulator = test::prepareDeck(smallCoupledDeck(), log);
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  KOVA_EXPECT_EXIT(simulator->resetBlocks(0), 1, "Adjoint gradients of runs with coupled geomechanics");
}

// The sequential scheme (fixed-stress split): the flow block with the
// mechanics' last solution in its porosity, then the GEOMECHANICS block at
// the flow's pressures, repeated until neither moves. Converged, it follows
// the same consolidation as the coupled run, within the splitting error its
// tolerances leave; every accepted step closes the flow's mass balance.
class SequentialTerzaghiColumnTest : public CoupledMechanicsRunTest, public ::testing::WithParamInterface<double> {
 protected:
  struct ColumnRun {
    std::vector<ColumnRecordingBlock::State> states;
    double seconds = 0.0;
    int steps = 0, newtonIterations = 0, sequentialIterations = 0;
  };
  ColumnRun run(const Column& column, const std::vector<double>& steps) {
    ColumnRun out;
    simulator.reset();
    reset();
    std::string log;
    simulator = test::prepareDeck(column.deck(steps), log, [&out](int kind) -> std::unique_ptr<SimulationBlock> {
      if (kind == SimulationBlock::GEOMECHANICS_BLOCK)
        return std::make_unique<GeomechanicsBlock>(test::processRunObjects());
      return std::make_unique<ColumnRecordingBlock>(out.states);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::runCaptured(*simulator, log), 1) << log;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.steps = simulator->statistics().stepsPerformed;
    out.newtonIterations = simulator->statistics().totalNewtonIterations;
    const std::regex performed("SEQ-global iterations performed = ([0-9]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), performed); it != std::sregex_iterator(); ++it)
      out.sequentialIterations += std::stoi((*it)[1].str());
    EXPECT_EQ(column.sequential, log.find("SEQ GEOMECHANICAL INITIALIZATION DONE") != std::string::npos);
    return out;
  }
};

TEST_P(SequentialTerzaghiColumnTest, FollowsTheCoupledRunWithinTheSplittingError) {
  Column column;
  column.biot = GetParam();
  const std::vector<double> T = {0.05, 0.2, 0.5};
  const std::vector<double> steps = loadedSteps(column, T);
  const ColumnRun coupled = run(column, steps);
  column.sequential = true;
  ASSERT_TRUE(column.deck(steps).find("SEQ\nFLOW_TRANSPORT GEOMECHANICS /\nSEQCONV\n40 ") !=
              std::string::npos);
  const ColumnRun sequential = run(column, steps);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(sequential.steps, coupled.steps);
  EXPECT_GT(sequential.sequentialIterations, sequential.steps);

  const double loadTime = 0.001, p0 = column.undrainedPressure();
  const auto at = [](const ColumnRun& r, double time) -> const ColumnRecordingBlock::State& {
    const auto it = std::find_if(r.states.begin(), r.states.end(),
                                 [time](const auto& s) { return std::abs(s.time - time) < 1e-7; });
    EXPECT_NE(it, r.states.end()) << "no state at " << time;
    return it != r.states.end() ? *it : r.states.back();
  };
  // At rest before the load; the undrained jump and settlement after it.
  const ColumnRecordingBlock::State& rest = at(sequential, loadTime);
  for (double p : rest.pressure) EXPECT_NEAR(p, column.initialPressure, 1e-6);
  EXPECT_NEAR(rest.topDisplacement, at(coupled, loadTime).topDisplacement, 1e-12);
  const ColumnRecordingBlock::State& first = at(sequential, loadTime + 1e-3);
  const double jump = (first.pressure.back() - column.initialPressure) / p0 - 1.0;
  EXPECT_LT(std::abs(jump), 0.01);
  const double Kv = column.drainedModulus(), Ku = Kv + column.biot * column.biot * column.biotModulus();
  const double settlement = column.load * (column.height - column.dz()) / Ku + column.load * column.dz() / Kv;
  EXPECT_NEAR(first.topDisplacement - rest.topDisplacement, settlement, 0.01 * settlement);

  // Every accepted state: the same pressures and settlement as the coupled
  // run within the splitting error (1e-4 p0 and 1e-4 of the settlement).
  double worstSplit = 0.0, worstSettlementSplit = 0.0;
  // The coupled run also records the state after its geomechanical
  // initialisation (its second record); the accepted steps are the same.
  ASSERT_EQ(coupled.states.size(), sequential.states.size() + 1);
  for (std::size_t k = 0; k < sequential.states.size(); ++k) {
    const auto& a = sequential.states[k];
    const auto& b = coupled.states[k == 0 ? 0 : k + 1];
    ASSERT_NEAR(a.time, b.time, 1e-9);
    for (std::size_t c = 0; c < a.pressure.size(); ++c)
      worstSplit = std::max(worstSplit, std::abs(a.pressure[c] - b.pressure[c]) / p0);
    worstSettlementSplit = std::max(worstSettlementSplit, std::abs(a.topDisplacement - b.topDisplacement) /
                                                              (column.load * column.height / Kv));
  }
  EXPECT_LT(worstSplit, 1e-4);
  EXPECT_LT(worstSettlementSplit, 1e-4);

  std::ostringstream summary;
  summary << "Terzaghi sequential, b " << column.biot << ": jump " << jump;
  for (double target : T)
    expectConsolidation(column, target, at(sequential, loadTime + column.time(target)), rest, summary);
  summary << "; against coupled: |dp| / p0 " << worstSplit << ", settlement " << worstSettlementSplit << "; steps "
          << sequential.steps << " (coupled " << coupled.steps << "), SEQ iterations " << sequential.sequentialIterations
          << ", Newton " << sequential.newtonIterations << " (coupled " << coupled.newtonIterations << "), "
          << sequential.seconds << " s (coupled " << coupled.seconds << " s)";
  std::cout << summary.str() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Biot, SequentialTerzaghiColumnTest, ::testing::Values(1.0, 0.8));

// Schemes the GEOMECHANICS block cannot run end at set-up with a message:
// without a FLOW_TRANSPORT block before it (no pressures, no formulation to
// share), and with a block (Krylov) solver for its displacements.
TEST_F(CoupledMechanicsRunTest, SequentialSchemesTheMechanicsCannotRunAreRefused) {
  Column column;
  column.cells = 4;
  column.height = 4.0;
  column.sequential = true;
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  };
  const Case cases[] = {
      {"SEQ\nFLOW_TRANSPORT GEOMECHANICS /", "SEQ\nGEOMECHANICS FLOW_TRANSPORT /",
       "needs a FLOW_TRANSPORT block before it"},
      {"LINEAR\nSUPERLU /\n", "LINEAR\nSUPERLU /\nGMRES_CPR0 /\n", "needs a direct linear solver for its 60 displacement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string deck = column.deck({1.0});
    const std::size_t at = deck.find(c.from);
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, std::string(c.from).size(), c.to);
    std::string log;
    KOVA_EXPECT_EXIT(
        {
          simulator = test::prepareDeck(deck, log, [](int kind) -> std::unique_ptr<SimulationBlock> {
            if (kind == SimulationBlock::GEOMECHANICS_BLOCK)
              return std::make_unique<GeomechanicsBlock>(test::processRunObjects());
            return std::make_unique<FlowTransportBlock>(test::processRunObjects());
          });
          simulator->run();
        },
        255, c.message);
  }
}

}  // namespace
}  // namespace kova
