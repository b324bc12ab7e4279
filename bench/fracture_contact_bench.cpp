// Cost of the block's own fracture contact sweep (the one newtonUpdate runs)
// against the mechanics residual and the whole update of the same mesh: an
// n x n x n block of hexahedra cut through its middle by one fractured plane
// (n x n faces, 4 contact points each), the plus side pressed and pushed
// along the plane so that the points slide. Reported per call; the contact
// share of a Newton iteration's assembly is sweep / (sweep + residual).
// Items = contact points (sweep) or cells. The share of a whole Newton
// iteration with its linear solve: geomechanics_bench --fracture.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "common/Logger.hpp"
#include "geomechanics/FractureContact.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "support/TinyMeshes.hpp"
#include "tanglo/ADWorkspace.hpp"

using tanglo::ADScalar;

namespace {

struct CutBlock {
  kova::test::TinyMesh mesh;
  std::unique_ptr<kova::GeomechanicalData> model;
  std::unique_ptr<kova::MechanicsEquations> mech;
  kova::FractureContact* contact = nullptr;
  std::vector<double> push;  // the correction that presses and pushes the plus side (the update subtracts it)

  explicit CutBlock(int n) {
    tanglo::setupWorkspace();
    kova::Logger::instance().setConsoleVerbosity(-1);
    mesh.nx = mesh.ny = mesh.nz = n;
    mesh.fractureAt = n / 2;
    kova::GeomechanicsInput in = mesh.input();
    in.kind(44) = {10};
    in.kind(45) = {-1, 0, 2e5, 1e-4, 2e-4, 0, 1e7, 6.2e6, 0.5e-4, 1e-4};
    model = std::make_unique<kova::GeomechanicalData>(in, mesh.flowCellCount());
    mech = std::make_unique<kova::MechanicsEquations>(model.get());
    mech->seedOwnDisplacements(0);
    contact = mech->contact();
    push.assign(3 * static_cast<std::size_t>(model->nodeCount), 0.0);
    for (const kova::GMFracture& rec : model->fractures)
      for (int node : rec.nodesA) {
        push[3 * static_cast<std::size_t>(node)] = -1e-3;      // pressed along x
        push[3 * static_cast<std::size_t>(node) + 1] = -2e-2;  // pushed along y
      }
    for (ADScalar& p : mech->fracturePointPressure()) p = 1.0;
    mech->newtonUpdate(push, 1.0);
  }
};

CutBlock& block(int n) {
  static std::unique_ptr<CutBlock> b;
  if (!b || b->mesh.nx != n) b = std::make_unique<CutBlock>(n);
  return *b;
}

void BM_ContactSweep(benchmark::State& state) {
  CutBlock& b = block(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    b.mech->refreshContact();
    benchmark::DoNotOptimize(b.mech->contactForces()[0].value());
  }
  state.SetItemsProcessed(state.iterations() * b.contact->pointCount());
  state.counters["slip"] = b.contact->m_slipCount;
  state.counters["stick"] = b.contact->m_stickCount;
}

// A zero correction at multiplier 1: the cell evaluation, the pairing, the
// fracture pressures and the sweep, as after every Newton solve.
void BM_NewtonUpdate(benchmark::State& state) {
  CutBlock& b = block(static_cast<int>(state.range(0)));
  const std::vector<double> zero(b.push.size(), 0.0);
  for (auto _ : state) b.mech->newtonUpdate(zero, 1.0);
  state.SetItemsProcessed(state.iterations() * b.model->cellCount);
}

void BM_MechanicsResidual(benchmark::State& state) {
  CutBlock& b = block(static_cast<int>(state.range(0)));
  for (auto _ : state) b.mech->computeResidual();
  state.SetItemsProcessed(state.iterations() * b.model->cellCount);
}

}  // namespace

BENCHMARK(BM_ContactSweep)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MechanicsResidual)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewtonUpdate)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
