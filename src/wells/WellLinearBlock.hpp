#pragma once
// A well's blocks of the linear system, kept apart from its equations: the
// handler of its coupling blocks in the block Jacobian (none until a block
// system builds them), the compact Jacobian record the solvers that work on
// wells one at a time read, and the global column of the BHP unknown. The
// facilities own one per well, index-aligned with their well list.
#include <cstdint>
#include <memory>

#include "wells/MLSBHandler.hpp"
#include "wells/WellJacobianRecord.hpp"

namespace kova {

class Well;

class WellLinearBlock {
 public:
  // Copies the well's Jacobian blocks into the record. A standard well: one
  // row, marker 1, diagonal 1 (sized once); then the two perforation
  // couplings and the node's diagonal value as the block Jacobian holds them
  // (nothing more without a handler). The record of another well model is
  // left as it is.
  void fillJacobianRecord(const Well& well);
  // Global column of the well's BHP unknown (the last seeded column of its
  // gradient; cached after the first call).
  std::int32_t bhpColumn(const Well& well);
  // Forgets the cached column (the well was set up at other items).
  void resetBhpColumn() { m_bhpColumn = -1000; }

  std::shared_ptr<MLSBHandler> handler;  // coupling blocks in the block Jacobian; none until built
  WellJacobianRecord jacobianRecord;     // filled by fillJacobianRecord

 private:
  std::int32_t m_bhpColumn = -1000;
};

}  // namespace kova
