#pragma once
// Newton solvers of the FLOW and TRANSPORT blocks of the sequential scheme.
// Their start of a step captures nothing: the simulator captures every
// block's start-of-step state once, before the sequential iterations of the
// step, and the blocks solve again and again from the values the other block
// hands them. A solver whose last solve failed starts from that snapshot
// again.
#include "simulator/NewtonSolver.hpp"

namespace kova {

class SequentialNewtonSolver : public NewtonSolver {
 public:
  using NewtonSolver::NewtonSolver;
  // After a failed solve: back to the start-of-step snapshot; otherwise new
  // implicit levels. Then the damping, stationary count and facility trigger
  // of a fresh step.
  void prepareStep() override;
};

// The pressure step.
class FlowNewtonSolver : public SequentialNewtonSolver {
 public:
  FlowNewtonSolver(const RunObjects& run, SimulationBlock& block, int index, std::vector<std::vector<int>>& statuses,
                   tanglo::ADLevelSet& unknowns, tanglo::StateSnapshot& stepStart, NewtonEquations& equations);
};

// The transport step.
class TransportNewtonSolver : public SequentialNewtonSolver {
 public:
  using SequentialNewtonSolver::SequentialNewtonSolver;
};

}  // namespace kova
