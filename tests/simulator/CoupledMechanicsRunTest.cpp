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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <iostream>
#include <memory>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/Statistics.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "output/Hdf5Dataset.hpp"
#include "output/Hdf5RecordTypes.hpp"
#include "input/TwoPointTransmissibility.hpp"
#include "linear_solvers/BlockLinearSystem.hpp"
#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/GeomechanicsBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/FDJacobianCheck.hpp"
#include "support/MixedElementMesh.hpp"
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
  bool rollersOnRightSide = true;  // false: the side x = max is free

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
    pairs("GMNODE_BCDISPX", [&](int i, int, int) { return i == 0 || (rollersOnRightSide && i == nx()); });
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
  // The LINEAR record of the coupled run.
  std::string linear = "SUPERLU /";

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
    s << "LINEAR\n" << linear << "\n/\nOUTPUT\nASCII REPORT TERZAGHI /\nTUNING\n0.001 10 /\n";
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


// Mandel's slab: plane strain, |x| <= a, drained on both sides, squeezed by
// a rigid plate that carries 2F (per unit length). Half the slab is
// modelled (0 <= x <= a, one layer of hexahedra, u_x = 0 on x = 0, u_y = 0
// everywhere, the base on rollers); the top nodes are tied to the first one
// in z (GMEQCONSTRAINT), and a uniform load q = F / a on the top faces puts
// the force on the plate. The side x = a drains through a thin last cell
// held at the initial pressure by a well. With B = b M / K_u,
//   p = 2 p0 sum_n sin a_n / (a_n - sin a_n cos a_n) (cos(a_n x / a) - cos a_n) exp(-a_n^2 c t / a^2),
//   p0 = F B (1 + nu_u) / (3 a),  tan a_n = a_n (1 - nu) / (nu_u - nu),
//   c = 2 k B^2 G (1 - nu) (1 + nu_u)^2 / (9 mu_f (1 - nu_u) (nu_u - nu));
// the centre's pressure first rises above p0 (Mandel-Cryer).
struct MandelSlab {
  int cells = 40;
  double halfWidth = 10.0, height = 1.0, drainWidth = 0.005;
  double shear = 4000.0, nu = 0.2, nuUndrained = 0.45, biot = 0.9;  // bar
  double porosity = 0.2, viscosity = 1.0, permeability = 1.0;       // cP, mD
  double initialPressure = 100.0, load = 10.0;                      // bar: q = F / a
  std::string linear = "SUPERLU /";                                 // the LINEAR record

  double bulk(double poisson) const { return 2.0 * shear * (1.0 + poisson) / (3.0 * (1.0 - 2.0 * poisson)); }
  double biotModulus() const { return (bulk(nuUndrained) - bulk(nu)) / (biot * biot); }
  // The fluid compressibility that makes 1/M = phi c_f + (b - phi)(1 - b)/K.
  double fluidCompressibility() const {
    return (1.0 / biotModulus() - (biot - porosity) * (1.0 - biot) / bulk(nu)) / porosity;
  }
  double skempton() const { return biot * biotModulus() / bulk(nuUndrained); }
  double p0() const { return load * skempton() * (1.0 + nuUndrained) / 3.0; }
  // m2/day.
  double consolidation() const {
    const double B = skempton(), nuU = nuUndrained;
    return 2.0 * permeability * kDarcyFactor * B * B * shear * (1.0 - nu) * (1.0 + nuU) * (1.0 + nuU) /
           (9.0 * viscosity * (1.0 - nuU) * (nuU - nu));
  }
  // The drained side: the centre of the thin last cell.
  double drainedAt() const { return halfWidth - 0.5 * drainWidth; }
  double time(double T) const { return T * drainedAt() * drainedAt() / consolidation(); }
  // Excess pressure at x after time t.
  double pressure(double x, double t) const {
    const double k = (1.0 - nu) / (nuUndrained - nu), a = drainedAt();
    double sum = 0.0;
    for (int n = 0; n < 200; ++n) {
      // The root of sin r - k r cos r in (n pi, n pi + pi / 2) (k > 1).
      double lo = n * std::numbers::pi + (n == 0 ? 1e-9 : 0.0), hi = n * std::numbers::pi + std::numbers::pi / 2.0;
      const auto f = [k](double r) { return std::sin(r) - k * r * std::cos(r); };
      for (int it = 0; it < 200; ++it) {
        const double mid = 0.5 * (lo + hi);
        ((f(mid) > 0.0) == (f(hi) > 0.0) ? hi : lo) = mid;
      }
      const double r = 0.5 * (lo + hi);
      sum += std::sin(r) / (r - std::sin(r) * std::cos(r)) * (std::cos(r * x / a) - std::cos(r)) *
             std::exp(-r * r * consolidation() * t / (a * a));
    }
    return 2.0 * p0() * sum;
  }

  std::string deck(const std::vector<double>& steps) const {
    const int n = cells + 1;
    const double dx = (halfWidth - drainWidth) / cells;
    std::vector<double> widths(static_cast<std::size_t>(cells), dx);
    widths.push_back(drainWidth);
    BoxMesh mesh{widths, {1.0}, {height}};
    mesh.rollersOnRightSide = false;
    std::ostringstream s;
    s.precision(17);
    s << "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nWITHGEOMECHANICS\n";
    s << "DIMENS\n" << n << " 1 1 /\nDX\n";
    for (double w : widths) s << w << " ";
    s << "/\nDY\n" << repeated(n, 1.0) << " /\nDZ\n" << repeated(n, height) << " /\n";
    s << "PERMX\n" << repeated(n, permeability) << " /\nPERMY\n" << repeated(n, permeability) << " /\nPERMZ\n"
      << repeated(n, permeability) << " /\nPORO\n" << repeated(n, porosity) << " /\n";
    s << "DEPTH\n" << repeated(n, 1000.0) << " /\nROCK\n" << initialPressure << " 0 /\n";
    s << "DENSITY\n800 1000 1 /\nSWOF\n0 0 1 0\n1 1 0 0 /\n";
    s << "PVTW\n" << initialPressure << " 1.0 " << fluidCompressibility() << " " << viscosity << " 0 /\n";
    s << "PVDO\n50 1.0 1.0\n300 0.99 1.0 /\nPRESSURE\n" << initialPressure << " /\nSWAT\n1.0 /\n";
    s << mesh.keywords();
    // The plate: every top node's z tied to the first top node's.
    s << "GMEQCONSTRAINT\n";
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= n; ++i)
        if (i + j > 0) s << "2 " << mesh.node(i, j, 0) << " " << mesh.node(0, 0, 0) << " 3 3 1 -1 1e9\n";
    s << "/\n";
    const double lambda = bulk(nu) - 2.0 * shear / 3.0;
    const double E = 2.0 * shear * (1.0 + nu);
    s << "GMCELL_MODEL\n" << n << "*0 /\nGMCELL_REGION\n" << n << "*1 /\n";
    s << "GMCELL_YOUNG\n" << repeated(n, E) << " /\nGMCELL_POISSON\n" << repeated(n, nu) << " /\n";
    s << "GMCELL_BIOT\n" << repeated(n, biot) << " /\nGMCELL_BIOT_FLOW\n" << repeated(n, biot) << " /\n";
    s << "GMCELL_DENSITY\n" << n << "*0 /\nGMREF_PRESSURE\n" << repeated(n, initialPressure) << " /\n";
    const double c11 = lambda + 2.0 * shear;
    s << "GMREGION_CIJ\n" << c11 << " " << lambda << " " << lambda << " 0 0 0\n"
      << lambda << " " << c11 << " " << lambda << " 0 0 0\n"
      << lambda << " " << lambda << " " << c11 << " 0 0 0\n"
      << "0 0 0 " << shear << " 0 0\n0 0 0 0 " << shear << " 0\n0 0 0 0 0 " << shear << " /\n";
    s << "GMTUNING\n1 20 /\n";
    s << "WELSPECS\nDRAIN G " << n << " 1 1000 /\n/\nCOMPDAT\nDRAIN " << n << " 1 1 1 OPEN * 1000 0.2 /\n/\n";
    s << "WCONPROD\nDRAIN OPEN BHP * * * * * " << initialPressure << " /\n/\n";
    s << "LINEAR\n" << linear << "\n/\nOUTPUT\nASCII REPORT MANDEL /\nTUNING\n0.0001 10 /\n";
    s << "TSTEP\n0.0001 /\nGMFACE_TRACTION_N\n";
    for (int f = 1; f <= n; ++f) s << f << " " << load * 1e5 << "\n";
    s << "/\nTSTEP\n";
    for (double dt : steps) s << dt << "\n";
    s << "/\nEND\n";
    return s.str();
  }
};

