#pragma once
// The run-wide objects of one forward simulation: the simulation data, the
// cell property layout, the run statistics, the simulation clock, the output
// settings and the registry of the result files created in the run. Whoever
// builds a Simulator (the optimization layer on the program's own objects, a
// test on objects of its own) hands them in; the simulator hands them down to
// its blocks, solvers and writers. Two simulators on different objects run
// side by side without touching each other.
#include "output/OutputContext.hpp"
#include "output/OutputFiles.hpp"

namespace kova {

struct RunObjects {
  SimulationData& data;
  CellPropertyLayout& layout;
  Statistics& statistics;
  SimulationClock& clock;
  OutputSettings& outputSettings;
  OutputFiles& outputFiles;

  // What the result writers read of the run.
  OutputContext outputContext() const { return {data, outputSettings, clock, statistics, layout, outputFiles}; }
};

}  // namespace kova
