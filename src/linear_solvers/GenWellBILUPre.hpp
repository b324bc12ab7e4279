#pragma once
// Preconditioner of one general (multisegment) well block [N B; C F] (node
// block N, connection block F, couplings B node-connection and C
// connection-node). F is taken as its diagonal (one value per connection
// row), the connections are eliminated from the node block, N − B F⁻¹ C,
// within the node block's compact pattern, and that is factorized by block
// ILU(1).
// Apply: node part by the factors after removing B F⁻¹ r_C, connection part
// by F⁻¹ (r_C − C x_N).
#include <memory>
#include <vector>

#include "linear_solvers/BlockILUk.hpp"
#include "linear_solvers/LinearSolver.hpp"

namespace kova {

class SubCOOBlk;
class SysMatwrapper_GenWell;

class GenWellBILUPre : public LinearSolver {
 public:
  GenWellBILUPre();
  ~GenWellBILUPre() override;

  // A must be a general-well block whose node block has its compact layout.
  // 0, or 1 after a breakdown of the factorization.
  int setup(MatrixBlock& A) override;
  int setup(MatrixBlock& A, const SetupFlags& flags) override { return setup(A); }
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;

  const std::vector<double>& connectionInverse() const { return m_connectionInverse; }

 private:
  BlockILUk m_factor{1};
  std::unique_ptr<SubCOOBlk> m_coupling;  // B with each entry scaled by its connection's F⁻¹
  SysMatwrapper_GenWell* m_matrix = nullptr;
  std::vector<double> m_connectionInverse;
  int m_nodeRows = 0;
  int m_connectionRows = 0;
  MV_Vector_double m_nodeWork;
  MV_Vector_double m_connectionWork;
};

}  // namespace kova