// The direct solver, and GMRES with the flow-geomechanics preconditioner
// (block ILU(0) for the flow, the direct solve for the mechanics with its
// plate ties).
struct MandelSolver {
  const char* linear;
  int cells;
};
class MandelSlabTest : public CoupledMechanicsRunTest, public ::testing::WithParamInterface<MandelSolver> {};

TEST_P(MandelSlabTest, FollowsTheConsolidationSolution) {
  MandelSlab slab;
  slab.linear = GetParam().linear;
  slab.cells = GetParam().cells;
  // The known answer itself: the centre peaks near 1.08 p0 at c t / a^2 =
  // 0.05, and the series starts at p0.
  const double tau = slab.time(1.0);
  EXPECT_NEAR(slab.pressure(0.0, 0.05 * tau) / slab.p0(), 1.08, 0.01);
  EXPECT_NEAR(slab.pressure(0.3 * slab.drainedAt(), 1e-6 * tau) / slab.p0(), 1.0, 2e-3);
  // Steps growing by 1.2 from 1e-4 a^2 / c to at most 0.01 a^2 / c, landing
  // on the report times (the error at 0.01 is the implicit steps': steps
  // growing by 1.5 double it, twice as many cells leave it).
  const std::vector<double> T = {0.01, 0.05, 0.2, 1.0};
  std::vector<double> steps = {1e-4 * tau};
  double t = steps.back(), dt = steps.back();
  for (double target : T) {
    const double end = slab.time(target);
    while (t < end - 1e-12) {
      dt = std::min({1.2 * dt, 0.01 * tau, end - t});
      steps.push_back(dt);
      t += dt;
    }
  }
  std::vector<ColumnRecordingBlock::State> states;
  std::string log;
  const auto start = std::chrono::steady_clock::now();
  simulator = test::prepareDeck(slab.deck(steps), log,
                                [&states](int) { return std::make_unique<ColumnRecordingBlock>(states); });
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const double loadTime = 1e-4;
  const auto at = [&](double time) -> const ColumnRecordingBlock::State& {
    const auto it = std::find_if(states.begin(), states.end(),
                                 [time](const auto& s) { return std::abs(s.time - time) < 1e-9; });
    EXPECT_NE(it, states.end()) << "no state at " << time;
    return it != states.end() ? *it : states.back();
  };
  const double p0 = slab.p0();
  const double dx = (slab.halfWidth - slab.drainWidth) / slab.cells;
  std::ostringstream summary;
  const Statistics& statistics = simulator->statistics();
  summary << "Mandel (" << slab.linear << "), " << slab.cells << " cells, " << steps.size() << " loaded steps, "
          << took.count() << " s, " << statistics.stepsPerformed << " steps, " << statistics.totalNewtonIterations
          << " Newton, " << statistics.totalLinearIterations << " linear iterations";
  for (double target : T) {
    const double time = slab.time(target);
    const ColumnRecordingBlock::State& s = at(loadTime + time);
    double worst = 0.0;
    for (int c = 0; c < slab.cells; ++c) {
      const double x = (c + 0.5) * dx;
      const double error = s.pressure[static_cast<std::size_t>(c)] - slab.initialPressure - slab.pressure(x, time);
      worst = std::max(worst, std::abs(error) / p0);
      EXPECT_LT(std::abs(error), 0.03 * p0) << "T = " << target << ", cell " << c;
    }
    summary << "; T " << target << ": |p error| / p0 " << worst;
  }
  // The centre's peak over the run.
  double peak = 0.0, peakTime = 0.0;
  for (const auto& s : states)
    if (s.time > loadTime && s.pressure.front() - slab.initialPressure > peak) {
      peak = s.pressure.front() - slab.initialPressure;
      peakTime = (s.time - loadTime) / tau;
    }
  EXPECT_NEAR(peak / p0, 1.08, 0.03);
  EXPECT_GT(peakTime, 0.02);
  EXPECT_LT(peakTime, 0.15);
  summary << "; centre peak " << peak / p0 << " p0 at c t / a^2 = " << peakTime;
  std::cout << summary.str() << "\n";
}

INSTANTIATE_TEST_SUITE_P(Solvers, MandelSlabTest,
                         ::testing::Values(MandelSolver{"SUPERLU /", 40},
                                           MandelSolver{"GMRES_GEO_BILU0_SLU 1e-8 100 100 /", 20}),
                         [](const auto& info) { return info.index == 0 ? "Direct" : "GmresGeoBilu0Slu"; });

// A block whose state the Jacobian check sets: the cells' properties are
// evaluated again after every change.
class ProbeBlock : public FlowTransportBlock {
 public:
  ProbeBlock() : FlowTransportBlock(test::processRunObjects()) {}
  void refresh() { refreshCellProperties(); }
};

// The flow part and the mechanics mesh of the small deck (2 x 1 x 2 cells,
// one hex each, rollers on the sides, the base fixed).
std::string smallDeckFlowAndMesh() {
  BoxMesh mesh{{3.0, 5.0}, {4.0}, {2.0, 3.0}};
  std::ostringstream s;
  s << "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nWITHGEOMECHANICS\nDIMENS\n2 1 2 /\n"
       "DX\n3 5 3 5 /\nDY\n4 4 4 4 /\nDZ\n2 2 3 3 /\n"
       "PERMX\n50 80 60 90 /\nPERMY\n40 70 55 85 /\nPERMZ\n5 8 6 9 /\nPORO\n0.2 0.25 0.22 0.18 /\n"
       "DEPTH\n1001 1001 1003.5 1003.5 /\nROCK\n100 0 /\nDENSITY\n800 1000 1 /\n"
       "SWOF\n0 0 1 0\n1 1 0 0 /\nPVTW\n100 1.0 1e-4 1.0 0 /\nPVDO\n50 1.0 1.0\n300 0.99 1.0 /\n"
       "PRESSURE\n100 /\nSWAT\n1.0 /\n";
  s << mesh.keywords();
  return s.str();
}

