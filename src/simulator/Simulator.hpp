#pragma once
// Forward simulator. Built by main once the simulation data is set up; it takes
// everything it needs from the process-wide SimulationData.
namespace kova {

class Simulator {
 public:
  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
};

}  // namespace kova
