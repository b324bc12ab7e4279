#pragma once
// A mechanics block on a tiny mesh for tests: the model built from a
// TinyMesh (or any geomechanics input), the block bound to its own seeded
// displacement unknowns (variable k = unknown k), and helpers to set the
// displacements and to make the cells Drucker-Prager plastic.
#include <cmath>
#include <memory>
#include <vector>

#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "support/TinyMeshes.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova::test {

struct MechanicsTestBlock {
  std::unique_ptr<GeomechanicalData> model;
  std::unique_ptr<MechanicsEquations> mech;

  MechanicsTestBlock(const GeomechanicsInput& input, int flowCells)
      : model(std::make_unique<GeomechanicalData>(input, flowCells)) {}
  explicit MechanicsTestBlock(const TinyMesh& mesh) : MechanicsTestBlock(mesh.input(), mesh.flowCellCount()) {}

  // Builds the block once the model's records are final.
  void build() {
    mech = std::make_unique<MechanicsEquations>(model.get());
    mech->seedOwnDisplacements(0);
  }
  std::size_t unknowns() const { return 3 * static_cast<std::size_t>(model->nodeCount); }
  // Drucker-Prager cells (friction 25 degrees, cohesion c bar, hardening
  // modulus 40 bar) of a model whose initial equilibrium is done.
  void makePlastic(double cohesion) {
    model->coupled = true;
    for (GMCell& c : model->cells) {
      c.model = 1;
      c.frictionAngle = 25.0;
      c.cohesion = cohesion;
      c.isoHardModulus = 40.0;
    }
  }
  // Displacements := values (through the Newton update, which re-evaluates
  // the cells).
  void setDisplacements(const std::vector<double>& values) {
    std::vector<double> correction(values.size());
    for (std::size_t k = 0; k < values.size(); ++k)
      correction[k] = mech->displacementValue(static_cast<int>(k / 3), static_cast<int>(k % 3)) - values[k];
    mech->newtonUpdate(correction);
  }
  // Distinct displacements: a compression along z of `squeeze` per unit
  // depth, plus a small different wobble in every slot.
  std::vector<double> distinctDisplacements(double squeeze) const {
    std::vector<double> u(unknowns());
    for (std::size_t k = 0; k < u.size(); ++k) {
      const std::size_t node = k / 3, axis = k % 3;
      u[k] = 1e-4 * std::sin(1.0 + 0.7 * static_cast<double>(k)) -
             (axis == 2 ? squeeze * model->nodeCoordinates[node][2] : 0.0);
    }
    return u;
  }
};

}  // namespace kova::test