// Two by one by two cells of unequal size, anisotropic permeability, unequal
// porosity and depth (gravity between the layers), Biot 0.8 with a flow Biot
// coefficient 0.9 and permeability following porosity to the third power,
// under a load on the top and its own weight.
// tail: what follows the mechanics keywords (solver, output, steps).
std::string smallCoupledDeck(
    const std::string& tail = "GMFACE_TRACTION_N\n1 2e6\n2 1e6 /\n"
                              "LINEAR\nSUPERLU /\n/\nOUTPUT\nASCII REPORT COUPLED_FD /\nTUNING\n0.01 1 /\n"
                              "TSTEP\n0.01 0.02 /\nEND\n") {
  std::ostringstream s;
  s << smallDeckFlowAndMesh();
  s << "GMCELL_MODEL\n4*0 /\nGMCELL_REGION\n4*1 /\nGMCELL_YOUNG\n1e4 1.2e4 0.9e4 1.1e4 /\n"
       "GMCELL_POISSON\n0.25 0.2 0.3 0.25 /\nGMCELL_BIOT\n4*0.8 /\nGMCELL_BIOT_FLOW\n4*0.9 /\n"
       "GMCELL_PERM_PORO_POW_N\n4*3 /\nGMCELL_DENSITY\n2500 2400 2600 2300 /\nGMREF_PRESSURE\n4*100 /\n"
       "GMREGION_CIJ\n12000 4000 3000 0 0 0\n4000 11000 3500 0 0 0\n3000 3500 9000 0 0 0\n"
       "0 0 0 4000 0 0\n0 0 0 0 3000 0\n0 0 0 0 0 3500 /\n"
       "GMTUNING\n1 20 /\n";
  s << tail;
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

// The small deck with a producer on the lower right cell, a result file
// record at every step and two input regions: the second loads the top
// faces differently and lowers the producer's pressure.
std::string restartDeck(const std::string& prefix, const std::string& restart) {
  return smallCoupledDeck("LINEAR\nSUPERLU /\n/\nOUTPUT\nHDF5 TIME " + prefix + " /\n" + restart +
                          "WELSPECS\nP G 2 1 1001 /\n/\nCOMPDAT\nP 2 1 2 2 OPEN * 50 0.2 /\n/\n"
                          "WCONPROD\nP OPEN BHP * * * * * 85 /\n/\nGMFACE_TRACTION_N\n1 2e6\n2 1e6 /\n"
                          "TUNING\n0.01 1 /\nTSTEP\n0.01 0.02 0.03 /\n"
                          "GMFACE_TRACTION_N\n1 3e6\n2 0.5e6 /\nWCONPROD\nP OPEN BHP * * * * * 70 /\n/\n"
                          "TSTEP\n0.04 0.05 /\nEND\n");
}

// Every record of a coupled run's result file.
struct CoupledResults {
  std::vector<double> times;
  std::vector<std::vector<double>> states;  // PTZ slab per record
  std::vector<WellState> geo;               // GEO_STATES
  std::vector<std::vector<double>> rates;   // the producer's rates at standard conditions
};

// mechanicsRecords: the dataset of the mechanics records (a sequential
// run's GEOMECHANICS block writes "GEOMECHANICS/GEOMECHANICS_STATE").
CoupledResults readCoupledResults(const std::string& fileName,
                                  const std::string& mechanicsRecords = "FLOW_TRANSPORT/GEO_STATES") {
  CoupledResults r;
  Hid file = openFile(fileName, false);
  EXPECT_TRUE(file.valid()) << fileName;
  if (!file) return r;
  const hid_t f = file.get();
  EXPECT_TRUE(readAllDoubles(f, "RESTART/TIMES", H5T_NATIVE_DOUBLE, r.times));
  std::vector<hsize_t> dims;
  EXPECT_TRUE(datasetDimensions(f, "FLOW_TRANSPORT/PTZ", dims));
  if (dims.size() != 3) return r;
  EXPECT_EQ(dims[2], r.times.size());
  EXPECT_EQ(datasetLength(f, mechanicsRecords.c_str()), static_cast<int>(r.times.size()));
  for (hsize_t k = 0; k < dims[2]; ++k) {
    std::vector<double> slab(dims[0] * dims[1]);
    EXPECT_TRUE(readHyperslab(f, "FLOW_TRANSPORT/PTZ", H5T_NATIVE_DOUBLE, {0, 0, k}, {dims[0], dims[1], 1},
                              slab.data()));
    r.states.push_back(std::move(slab));
    WellStateFileRecord geo;
    EXPECT_TRUE(readWellStateRecord(f, mechanicsRecords.c_str(), k, geo)) << k;
    r.geo.push_back(std::move(geo.state));
    std::vector<WellStateFileRecord> wells;
    EXPECT_TRUE(readWellStateColumn(f, "FLOW_TRANSPORT/WELL_STATES", k, wells)) << k;
    r.rates.push_back(wells.size() == 1 ? wells[0].state.vPhaseRatesAtSC : std::vector<double>());
  }
  return r;
}

// Two runs' result files hold the same records bit for bit: times, cell
// states, the mechanics records (displacements and Gauss-point plastic
// strains, plastic state, reference strains, the flow cells' view of the
// mechanics) and the producer's rates.
void expectSameRecords(const CoupledResults& restarted, const CoupledResults& full) {
  ASSERT_EQ(restarted.times, full.times);
  ASSERT_EQ(restarted.states.size(), full.states.size());
  ASSERT_EQ(restarted.geo.size(), full.geo.size());
  ASSERT_EQ(restarted.rates.size(), full.rates.size());
  for (std::size_t k = 0; k < full.times.size(); ++k) {
    SCOPED_TRACE("record " + std::to_string(k));
    EXPECT_EQ(restarted.states[k], full.states[k]);
    EXPECT_EQ(restarted.geo[k].vDoubleData, full.geo[k].vDoubleData);
    EXPECT_EQ(restarted.geo[k].vZ, full.geo[k].vZ);
    EXPECT_EQ(restarted.geo[k].vPressures, full.geo[k].vPressures);
    EXPECT_EQ(restarted.geo[k].vTemperatures, full.geo[k].vTemperatures);
    EXPECT_EQ(restarted.rates[k], full.rates[k]);
  }
}

// The values of one scalar block ("val<c>") of a displacement VTK file and
// the time of its TIME field.
std::vector<double> vtkComponent(const std::string& path, int component, double& time) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> values;
  const std::size_t timeAt = text.find("TIME 1 1 double \n");
  EXPECT_NE(timeAt, std::string::npos);
  if (timeAt != std::string::npos) time = std::stod(text.substr(timeAt + 17));
  const std::size_t points = text.find("POINT_DATA ");
  const std::string head = "SCALARS\tval" + std::to_string(component) + "\tfloat\nLOOKUP_TABLE HSV \n";
  const std::size_t at = text.find(head);
  EXPECT_TRUE(points != std::string::npos && at != std::string::npos) << path;
  if (points == std::string::npos || at == std::string::npos) return values;
  const int count = std::stoi(text.substr(points + 11));
  std::istringstream block(text.substr(at + head.size()));
  for (int j = 0; j < count; ++j) {
    double v = 0.0;
    block >> v;
    values.push_back(v);
  }
  return values;
}

// An elastic coupled run restarted from a record of either input region
// continues the uninterrupted run bit for bit: every later record (cell
// states, displacements and plastic state, the well's rates, the times) is
// the same. The run's records carry the mechanics (GEO_STATES), and its VTK
// files hold the displacements of each output at its time.
TEST_F(CoupledMechanicsRunTest, ARestartedElasticRunContinuesBitForBit) {
  std::string log;
  const auto run = [&](const std::string& prefix, const std::string& restart) {
    test::DeckRunTest::TearDown();
    test::DeckRunTest::SetUp();
    simulator = test::prepareDeck(restartDeck(prefix, restart), log);
    return test::runCaptured(*simulator, log);
  };
  ASSERT_EQ(run("GEO_FULL", ""), 1) << log;
  const CoupledResults full = readCoupledResults("GEO_FULL.vars.h5");
  const std::vector<double> times{0.0, 0.01, 0.03, 0.06, 0.1, 0.15};
  ASSERT_EQ(full.times.size(), times.size());
  for (std::size_t k = 0; k < times.size(); ++k) ASSERT_NEAR(full.times[k], times[k], 1e-12) << k;
  // 18 nodes: 54 displacements and 2 x 2 cells of 8 Gauss points x 9
  // plastic strains; the reference strains of the 4 cells.
  for (const WellState& g : full.geo) ASSERT_EQ(g.vDoubleData.size(), 54u + 4u * 8u * 9u);
  ASSERT_EQ(full.geo.back().vPressures.size(), 4u);
  // The second region's loads move the top (node 1, z) and the producer
  // draws the pressure down.
  EXPECT_GT(std::abs(full.geo[5].vDoubleData[2] - full.geo[3].vDoubleData[2]), 1e-5);
  double produced = 0.0;
  for (double q : full.rates.back()) produced += std::abs(q);
  EXPECT_GT(produced, 0.0);
  // The VTK file of every output holds its displacements (to the digits of
  // "%e") and its time.
  for (std::size_t k = 1; k < full.times.size(); ++k) {
    SCOPED_TRACE("output " + std::to_string(k));
    char name[32];
    std::snprintf(name, sizeof name, "disp.%09zu.vtk", k);
    for (int c = 0; c < 3; ++c) {
      double time = -1.0;
      const std::vector<double> values = vtkComponent("GEO_FULLvtk_output/" + std::string(name), c, time);
      EXPECT_NEAR(time, full.times[k], 1e-6 * full.times[k]);
      ASSERT_EQ(values.size(), 18u);
      for (std::size_t j = 0; j < values.size(); ++j) {
        const double u = full.geo[k].vDoubleData[3 * j + static_cast<std::size_t>(c)];
        EXPECT_NEAR(values[j], u, 1e-6 * std::abs(u) + 1e-300) << "node " << j << ", component " << c;
      }
    }
  }

  struct Case {
    double time;
    std::size_t index;
  };
  for (const Case c : {Case{0.03, 2}, Case{0.1, 4}}) {
    SCOPED_TRACE("restart at t = " + std::to_string(c.time));
    const std::string prefix = "GEO_AT_" + std::to_string(c.index);
    ASSERT_EQ(run(prefix, "RESTART\nGEO_FULL.vars.h5 " + std::to_string(c.time) + " /\n"), 1) << log;
    EXPECT_NE(log.find("Restart from t_n = "), std::string::npos) << log;
    const CoupledResults restarted = readCoupledResults(prefix + ".vars.h5");
    expectSameRecords(restarted, full);
  }
}

