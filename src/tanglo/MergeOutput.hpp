#pragma once
// Internal to the merge kernels: where a kernel writes its result, and the
// merge state of the k-way kernels.

#include <cstddef>
#include <cstring>

#include "tanglo/ADWorkspace.hpp"
#include "tanglo/SlotArithmetic.hpp"

namespace tanglo::detail {

// Where a kernel writes its result. The result is built in the target itself
// when the target is not one of the operands (a reused residual, in the steady
// state), as long as it fits the target's buffer; should it outgrow it, what
// is written so far moves to the MergeBuffer and the kernel goes on there, to
// be copied out at the end. Either way the target ends with the same content
// and capacity as when the result is always built aside and copied.
struct MergeOutput {
  DerivativeEntry* out;
  DerivativeEntry* limit;
  DerivativeEntry* begin;
  std::size_t worst;  // most entries the result can have
  bool inPlace;

  MergeOutput(DerivativeVector& target, bool aliased, std::size_t worstCase) : worst(worstCase) {
    inPlace = !aliased && target.p_bob != nullptr;
    if (inPlace) {
      begin = target.p_bob;
      limit = target.p_eob;
    } else {
      toBuffer(nullptr, 0);
    }
    out = begin;
  }
  void toBuffer(const DerivativeEntry* written, std::size_t n) {
    ADWorkspace& ws = ADWorkspace::instance();
    ws.mergeBuffer.reserve_discard(worst);
    if (n != 0) std::memcpy(static_cast<void*>(ws.mergeBuffer.p_bob), written, n * sizeof(DerivativeEntry));
    begin = ws.mergeBuffer.p_bob;
    out = begin + n;
    limit = begin + worst;
    inPlace = false;
  }
  // Makes room for n more entries.
  void ensure(std::size_t n) {
    if (static_cast<std::size_t>(limit - out) < n) [[unlikely]]
      toBuffer(begin, static_cast<std::size_t>(out - begin));
  }
  void finish(DerivativeVector& target) const {
    if (inPlace) {
      target.p_eos = out;
    } else {
      copyOut(target, begin, static_cast<std::size_t>(out - begin));
    }
  }
};

inline bool isOperand(const DerivativeVector& target, const ExprNode* head) {
  for (const ExprNode* n = head; n != nullptr; n = n->next)
    if (n->gradient == &target) return true;
  return false;
}

inline void prepareMergeState(ADWorkspace& ws, std::size_t terms) {
  ws.lastKernel = MergeKernel::KWay;
  ws.mergeBuffer.clear();
  ws.cursors.reserve_discard(terms + 4);
  ws.cursors.set_size(terms + 4);
  ws.treeLeaves = terms;
  ws.treeNodes = 2 * terms;
  ws.tree.resize_discard(2 * terms);
}

}  // namespace tanglo::detail
