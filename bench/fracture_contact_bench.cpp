// Cost of the fracture contact sweep against the mechanics residual of the
// same mesh: an n x n x n block of hexahedra cut through its middle by one
// fractured plane (n x n faces, 4 contact points each), the plus side
// pressed and pushed along the plane so that the points slide. Reported per
// call; the contact share of a Newton iteration's assembly is
// sweep / (sweep + residual). Items = contact points (sweep) or cells.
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
  std::unique_ptr<kova::FractureContact> contact;
  tanglo::ADVector u, pressure, forces;
  std::vector<double> magnitudes;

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
    u.assign(3 * static_cast<std::size_t>(model->nodeCount), ADScalar(0.0));
    for (std::size_t k = 0; k < u.size(); ++k) u[k].seed(k);
    mech->bindDisplacements(u.data());
    contact = std::make_unique<kova::FractureContact>(*model);
    std::vector<double> values(u.size(), 0.0);
    for (const kova::GMFracture& rec : model->fractures)
      for (int node : rec.nodesA) {
        values[3 * node] = 1e-3;       // pressed along x
        values[3 * node + 1] = 2e-2;   // pushed along y
      }
    for (std::size_t k = 0; k < u.size(); ++k) u[k].setValue(values[k]);
    contact->projectPoints(values);
    pressure.assign(static_cast<std::size_t>(contact->pointCount()), ADScalar(1.0));
    forces.assign(u.size(), ADScalar(0.0));
    magnitudes.assign(u.size(), 0.0);
  }
};

CutBlock& block(int n) {
  static std::unique_ptr<CutBlock> b;
  if (!b || b->mesh.nx != n) b = std::make_unique<CutBlock>(n);
  return *b;
}

void BM_ContactSweep(benchmark::State& state) {
  CutBlock& b = block(static_cast<int>(state.range(0)));
  const auto displacement = [&b](int node, int c) -> const ADScalar& { return b.u[3 * static_cast<std::size_t>(node) + static_cast<std::size_t>(c)]; };
  for (auto _ : state) {
    for (ADScalar& f : b.forces) f = 0.0;
    b.contact->updateStatuses(b.pressure, displacement, b.forces, b.magnitudes, 2);
    benchmark::DoNotOptimize(b.forces[0].value());
  }
  state.SetItemsProcessed(state.iterations() * b.contact->pointCount());
  state.counters["slip"] = b.contact->m_slipCount;
}

void BM_MechanicsResidual(benchmark::State& state) {
  CutBlock& b = block(static_cast<int>(state.range(0)));
  for (auto _ : state) b.mech->computeResidual();
  state.SetItemsProcessed(state.iterations() * b.model->cellCount);
}

}  // namespace

BENCHMARK(BM_ContactSweep)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MechanicsResidual)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