// Four flow cells, each the home of one mechanics element of another kind:
// a hexahedron (1 x 2 x 3), a wedge, a linear and a quadratic tetrahedron,
// kept apart, each fixed at its base (z = 0). A producer draws the pressure
// down, and the elements shrink by their Biot coefficients.
std::string mixedElementDeck() {
  const std::vector<std::vector<double>> points = test::mixedElementPoints();
  std::ostringstream s;
  s.precision(17);
  s << "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nWITHGEOMECHANICS\nDIMENS\n4 1 1 /\n"
       "DX\n1 1.5 1 2 /\nDY\n2 1 2 1 /\nDZ\n3 2.5 1.5 3 /\n"
       "PERMX\n50 80 60 90 /\nPERMY\n40 70 55 85 /\nPERMZ\n5 8 6 9 /\nPORO\n0.2 0.25 0.22 0.18 /\n"
       "DEPTH\n4*1000 /\nROCK\n100 0 /\nDENSITY\n800 1000 1 /\n"
       "SWOF\n0 0 1 0\n1 1 0 0 /\nPVTW\n100 1.0 1e-4 1.0 0 /\nPVDO\n50 1.0 1.0\n300 0.99 1.0 /\n"
       "PRESSURE\n100 /\nSWAT\n1.0 /\n";
  s << "GMDIMS\n" << points.size() << " 4 0 /\nGMCOORDINATES\n";
  for (const auto& p : points) s << p[0] << " " << p[1] << " " << p[2] << "\n";
  s << "/\nGMELEMENTS\n12 8 1 2 3 4 5 6 7 8 1\n13 6 9 10 11 12 13 14 2\n10 4 15 16 17 18 3\n"
       "24 10 19 20 21 22 23 24 25 26 27 28 4\n/\n";
  for (const char* keyword : {"GMNODE_BCDISPX", "GMNODE_BCDISPY", "GMNODE_BCDISPZ"}) {
    s << keyword << "\n";
    for (std::size_t n = 0; n < points.size(); ++n)
      if (points[n][2] == 0.0) s << n + 1 << " 0\n";
    s << "/\n";
  }
  s << "GMCELL_MODEL\n4*0 /\nGMCELL_REGION\n4*1 /\nGMCELL_YOUNG\n1e4 1.2e4 0.9e4 1.1e4 /\n"
       "GMCELL_POISSON\n0.25 0.2 0.3 0.22 /\nGMCELL_BIOT\n0.8 0.9 0.7 1.0 /\nGMCELL_BIOT_FLOW\n0.8 0.9 0.7 1.0 /\n"
       "GMCELL_DENSITY\n4*0 /\nGMREF_PRESSURE\n4*100 /\nGMTUNING\n1 20 /\n"
       "WELSPECS\nP G 4 1 1000 /\n/\nCOMPDAT\nP 4 1 1 1 OPEN * 50 0.2 /\n/\n"
       "WCONPROD\nP OPEN BHP * * * * * 80 /\n/\n"
       "LINEAR\nSUPERLU /\n/\nOUTPUT\nHDF5 TIME MIXED /\nTUNING\n0.01 1 /\nTSTEP\n0.01 0.02 0.04 /\nEND\n";
  return s.str();
}

// A run on the four element kinds writes a displacement file at every
// output, holding the block's displacements. With KOVA_VTK_CHECK_DIR set
// (tests/scripts/geomechanics_vtk_check.sh) the last file and the values it
// must hold go there, for the VTK library's own reader.
TEST_F(CoupledMechanicsRunTest, MixedElementRunWritesTheDisplacementsOfEveryOutput) {
  ProbeBlock* probe = nullptr;
  std::string log;
  simulator = test::prepareDeck(mixedElementDeck(), log, [&probe](int) {
    auto block = std::make_unique<ProbeBlock>();
    probe = block.get();
    return block;
  });
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  ASSERT_NE(probe, nullptr);
  const MechanicsEquations& mechanics = *probe->mechanics();
  ASSERT_EQ(mechanics.nodeCount(), 28);
  // Outputs 0 to 3; the last at t = 0.07 with the final displacements.
  for (int k = 0; k <= 3; ++k) {
    char name[40];
    std::snprintf(name, sizeof name, "MIXEDvtk_output/disp.%09d.vtk", k);
    EXPECT_TRUE(std::filesystem::is_regular_file(name)) << name;
  }
  const std::string last = "MIXEDvtk_output/disp.000000003.vtk";
  double largest = 0.0;
  for (int c = 0; c < 3; ++c) {
    double time = -1.0;
    const std::vector<double> values = vtkComponent(last, c, time);
    EXPECT_NEAR(time, 0.07, 1e-12);
    ASSERT_EQ(values.size(), 28u);
    for (std::size_t n = 0; n < values.size(); ++n) {
      const double u = mechanics.displacementValue(static_cast<int>(n), c);
      largest = std::max(largest, std::abs(u));
      EXPECT_NEAR(values[n], u, 1e-6 * std::abs(u) + 1e-300) << "node " << n << ", component " << c;
    }
  }
  // The drawdown moved the elements.
  EXPECT_GT(largest, 1e-6);
  if (const char* external = std::getenv("KOVA_VTK_CHECK_DIR")) {
    const std::filesystem::path dir(external);
    std::filesystem::create_directories(dir / "vtk_output");
    std::filesystem::copy_file(last, dir / "vtk_output" / "disp.000000003.vtk",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream expected(dir / "expected.txt");
    char line[160];
    expected << "time 0.07\ntypes 12 13 10 24\nvolume 9.375\n";
    for (int n = 0; n < mechanics.nodeCount(); ++n) {
      std::snprintf(line, sizeof line, "disp %.17g %.17g %.17g\n", mechanics.displacementValue(n, 0),
                    mechanics.displacementValue(n, 1), mechanics.displacementValue(n, 2));
      expected << line;
    }
  }
}

// The displacement files follow the run's output: ASCII output writes them
// (outputs 0 to 2), OUTPUT NO writes none, not even the equilibrium's.
TEST_F(CoupledMechanicsRunTest, DisplacementFilesFollowTheOutputFormat) {
  for (const char* format : {"ASCII", "NO"}) {
    SCOPED_TRACE(format);
    const std::string prefix = std::string("VTK_") + format;
    std::string log;
    test::DeckRunTest::TearDown();
    test::DeckRunTest::SetUp();
    simulator = test::prepareDeck(
        smallCoupledDeck(std::string("GMFACE_TRACTION_N\n1 2e6\n2 1e6 /\nLINEAR\nSUPERLU /\n/\nOUTPUT\n") + format +
                         " TIME " + prefix + " /\nTUNING\n0.01 1 /\nTSTEP\n0.01 0.02 /\nEND\n"),
        log);
    ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
    const bool written = std::string(format) == "ASCII";
    for (const char* name : {"disp.000000000.vtk", "disp.000000001.vtk", "disp.000000002.vtk"})
      EXPECT_EQ(std::filesystem::exists(prefix + "vtk_output/" + name), written) << name;
    EXPECT_EQ(std::filesystem::exists(prefix + "vtk_output"), written);
  }
}

// Only the flow-geomechanics codes (GMRES_GEO_...) split the displacements
// off as their own block; the other block (Krylov) solvers are refused at
// set-up, naming the codes that take them.
TEST_F(CoupledMechanicsRunTest, BlockSolversOtherThanTheGeomechanicsCodesRefuseTheDisplacements) {
  for (const char* solver : {"GMRES_CPR0 /", "GMRES_BILU1 /"}) {
    SCOPED_TRACE(solver);
    std::string deck = smallCoupledDeck();
    const std::size_t at = deck.find("LINEAR\nSUPERLU /");
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, 16, std::string("LINEAR\n") + solver);
    std::string log;
    KOVA_EXPECT_EXIT(
        {
          simulator = test::prepareDeck(deck, log);
          simulator->run();
        },
        255, "other than GMRES_GEO_... do not take the displacement unknowns of WITHGEOMECHANICS");
  }
}

