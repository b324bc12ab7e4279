#pragma once
// Streamlines of the current flow field for the result file.
//
// The tracer turns the total flux of every Cartesian connection (the
// simulation's own: per connection the sum over phases of upstream mobility
// times phase potential, in m3/day from the connection's first cell to its
// second) into a Darcy velocity on the positive face of every cell along each
// axis, seeds streamlines on the lateral faces of the injectors' cells,
// traces them cell by cell along the exponential path of a velocity that
// varies linearly inside a cell (interstitial velocity = face flux / face area
// / porosity, so times of flight are in days), and then covers every cell no
// streamline has crossed by tracing backward and forward from its centre.
//
// A trace ends in a stop cell (the producers' cells), when it would leave the
// grid (the last interior cell is its last), at a point it cannot leave
// (every axis without an exit), on a velocity that is not a number, or after
// a bounded number of steps (ten times the cell count), so a circulating
// field cannot hold the run.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "output/BlockOutputSource.hpp"

namespace kova {

class SimulationData;
class Well;

// Per cell: the Darcy flux [m/day] through its positive face along x, y, z
// (0 below 1e-9 m/day, the round-off of a field at rest), and the cells
// across its positive and negative faces (-1 for none).
struct CellFaces {
  double faceFlux[3] = {0.0, 0.0, 0.0};
  std::int32_t plusNeighbour[3] = {-1, -1, -1};
  std::int32_t minusNeighbour[3] = {-1, -1, -1};
};

class StreamlineTracer {
 public:
  // Reads the grid (cells, connections, porosity, the full-grid DX, DY, DZ)
  // and the STREAMLINES count of `data` at every trace.
  explicit StreamlineTracer(const SimulationData& data);

  // Recomputes the face fluxes from connectionFlux (one value per connection
  // of the grid) and replaces the streamlines. Seed cells: the first
  // perforated cell of every open injector, in list order; stop cells: that
  // of every open producer. Nothing is traced (the list is emptied) when
  // the STREAMLINES count is 0.
  void trace(std::span<const double> connectionFlux, const std::vector<std::shared_ptr<Well>>& wells);
  // The same with the seed and stop cells given.
  void trace(std::span<const double> connectionFlux, std::span<const std::int32_t> seedCells,
             std::span<const std::int32_t> stopCells);
  // Fills the cell faces from the connections' total fluxes.
  void computeFaceFluxes(std::span<const double> connectionFlux);
  // Extends `line` from its last cell and point until it stops; direction
  // +1 follows the flow, -1 goes against it. Call after computeFaceFluxes.
  void traceStreamline(TracedStreamline& line, int direction);

  std::span<const TracedStreamline> streamlines() const { return m_streamlines; }
  std::span<const CellFaces> cellFaces() const { return m_cellFaces; }
  // Steps a single trace may take.
  std::int64_t stepLimit() const { return 10 * static_cast<std::int64_t>(m_cellFaces.size()) + 10; }

 private:
  // Sizes and porosity of every cell and the stop flags (cells without
  // Cartesian sizes get none and stop every trace that reaches them).
  void prepareCells();
  // One step of a trace from its last point; false when the trace ends.
  bool step(TracedStreamline& line, int direction);

  // What a step reads of its cell, in one record: sizes, interstitial
  // velocities [m/day] on the negative and positive faces, neighbours, and
  // whether a trace may move in it (sizes and a positive porosity).
  struct CellFlow {
    double size[3];
    double minusVelocity[3];
    double plusVelocity[3];
    std::int32_t plusNeighbour[3];
    std::int32_t minusNeighbour[3];
    bool open;
  };

  const SimulationData& m_data;
  std::vector<CellFlow> m_flow;
  std::vector<TracedStreamline> m_streamlines;
  std::vector<CellFaces> m_cellFaces;
  std::vector<bool> m_visited;
  std::vector<bool> m_stop;
  std::vector<double> m_sizes;        // DX, DY, DZ per cell; 0 for a cell without them
  std::vector<double> m_porosities;  // per cell
};

}  // namespace kova
