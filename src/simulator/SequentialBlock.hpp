#pragma once
// Base of the FLOW and TRANSPORT blocks of the sequential scheme: the
// flow-transport block on its own copy of the cell property layout (the
// formulation's counts of unknowns and rows per cell are then the block's
// own, and every part of the block reads them from there), refusing thermal
// runs at set-up (the sequential formulations carry no energy row), with the
// value exchange and the change-bounded growth factor its two blocks share.
#include <initializer_list>

#include "simulator/FlowTransportBlock.hpp"

namespace kova {

class SequentialBlock : public FlowTransportBlock {
 public:
  // Ends the run (status -1) in a thermal run, then sets the block up.
  void setup(int index) override;

 protected:
  SequentialBlock(const RunObjects& inputs, BlockRole role) : FlowTransportBlock(inputs, role) {}

  // Nothing unless source is of kind sourceKind. Otherwise, per cell of the
  // grid, the level-0 values at the positions fromSource take the source's
  // values and those at fromStart this block's start-of-step values (values
  // only: no derivative crosses); true then. The caller refreshes the cell
  // properties.
  bool takeCellValues(SimulationBlock& source, Kind sourceKind, std::initializer_list<int> fromSource,
                      std::initializer_list<int> fromStart);

  // The rows of the wells' items on both levels (the positions after the
  // reservoir's items): every value takes the source's value, or this
  // block's start-of-step value when source is null (values only, as
  // above). A block whose well items do not match the source's is left as
  // it is.
  void takeWellRows(const SequentialBlock* source);

  // Every open well whose source twin (same place in the well list) has an
  // active control takes that control (without a switch report) and a fresh
  // switch allowance.
  void takeWellControls(SequentialBlock& source);

  // Every open standard well whose source twin is one too carries the
  // twin's total rate of each perforation from now on (Well::holdPerforationRates).
  void holdWellRates(SequentialBlock& source);

  // The target of TUNING and the largest change of the last step of one quantity.
  struct ChangeTarget {
    double target;
    double change;
  };
  // The multiplier lowered by the adaptive implicit controller; when that
  // left it at the plain growth factor, bounded by each change target.
  double boundedFactor(double dt, double multiplier, std::initializer_list<ChangeTarget> targets);
};

}  // namespace kova