// A flow-geomechanics code on a flow system without displacement unknowns (a
// run without mechanics, or mechanics as its own SEQ block) is refused when
// the system is built, before the first step, not at the first solve.
TEST_F(CoupledMechanicsRunTest, GeomechanicsCodesWithoutCoupledDisplacementsAreRefusedAtSetUp) {
  std::string coupled = smallCoupledDeck();
  const std::size_t linear = coupled.find("LINEAR\nSUPERLU /");
  ASSERT_NE(linear, std::string::npos);
  coupled.replace(linear, 16, "LINEAR\nGMRES_GEO_CPR0_AMG /");
  const std::size_t withMechanics = coupled.find("WITHGEOMECHANICS\n");
  ASSERT_NE(withMechanics, std::string::npos);
  // Without mechanics: the flow keywords only.
  std::string flowOnly = coupled.substr(0, coupled.find("GMDIMS"));
  flowOnly.erase(withMechanics, 17);
  flowOnly += "LINEAR\nGMRES_GEO_CPR0_AMG /\n/\nTSTEP\n0.01 /\nEND\n";
  ASSERT_EQ(flowOnly.find("GM"), flowOnly.find("GMRES_GEO"));
  std::string sequential = coupled;
  sequential.replace(withMechanics, 17, "SEQ\nFLOW_TRANSPORT GEOMECHANICS /\n");
  for (const std::string& deck : {flowOnly, sequential}) {
    SCOPED_TRACE(deck.substr(0, 80));
    std::string log;
    KOVA_EXPECT_EXIT(
        {
          simulator = test::prepareDeck(deck, log);
          simulator->run();
        },
        255,
                     "GMRES_GEO_\\.\\.\\.\\) need the displacement unknowns of WITHGEOMECHANICS among the flow's unknowns");
  }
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

// The record times of a sequential run's result file and its
// GEOMECHANICS_STATE records (one per time).
std::vector<WellState> readSequentialRecords(const std::string& fileName, std::vector<double>& times) {
  std::vector<WellState> records;
  Hid file = openFile(fileName, false);
  EXPECT_TRUE(file.valid()) << fileName;
  if (!file) return records;
  EXPECT_TRUE(readAllDoubles(file.get(), "RESTART/TIMES", H5T_NATIVE_DOUBLE, times));
  EXPECT_EQ(datasetLength(file.get(), "GEOMECHANICS/GEOMECHANICS_STATE"), static_cast<int>(times.size()));
  for (std::size_t k = 0; k < times.size(); ++k) {
    WellStateFileRecord record;
    EXPECT_TRUE(readWellStateRecord(file.get(), "GEOMECHANICS/GEOMECHANICS_STATE", k, record)) << k;
    records.push_back(std::move(record.state));
  }
  return records;
}

// A sequential 10-cell column (the Terzaghi deck) loaded from 0.001 day on
// for steps of 0.001, 0.002, 0.004 and 0.008 day, with the given output
// format and prefix and, when given, a RESTART keyword (WITHGEOMECHANICS
// in place of the sequential scheme on request).
struct SequentialColumnRun {
  std::vector<ColumnRecordingBlock::State> states;
  GeomechanicsBlock* geomechanics = nullptr;
  std::string log;
};

class SequentialColumnOutputTest : public CoupledMechanicsRunTest {
 protected:
  int runSequentialColumn(const std::string& format, const std::string& prefix, const std::string& restart,
                          SequentialColumnRun& run, bool sequential = true) {
    return prepareSequentialColumn(format, prefix, restart, run, sequential) ? test::runCaptured(*simulator, run.log)
                                                                             : -1;
  }
  // The column's simulator, ready to run.
  bool prepareSequentialColumn(const std::string& format, const std::string& prefix, const std::string& restart,
                               SequentialColumnRun& run, bool sequential) {
    Column column;
    column.cells = 10;
    column.height = 10.0;
    column.sequential = sequential;
    std::string deck = column.deck({1e-3, 2e-3, 4e-3, 8e-3});
    const std::string ascii = "OUTPUT\nASCII REPORT TERZAGHI /\n";
    const std::size_t at = deck.find(ascii);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return false;
    deck.replace(at, ascii.size(), "OUTPUT\n" + format + " TIME " + prefix + " /\n" + restart);
    test::DeckRunTest::TearDown();
    test::DeckRunTest::SetUp();
    simulator = test::prepareDeck(deck, run.log, [&run](int kind) -> std::unique_ptr<SimulationBlock> {
      if (kind == SimulationBlock::GEOMECHANICS_BLOCK) {
        auto block = std::make_unique<GeomechanicsBlock>(test::processRunObjects());
        run.geomechanics = block.get();
        return block;
      }
      return std::make_unique<ColumnRecordingBlock>(run.states);
    });
    return true;
  }
};

// The GEOMECHANICS block's outputs: with HDF5 output a GEOMECHANICS_STATE
// record at every output, holding the displacements the flow block saw at
// that time, and a displacement file of every output holding the record's
// displacements and its time; OUTPUT NO writes neither files nor folder.
TEST_F(SequentialColumnOutputTest, WritesTheMechanicsStateOfEveryOutput) {
  for (const char* format : {"HDF5", "NO"}) {
    SCOPED_TRACE(format);
    const std::string prefix = std::string("SEQGEO_") + format;
    SequentialColumnRun run;
    ASSERT_EQ(runSequentialColumn(format, prefix, "", run), 1) << run.log;
    GeomechanicsBlock* geomechanics = run.geomechanics;
    const std::vector<ColumnRecordingBlock::State>& states = run.states;
    ASSERT_NE(geomechanics, nullptr);
    const MechanicsEquations& mechanics = geomechanics->mechanics();
    ASSERT_EQ(mechanics.nodeCount(), 44);
    if (std::string(format) == "NO") {
      EXPECT_FALSE(std::filesystem::exists(prefix + "vtk_output"));
      continue;
    }
    // Outputs at rest (0, 0.001) and after each loaded step.
    const std::vector<double> times{0.0, 0.001, 0.002, 0.004, 0.008, 0.016};
    std::vector<double> fileTimes;
    const std::vector<WellState> records = readSequentialRecords(prefix + ".vars.h5", fileTimes);
    ASSERT_EQ(fileTimes.size(), times.size());
    for (std::size_t k = 0; k < times.size(); ++k) ASSERT_NEAR(fileTimes[k], times[k], 1e-12) << k;
    // 44 nodes: 132 displacements and 10 cells of 8 Gauss points x 9
    // plastic strains; the reference strains of the 10 cells.
    for (std::size_t k = 1; k < records.size(); ++k) {
      SCOPED_TRACE("record " + std::to_string(k));
      ASSERT_EQ(records[k].vDoubleData.size(), 132u + 10u * 8u * 9u);
      EXPECT_EQ(records[k].vPressures.size(), 10u);
      // The top's settlement the flow block saw at the record's time.
      const auto state = std::find_if(states.begin(), states.end(),
                                      [&](const auto& s) { return std::abs(s.time - times[k]) < 1e-9; });
      ASSERT_NE(state, states.end());
      EXPECT_EQ(records[k].vDoubleData[2], state->topDisplacement);
      // The file of the output holds the record's displacements and time.
      char name[64];
      std::snprintf(name, sizeof name, "%svtk_output/disp.%09zu.vtk", prefix.c_str(), k);
      for (int c = 0; c < 3; ++c) {
        double time = -1.0;
        const std::vector<double> values = vtkComponent(name, c, time);
        EXPECT_NEAR(time, times[k], 1e-6 * times[k]);
        ASSERT_EQ(values.size(), 44u);
        for (std::size_t j = 0; j < values.size(); ++j) {
          const double u = records[k].vDoubleData[3 * j + static_cast<std::size_t>(c)];
          EXPECT_NEAR(values[j], u, 1e-6 * std::abs(u) + 1e-300) << "node " << j << ", component " << c;
        }
      }
    }
    // The load settles the top, and the last record is the block's final
    // state.
    EXPECT_GT(records.back().vDoubleData[2] - records[1].vDoubleData[2], 1e-4);
    for (int node = 0; node < mechanics.nodeCount(); ++node)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(records.back().vDoubleData[3 * static_cast<std::size_t>(node) + static_cast<std::size_t>(c)],
                  mechanics.displacementValue(node, c));
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "vtk_output/disp.000000000.vtk"));
  }
}

