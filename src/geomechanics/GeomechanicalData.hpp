#pragma once
// Finite-element geomechanics model built from the simulation data's grid and
// geomechanics input. This holds the input arrays the model was built from and
// its sizes; the element data come with the mechanics model itself.
#include "input/GeomechanicsInput.hpp"

namespace kova {

class GeomechanicalData {
 public:
  // Builds the model from the simulation's geomechanics input.
  explicit GeomechanicalData(const GeomechanicsInput& input);
  ~GeomechanicalData();
  GeomechanicalData(const GeomechanicalData&) = delete;
  GeomechanicalData& operator=(const GeomechanicalData&) = delete;

  // Takes every array that is not empty in the new region's block, rebuilds
  // the data-kind table and re-reads the boundary conditions.
  void updateForInputRegion(const GeomechanicsInput& regionInput);

  int nodeCount() const { return m_input.nodeCount(); }
  int cellCount() const { return m_input.cellCount(); }
  const GeomechanicsInput& input() const { return m_input; }

 private:
  void bindKinds_();
  GeomechanicsInput m_input;
};

}  // namespace kova
