#pragma once
// The blocks of a general (multisegment) well: a nested 2 × 2 diagonal block
// (nodes, connections and their couplings) in the facility wrapper, and per
// side one wrapper of two couplings: reservoir rows × [nodes | connections]
// (the perforations, and an empty block for the connections), and [nodes;
// connections] rows × reservoir columns (the perforations, and the
// connection-reservoir pairs when the well lists them, else empty).
#include "linear_solvers/StdWellMLSBHandler.hpp"

namespace kova {

class SysMatwrapper_GenWell;

class GenWellMLSBHandler : public FacilityBlockHandler {
 public:
  GenWellMLSBHandler(const WellBlockLayout& layout, BlockMatrixWrapper& matrix, BlockSystemWorkspace& workspace,
                     const tanglo::ADLevel* level0, const tanglo::ADLevel* level1);
  const double* reservoirFacilityBlock(int perforation) const override;
  const double* facilityReservoirBlock(int perforation) const override;
  const double* connectionNodeBlock(int pair) const override;
  SysMatwrapper_GenWell& diagonal() const { return *m_diagonal; }
  SysRFJwrapper& reservoirFacility() const { return *m_reservoirFacility; }
  SysFRJwrapper& facilityReservoir() const { return *m_facilityReservoir; }

 private:
  SysMatwrapper_GenWell* m_diagonal;
  SysRFJwrapper* m_reservoirFacility;
  SysFRJwrapper* m_facilityReservoir;
};

}  // namespace kova