// An elastic sequential run restarted from a record of either input region
// (at rest, then loaded) continues the uninterrupted run bit for bit: every
// record (displacements, plastic state, reference strains and the flow
// cells' view of the mechanics) and the flow block's pressures of every
// state are the same. The flow cells' porosity at the end of a step comes
// from the mechanics solve before the converged one; the record keeps those
// values (without them the restart differs by about 6e-10 m and 2.5e-6
// bar).
TEST_F(SequentialColumnOutputTest, ARestartedElasticRunContinuesBitForBit) {
  SequentialColumnRun full;
  ASSERT_EQ(runSequentialColumn("HDF5", "SEQ_FULL", "", full), 1) << full.log;
  std::vector<double> fullTimes;
  const std::vector<WellState> fullRecords = readSequentialRecords("SEQ_FULL.vars.h5", fullTimes);
  ASSERT_EQ(fullTimes.size(), 6u);
  ASSERT_EQ(fullRecords.size(), 6u);
  // 5 values of the flow cells' view per cell.
  for (std::size_t k = 1; k < fullRecords.size(); ++k) ASSERT_EQ(fullRecords[k].vTemperatures.size(), 50u) << k;
  struct Case {
    const char* time;
    std::size_t index;
  };
  for (const Case c : {Case{"0.001", 1}, Case{"0.004", 3}}) {
    SCOPED_TRACE(std::string("restart at t = ") + c.time);
    const std::string prefix = "SEQ_AT_" + std::to_string(c.index);
    SequentialColumnRun restarted;
    ASSERT_EQ(runSequentialColumn("HDF5", prefix, std::string("RESTART\nSEQ_FULL.vars.h5 ") + c.time + " /\n",
                                  restarted),
              1)
        << restarted.log;
    EXPECT_NE(restarted.log.find("Restart from t_n = "), std::string::npos);
    std::vector<double> times;
    const std::vector<WellState> records = readSequentialRecords(prefix + ".vars.h5", times);
    ASSERT_EQ(times, fullTimes);
    ASSERT_EQ(records.size(), fullRecords.size());
    for (std::size_t k = 1; k < records.size(); ++k) {
      SCOPED_TRACE("record " + std::to_string(k));
      EXPECT_EQ(records[k].vDoubleData, fullRecords[k].vDoubleData);
      EXPECT_EQ(records[k].vZ, fullRecords[k].vZ);
      EXPECT_EQ(records[k].vPressures, fullRecords[k].vPressures);
      EXPECT_EQ(records[k].vTemperatures, fullRecords[k].vTemperatures);
      if (k <= c.index) continue;
      const auto at = [&](const std::vector<ColumnRecordingBlock::State>& states) {
        return std::find_if(states.begin(), states.end(),
                            [&](const auto& s) { return std::abs(s.time - times[k]) < 1e-9; });
      };
      const auto a = at(restarted.states), b = at(full.states);
      ASSERT_TRUE(a != restarted.states.end() && b != full.states.end());
      EXPECT_EQ(a->pressure, b->pressure);
      EXPECT_EQ(a->topDisplacement, b->topDisplacement);
    }
    // The load moved the top after the restart.
    EXPECT_GT(records.back().vDoubleData[2] - records[1].vDoubleData[2], 1e-4);
  }
}

// A restart from a file without the block's record (a coupled run's, whose
// mechanics state is the flow block's GEO_STATES) ends the run, naming the
// file and the record.
TEST_F(SequentialColumnOutputTest, ARestartWithoutTheMechanicsRecordEndsTheRun) {
  SequentialColumnRun coupled;
  ASSERT_EQ(runSequentialColumn("HDF5", "SEQ_COUPLED", "", coupled, false), 1) << coupled.log;
  KOVA_EXPECT_EXIT(
      {
        SequentialColumnRun restarted;
        if (prepareSequentialColumn("HDF5", "SEQ_FROM_COUPLED", "RESTART\nSEQ_COUPLED.vars.h5 0.004 /\n", restarted,
                                    true))
          simulator->run();
      },
      1, "Cannot restart block GEOMECHANICS from SEQ_COUPLED.vars.h5: its geomechanics state record 3 "
         "\\(GEOMECHANICS_STATE\\) cannot be read");
}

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

// The coupled rows in the block system of a flow-geomechanics code: after a
// run of the small deck (unequal cells, anisotropic permeability, Biot 0.8
// with its own flow coefficient, permeability following porosity), one more
// linearization off equilibrium is assembled into the run's block system;
// its product with a vector of distinct entries equals the product of the
// AD rows' Jacobian, every row (flow rows on displacements, mechanics rows
// on pressures and saturations, mechanics rows among themselves).
TEST_F(CoupledMechanicsRunTest, BlockSystemOfAGeomechanicsCodeHoldsTheCoupledJacobian) {
  ProbeBlock* probe = nullptr;
  std::string deck = smallCoupledDeck();
  const std::size_t at = deck.find("LINEAR\nSUPERLU /");
  ASSERT_NE(at, std::string::npos);
  deck.replace(at, 16, "LINEAR\nGMRES_GEO_BILU0_SLU 1e-10 100 100 /");
  std::string log;
  simulator = test::prepareDeck(deck, log, [&probe](int) {
    auto block = std::make_unique<ProbeBlock>();
    probe = block.get();
    return block;
  });
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  ASSERT_NE(probe, nullptr);
  auto* system = dynamic_cast<BlockLinearSystem*>(probe->newton().linearSystem());
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->preconditionerKind(), 9);
  MechanicsEquations& mechanics = *probe->mechanics();
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  tanglo::ADLevel& cells = probe->unknowns.levels[0];
  const int cellCount = 4, dofs = 3 * mechanics.nodeCount();
  ASSERT_EQ(mechanics.nodeCount(), 18);
  // Off equilibrium: distinct pressures and displacement offsets.
  const std::size_t stride = cells.unknownsPerCell();
  for (int c = 0; c < cellCount; ++c)
    cells.values[static_cast<std::size_t>(c) * stride + l.PRES].setValue(100.0 + 3.0 * c + 0.7 * c * c);
  const std::size_t firstRow = static_cast<std::size_t>(mechanics.firstRow());
  std::vector<double> update(firstRow + static_cast<std::size_t>(dofs), 0.0);
  for (int k = 0; k < dofs; ++k) update[firstRow + static_cast<std::size_t>(k)] = -1e-4 * ((k * 7) % 11);
  ASSERT_EQ(mechanics.newtonUpdate(update), 0);
  probe->refresh();
  const tanglo::ADVector& rows = probe->linearize(0.02);
  ASSERT_EQ(system->assemble(1, rows, nullptr), LinearSystem::kSuccess);
  BlockMatrixWrapper& A = *system->blockMatrix();
  // No wells, every cell's unknowns primary: the reduced numbering is the
  // row numbering, cells (unknown after unknown) then nodes.
  const int P = system->primaryPerCell();
  ASSERT_EQ(system->blockRowCount(FACILITIES), 0);
  ASSERT_EQ(A.nRows(), cellCount * P + dofs);
  ASSERT_EQ(static_cast<int>(firstRow), cellCount * P);
  std::vector<std::uint64_t> variableOfColumn;
  for (int c = 0; c < cellCount; ++c) {
    ASSERT_EQ(cells.record.count(static_cast<std::size_t>(cells.statuses[static_cast<std::size_t>(c)])),
              static_cast<std::uint64_t>(P));
    for (int m = 0; m < P; ++m) variableOfColumn.push_back(cells.firstVariable[static_cast<std::size_t>(c)] + m);
  }
  for (int k = 0; k < dofs; ++k) variableOfColumn.push_back(mechanics.firstVariable() + static_cast<std::uint64_t>(k));
  const int n = A.nRows();
  MV_Vector_double x(n), y(n);
  for (int i = 0; i < n; ++i) {
    x[i] = 1.0 + 0.37 * ((i * 13) % 17) - 0.05 * i;
    y[i] = 0.0;
  }
  A.multiplyAdd(x, y);
  double largest = 0.0;
  int crossFlow = 0, crossMechanics = 0;
  for (int r = 0; r < n; ++r) {
    double expected = 0.0, scale = 0.0;
    for (int j = 0; j < n; ++j) {
      const double d = rows[static_cast<std::size_t>(r)].derivative(variableOfColumn[static_cast<std::size_t>(j)]);
      expected += d * x[j];
      scale += std::abs(d * x[j]);
      if (d != 0.0 && r < cellCount * P && j >= cellCount * P) ++crossFlow;
      if (d != 0.0 && r >= cellCount * P && j < cellCount * P) ++crossMechanics;
    }
    largest = std::max(largest, std::abs(y[r] - expected) / std::max(scale, 1e-300));
    EXPECT_NEAR(y[r], expected, 1e-12 * std::max(scale, 1.0)) << "row " << r;
  }
  EXPECT_GT(crossFlow, 0);
  EXPECT_GT(crossMechanics, 0);
  std::cout << "Block product against the AD Jacobian: largest relative difference " << std::scientific << largest
            << std::defaultfloat << ", " << crossFlow
            << " flow-on-displacement and " << crossMechanics << " mechanics-on-flow derivatives\n";
}

