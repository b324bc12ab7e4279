#pragma once
// Coupled mechanics equation block: built from the simulation data and the
// geomechanics model, refreshed when the model takes a new input region.
namespace kova {

class MechanicsEquations {
 public:
  MechanicsEquations();
  virtual ~MechanicsEquations();
  MechanicsEquations(const MechanicsEquations&) = delete;
  MechanicsEquations& operator=(const MechanicsEquations&) = delete;

  // Re-reads the model's sizes and refreshes the fracture contact.
  virtual void refreshFromModel();

  int nodeCount() const { return m_nodeCount; }
  int cellCount() const { return m_cellCount; }

 private:
  int m_nodeCount = 0;
  int m_cellCount = 0;
};

}  // namespace kova
