#pragma once
// Grid block of an input region: dimensions, per-cell arrays filled by the
// deck keywords, the rock law and the connection list. On the simulation-wide
// copy the active-cell processing appends pseudo-well cells and compresses
// every per-cell array and the connection list to the active cells.
//
// Cell numbers are full-grid numbers i + nx (j + ny k), 0-based, until the
// active-cell processing; afterwards `cellMap` turns a full-grid number into
// an active-cell number (-1 for an inactive cell). An empty per-cell array
// means the quantity was not given; every operation here skips it.
#include <cstdint>
#include <string>
#include <vector>

#include "input/InputConnection.hpp"
#include "input/PseudoWell.hpp"
#include "tables/PorosityModel.hpp"

namespace kova {

class GridData {
 public:
  // Members empty, then setDefaults().
  GridData();
  // Value copies of every member (the rock law by its five parameters).
  GridData(const GridData&) = default;
  GridData& operator=(const GridData&) = default;
  GridData(GridData&&) noexcept = default;
  GridData& operator=(GridData&&) noexcept = default;
  ~GridData();

  // nx, ny, nz, nb 1; nconns, connsBase 0; initByEquil, minpvFix, minpvGiven
  // false; depth_in 0; minpv 1e-10; maxFipnum 1; rock (1.0132, 1.0, 1.0, 0, 1).
  void setDefaults();
  // After DIMENS has set nx, ny, nz and nb: fills temperature (373.15),
  // actnum (1) and fipnum (1) when empty and sets maxFipnum. A cell count
  // below 1 ends the process with status 1.
  void allocate();
  // Dump at message level 2: nx, ny, nz, nb, nconns, depth_in.
  void print() const;
  // cellMap = 0, 1, ..., nb-1.
  void setIdentityCellMap();
  // Appends one cell per pseudo-well record (after the current nb cells) and
  // the connections joining each to its host and to the previous pseudo-well
  // cell. nc is the number of components (the layout of zi). A host cell
  // outside the grid ends the process with status 1.
  void appendPwellCells(int nc, const std::vector<PseudoWell>& pwells);
  // Removes the inactive cells (actnum not 1, or pore volume below minpv
  // unless minpvFix), renumbers the active ones in input order, compresses
  // every per-cell array and the connection list, and writes the full-grid
  // number of each active cell to activeCells (cleared first). windowIndex is
  // the active-window parameter when the window is on, else -1.
  void removeInactiveCells(int nc, int windowIndex, std::vector<std::int32_t>& activeCells);

  std::int32_t nx = 1;
  std::int32_t ny = 1;
  std::int32_t nz = 1;
  std::int32_t nb = 1;  // cells; after the active-cell processing: active cells
  std::int32_t nconns = 0;
  std::int32_t connsBase = 0;  // CONNSBASE: subtracted from cell numbers of list keywords
  std::vector<InputConnection> conns;
  std::vector<double> volume;       // bulk volume [m3]
  std::vector<double> poro;         // porosity
  std::vector<double> depth;        // cell-centre depth [m]
  std::vector<double> pressure;     // initial pressure [bar]
  std::vector<double> temperature;  // initial temperature [K]
  std::vector<double> swat;
  std::vector<double> sgas;
  std::vector<double> pbub;  // initial bubble-point pressure [bar]
  std::vector<double> rs;    // initial dissolved gas-oil ratio
  std::vector<double> zi;    // mole fractions, component-major: entry i + c*nb
  std::vector<std::int32_t> actnum;
  std::vector<std::int32_t> gridnum;
  PorosityModel rock;
  std::vector<double> effectiveThermalConductivity;
  std::vector<double> thcgas;
  std::vector<double> thcoil;
  std::vector<double> thcwater;
  std::vector<double> thcrock;
  std::string partitionFile;
  std::string partitionFile2;
  bool initByEquil = false;
  double depth_in = 0.0;  // EQUIL datum depth [m]
  double minpv = 1e-10;   // smallest pore volume of an active cell [m3]
  bool minpvFix = false;
  bool minpvGiven = false;
  bool rockGiven = false;  // ROCK read (else the default pore-volume law)
  std::vector<std::int32_t> cellMap;
  std::vector<std::int32_t> fipnum;
  std::int32_t maxFipnum = 1;

 private:
  // Keeps the connections whose two cells are active and rebuilds their
  // stencils on the active numbering (after cellMap and nb are set).
  void compressConnections_();
};

}  // namespace kova