// Terzaghi's column solved with GMRES and the flow-geomechanics
// preconditioner (flow: CPR with AMG or block ILU; mechanics: the multigrid
// or the direct solve) gives the direct solver's states: every accepted
// state's pressures and settlement within the Newton tolerance's reach, on
// the same steps; mass balance holds on every step (the deck run's check).
class GeomechanicsKrylovColumnTest : public CoupledMechanicsRunTest,
                                     public ::testing::WithParamInterface<const char*> {};

TEST_P(GeomechanicsKrylovColumnTest, GivesTheDirectSolversStates) {
  const std::vector<double> T = {0.05, 0.2, 0.5};
  struct Run {
    std::vector<ColumnRecordingBlock::State> states;
    double seconds = 0.0;
    std::string log;
    int steps = 0, newton = 0, linear = 0;
  };
  const auto run = [&](const std::string& linear, Run& out) {
    Column column;
    column.biot = 0.8;
    column.cells = 20;  // against the direct run: 20 cells are enough
    column.linear = linear;
    const std::vector<double> steps = loadedSteps(column, T);
    simulator = test::prepareDeck(column.deck(steps), out.log, [&out](int) {
      return std::make_unique<ColumnRecordingBlock>(out.states);
    });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(test::runCaptured(*simulator, out.log), 1) << out.log;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.steps = simulator->statistics().stepsPerformed;
    out.newton = simulator->statistics().totalNewtonIterations;
    out.linear = simulator->statistics().totalLinearIterations;
    simulator.reset();
    reset();
  };
  Run direct, krylov;
  run("SUPERLU /", direct);
  run(std::string(GetParam()) + " 1e-8 100 100 /", krylov);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(krylov.states.size(), direct.states.size());
  const Column column;
  const double p0 = column.undrainedPressure();
  double worstPressure = 0.0, worstSettlement = 0.0;
  for (std::size_t s = 0; s < direct.states.size(); ++s) {
    const ColumnRecordingBlock::State& a = direct.states[s];
    const ColumnRecordingBlock::State& b = krylov.states[s];
    ASSERT_NEAR(a.time, b.time, 1e-9) << "state " << s;
    ASSERT_EQ(a.pressure.size(), b.pressure.size());
    for (std::size_t c = 0; c < a.pressure.size(); ++c)
      worstPressure = std::max(worstPressure, std::abs(a.pressure[c] - b.pressure[c]) / p0);
    worstSettlement = std::max(worstSettlement, std::abs(a.topDisplacement - b.topDisplacement) /
                                                    (column.load * column.height / column.drainedModulus()));
  }
  EXPECT_LT(worstPressure, 1e-6);
  EXPECT_LT(worstSettlement, 1e-6);
  // The same steps and Newton iterations within a few; the Krylov run counts
  // its inner iterations (the direct one counts one per solve).
  EXPECT_EQ(krylov.steps, direct.steps);
  EXPECT_LE(std::abs(krylov.newton - direct.newton), direct.newton / 10);
  EXPECT_GT(krylov.linear, krylov.newton);
  std::cout << GetParam() << ": " << krylov.steps << " steps, " << krylov.newton << " Newton, " << krylov.linear
            << " linear iterations, " << krylov.seconds << " s; direct: " << direct.steps << " steps, " << direct.newton
            << " Newton, " << direct.seconds << " s; largest difference p " << worstPressure << " p0, settlement "
            << worstSettlement << " of qH/K_v\n";
}

INSTANTIATE_TEST_SUITE_P(Codes, GeomechanicsKrylovColumnTest,
                         ::testing::Values("GMRES_GEO_CPR0_AMG", "GMRES_GEO_BILU0_SLU", "GMRES_GEO_CPRS0_SAMG",
                                           "GMRES_GEO_BILU1_SAMG"));

// The small deck made Drucker-Prager: isotropic cells of unequal stiffness,
// cohesion, friction and hardening, Biot 0.8, flow Biot 0.9 and a plastic
// coefficient apart from both (so plastic strain moves the porosity), under
// top loads of 150 and 120 bar on a pore pressure of 100 bar: every cell is
// past yield in the initial equilibrium. A producer on the lower right
// cell; the second input region loads the top harder and lowers the
// producer's pressure, so that the cells keep yielding. A result file
// record at every step.
std::string plasticDeck(const std::string& prefix, const std::string& restart) {
  std::ostringstream s;
  s << smallDeckFlowAndMesh();
  s << "GMCELL_MODEL\n4*1 /\nGMCELL_REGION\n4*1 /\nGMCELL_YOUNG\n1e4 1.2e4 0.9e4 1.1e4 /\n"
       "GMCELL_POISSON\n0.25 0.2 0.3 0.22 /\nGMCELL_BIOT\n4*0.8 /\nGMCELL_BIOT_FLOW\n4*0.9 /\n"
       "GMCELL_PLASTIC_BETA\n0.5 0.6 0.4 0.55 /\nGMCELL_COHESION\n3e5 4e5 5e5 3.5e5 /\n"
       "GMCELL_FRICTION\n30 28 32 26 /\nGMCELL_ISO_HARD_MODULUS\n200 300 250 150 /\n"
       "GMCELL_PERM_PORO_POW_N\n4*3 /\nGMCELL_DENSITY\n2500 2400 2600 2300 /\nGMREF_PRESSURE\n4*100 /\n"
       "GMTUNING\n1 20 /\n";
  s << "LINEAR\nSUPERLU /\n/\nOUTPUT\nHDF5 TIME " << prefix << " /\n" << restart
    << "WELSPECS\nP G 2 1 1001 /\n/\nCOMPDAT\nP 2 1 2 2 OPEN * 50 0.2 /\n/\n"
       "WCONPROD\nP OPEN BHP * * * * * 85 /\n/\nGMFACE_TRACTION_N\n1 1.5e7\n2 1.2e7 /\n"
       "TUNING\n0.01 1 /\nTSTEP\n0.01 0.02 0.03 /\n"
       "GMFACE_TRACTION_N\n1 3e7\n2 2.6e7 /\nWCONPROD\nP OPEN BHP * * * * * 60 /\n/\n"
       "TSTEP\n0.04 0.05 /\nEND\n";
  return s.str();
}

// Records, for the initial state, the end of the geomechanical
// initialisation and every step, the largest yield value over the Gauss points (of the converged
// state) and the largest Gauss-point plastic strain.
class YieldProbeBlock : public FlowTransportBlock {
 public:
  YieldProbeBlock() : FlowTransportBlock(test::processRunObjects()) {}
  void timeAdvanced(double t) override {
    FlowTransportBlock::timeAdvanced(t);
    MechanicsEquations& m = *mechanics();
    double yield = -std::numeric_limits<double>::infinity(), plastic = 0.0;
    for (int c = 0; c < m.cellCount(); ++c) {
      const std::vector<double>& ep = m.gaussPointPlasticStrain(c);
      for (double e : ep) plastic = std::max(plastic, std::abs(e));
      for (int j = 0; 9 * static_cast<std::size_t>(j) < ep.size(); ++j) yield = std::max(yield, m.gaussPointYield(c, j));
    }
    largestYield.push_back(yield);
    largestPlasticStrain.push_back(plastic);
    poreVolumes.emplace_back();
    for (std::int32_t c = 0; c < reservoir().numItems(); ++c)
      poreVolumes.back().push_back(reservoir().row(c)[static_cast<std::size_t>(CellPropertyLayout::instance().PV)].value());
  }
  std::vector<double> largestYield, largestPlasticStrain;
  std::vector<std::vector<double>> poreVolumes;
};

