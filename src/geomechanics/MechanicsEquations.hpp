#pragma once
// Coupled mechanics equation block: built from the simulation data and the
// geomechanics model, refreshed when the model takes a new input region.
namespace kova {

class GeomechanicalData;

class MechanicsEquations {
 public:
  // Takes its sizes from the geomechanics model (none: zero sizes).
  explicit MechanicsEquations(const GeomechanicalData* model);
  virtual ~MechanicsEquations();
  MechanicsEquations(const MechanicsEquations&) = delete;
  MechanicsEquations& operator=(const MechanicsEquations&) = delete;

  // Re-reads the model's sizes and refreshes the fracture contact.
  virtual void refreshFromModel(const GeomechanicalData* model);

  int nodeCount() const { return m_nodeCount; }
  int cellCount() const { return m_cellCount; }

 private:
  int m_nodeCount = 0;
  int m_cellCount = 0;
};

}  // namespace kova