// A deck past yield at t = 0: the initial equilibrium returns every Gauss
// point to the yield surface (an elastic one would leave them outside, and
// the first coupled step would move pore volume by plastic flow alone,
// breaking that step's balance), the porosity of that state is the deck's,
// and every step closes its mass balance (the run's observer). No point is
// outside the surface after the initialisation or any step.
TEST_F(CoupledMechanicsRunTest, APlasticDeckPastYieldAtTheStartBalancesEveryStep) {
  YieldProbeBlock* probe = nullptr;
  std::string log;
  simulator = test::prepareDeck(plasticDeck("PLASTIC_START", ""), log, [&probe](int) {
    auto block = std::make_unique<YieldProbeBlock>();
    probe = block.get();
    return block;
  });
  // The pore volumes of the initial state, before the equilibrium.
  std::vector<double> initialPoreVolume;
  simulator->setStepObserver([&, balance = test::MassBalanceCheck{}](const Simulator& s, bool initial) mutable {
    balance(s, initial);
    if (!initial) return;
    const CellPropertyLayout& l = s.layout();
    for (std::int32_t c = 0; c < probe->reservoir().numItems(); ++c)
      initialPoreVolume.push_back(probe->reservoir().row(c)[static_cast<std::size_t>(l.PV)].value());
  });
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  ASSERT_NE(probe, nullptr);
  const MechanicsEquations& m = *probe->mechanics();
  // The initial state, the initialisation and the 5 steps.
  ASSERT_EQ(probe->largestYield.size(), 7u);
  // Past yield at the start: the equilibrium carries plastic strain, in every
  // cell's centre as well.
  EXPECT_EQ(probe->largestPlasticStrain[0], 0.0);
  EXPECT_GT(probe->largestPlasticStrain[1], 1e-4);
  ASSERT_EQ(m.referenceVolumetricPlasticStrains().size(), 4u);
  for (double e : m.referenceVolumetricPlasticStrains()) EXPECT_NE(e, 0.0);
  for (std::size_t k = 1; k < probe->largestYield.size(); ++k)
    EXPECT_LE(probe->largestYield[k], 1e-8) << (k == 1 ? "after the initialisation" : "after step " + std::to_string(k - 1));
  // The cells yield further under the second region's loads.
  EXPECT_GT(probe->largestPlasticStrain.back(), probe->largestPlasticStrain[1] * (1.0 + 1e-3));
  // The equilibrium's pore volumes are the initial state's: the deck's
  // porosity belongs to that state, plastic strain included.
  ASSERT_EQ(initialPoreVolume.size(), 4u);
  for (std::size_t c = 0; c < 4; ++c)
    EXPECT_NEAR(probe->poreVolumes[1][c], initialPoreVolume[c], 1e-8 * initialPoreVolume[c]) << "cell " << c;
}

// The plastic deck in the sequential scheme (SEQ FLOW_TRANSPORT
// GEOMECHANICS, iterations to 1e-6 bar and 1e-9 m) in place of
// WITHGEOMECHANICS.
std::string sequentialDeck(std::string deck) {
  const std::string coupled = "WITHGEOMECHANICS\n";
  const std::size_t at = deck.find(coupled);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos)
    deck.replace(at, coupled.size(), "SEQ\nFLOW_TRANSPORT GEOMECHANICS /\nSEQCONV\n40 1e-6 1e-9 /\n");
  return deck;
}

// The same deck past yield in the sequential scheme: the GEOMECHANICS
// block's initial equilibrium returns its points to the yield surface, every
// step closes its mass balance (the run's observer, on the flow block), and
// no Gauss point ends outside the surface.
TEST_F(CoupledMechanicsRunTest, ASequentialPlasticDeckPastYieldAtTheStartBalancesEveryStep) {
  const std::string deck = sequentialDeck(plasticDeck("PLASTIC_SEQ_START", ""));
  GeomechanicsBlock* geomechanics = nullptr;
  std::string log;
  simulator = test::prepareDeck(deck, log, [&geomechanics](int kind) -> std::unique_ptr<SimulationBlock> {
    if (kind == SimulationBlock::GEOMECHANICS_BLOCK) {
      auto block = std::make_unique<GeomechanicsBlock>(test::processRunObjects());
      geomechanics = block.get();
      return block;
    }
    return std::make_unique<FlowTransportBlock>(test::processRunObjects());
  });
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  ASSERT_NE(geomechanics, nullptr);
  MechanicsEquations& m = geomechanics->mechanics();
  ASSERT_EQ(m.referenceVolumetricPlasticStrains().size(), 4u);
  for (double e : m.referenceVolumetricPlasticStrains()) EXPECT_NE(e, 0.0);
  for (int c = 0; c < m.cellCount(); ++c)
    for (int j = 0; j < 8; ++j) EXPECT_LE(m.gaussPointYield(c, j), 1e-8) << "cell " << c << ", point " << j;
}

// A plastic run restarted from a record of either input region continues
// the uninterrupted run bit for bit, with the mechanics in the flow's Newton
// system and in a block of its own: every later record (cell states,
// displacements and Gauss-point plastic strains, hardening and cell-centre
// plastic state, the reference strains and plastic strains of the initial
// equilibrium, the producer's rates) is the same.
TEST_F(CoupledMechanicsRunTest, ARestartedPlasticRunContinuesBitForBit) {
  for (const bool sequential : {false, true}) {
    SCOPED_TRACE(sequential ? "sequential" : "coupled");
    std::string log;
    const auto run = [&](const std::string& prefix, const std::string& restart) {
      test::DeckRunTest::TearDown();
      test::DeckRunTest::SetUp();
      const std::string deck = plasticDeck(prefix, restart);
      simulator = test::prepareDeck(sequential ? sequentialDeck(deck) : deck, log,
                                    [](int kind) -> std::unique_ptr<SimulationBlock> {
                                      if (kind == SimulationBlock::GEOMECHANICS_BLOCK)
                                        return std::make_unique<GeomechanicsBlock>(test::processRunObjects());
                                      return std::make_unique<FlowTransportBlock>(test::processRunObjects());
                                    });
      return test::runCaptured(*simulator, log);
    };
    const std::string records = sequential ? "GEOMECHANICS/GEOMECHANICS_STATE" : "FLOW_TRANSPORT/GEO_STATES";
    const std::string name = sequential ? "PLASTIC_SEQ" : "PLASTIC";
    ASSERT_EQ(run(name + "_FULL", ""), 1) << log;
    const CoupledResults full = readCoupledResults(name + "_FULL.vars.h5", records);
    const std::vector<double> times{0.0, 0.01, 0.03, 0.06, 0.1, 0.15};
    ASSERT_EQ(full.times.size(), times.size());
    // 4 cells x 8 Gauss points: a hardening value each, then per cell 9
    // centre plastic strains and the centre hardening; the reference strains
    // and plastic strains of the 4 cells.
    for (std::size_t k = 1; k < full.geo.size(); ++k) {
      ASSERT_EQ(full.geo[k].vZ.size(), 4u * 8u + 4u * 10u) << k;
      ASSERT_EQ(full.geo[k].vPressures.size(), 8u) << k;
    }
    // The second region's loads make the cells yield again: in both of its
    // steps Gauss points harden (the fifth point of the first cell in the
    // first, the first point of the fourth cell in both) and the plastic
    // strains move.
    for (std::size_t k : {4u, 5u}) {
      EXPECT_GT(full.geo[k].vZ[24], full.geo[k - 1].vZ[24]) << k;
      EXPECT_NE(full.geo[k].vDoubleData[54 + 3 * 8 * 9], full.geo[k - 1].vDoubleData[54 + 3 * 8 * 9]) << k;
    }
    EXPECT_GT(full.geo[4].vZ[4], full.geo[3].vZ[4]);
    struct Case {
      double time;
      std::size_t index;
    };
    // From the end of the first region (the region change replayed) and
    // from inside the second, each before a step that yields.
    for (const Case c : {Case{0.06, 3}, Case{0.1, 4}}) {
      SCOPED_TRACE("restart at t = " + std::to_string(c.time));
      const std::string prefix = name + "_AT_" + std::to_string(c.index);
      ASSERT_EQ(run(prefix, "RESTART\n" + name + "_FULL.vars.h5 " + std::to_string(c.time) + " /\n"), 1) << log;
      const CoupledResults restarted = readCoupledResults(prefix + ".vars.h5", records);
      expectSameRecords(restarted, full);
    }
  }
}

}  // namespace
}  // namespace kova
