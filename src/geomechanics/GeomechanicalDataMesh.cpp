// The mechanics mesh from the input: collapse level, nodes, cells (GMELEMENTS
// or the cell attribute keywords), faces (GMFACES or the face attribute
// keywords) and cell regions. Every count and number is checked here so the
// later steps may index with them.
#include <iostream>
#include <limits>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/InputCursor.hpp"
#include "geomechanics/StandardElements.hpp"

namespace kova {

namespace {

// The upper bound for counts that are stored in an int; it is a long so that it can be passed next
// to the other long limit.
constexpr long kMaxInt = std::numeric_limits<int>::max();
// Bounds the node count of one element before readNodes sizes a vector by it.
constexpr long kMaxElementNodes = 27;

// Maps the type codes of the VTK file format to the element kinds that elements->kind() takes. A
// code without a case ends the run, so no cell is left with an undefined kind.
int cellKindOfVtk(int vtk) {
  switch (vtk) {
    case 10: return StandardElements::Tetrahedron4;
    case 12: return StandardElements::Hexahedron8;
    case 13: return StandardElements::Wedge6;
    case 24: return StandardElements::QuadraticTetrahedron4;
    default:
      std::cout << "--ERROR--\nIncorrect input element type\n" << std::flush;
      fatalExit(-1);
  }
}

int faceKindOfVtk(int vtk) {
  switch (vtk) {
    case 5: return StandardElements::Triangle3;
    case 9: return StandardElements::Quad4;
    case 22: return StandardElements::QuadraticTriangle3;
    default:
      std::cout << "--ERROR--\nIncorrect input face type\n" << std::flush;
      fatalExit(-1);
  }
}

// A node count n, then n node numbers (1-based in the input) into nodes; gives n.
int readNodes(InputCursor& in, int nodeCount, std::vector<int>& nodes) {
  // The numbers that follow can only be found through n, so it is checked before the resize. The
  // input "4 1 2 3 4" gives nodes {0, 1, 2, 3} and returns 4.
  const int n = in.integer("node count", 1, kMaxElementNodes);
  nodes.resize(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) nodes[j] = in.integer("node number", 1, nodeCount) - 1;
  return n;
}

}  // namespace

// The order of the steps matters: node numbers are checked against nodeCount, and the cell numbers
// of faces against cellCount, so each count must be final before the next part is read. The
// members dimension, flowCellCount and elements are read but not set here and must be ready before
// the call.
void GeomechanicalData::setupGeometry() {
  const GeomechanicsInput& in = m_input;
  // The levels for which the model keeps node lists.
  const std::vector<double>& collapse = in.kind(GeomechanicsInput::collapseKind);
  const double level = collapse.empty() ? 0.0 : collapse[0];
  // Written as a negation so that NaN is refused too. The test must precede the cast, which is
  // undefined for a double outside the int range. A level of 2.7 passes and is cut to 2.
  if (!(level >= 0.0 && level < 4.0))
    fatal("GMCOLLAPSEVRTX: the collapse level " + std::to_string(level) + " is outside 0..3\n", 1);
  collapseLevel = static_cast<int>(level);

  const std::vector<double>& dims = in.kind(GeomechanicsInput::dimensionsKind);
  InputCursor dimsIn(dims, "GMDIMS");
  nodeCount = dimsIn.integer("node count", 0, kMaxInt);

  // Coordinates.
  const std::vector<double>& xyz = in.kind(3);
  const std::size_t given = xyz.size() / static_cast<std::size_t>(dimension);
  // The copy below indexes xyz without a bound check and relies on this equality.
  if (given != static_cast<std::size_t>(nodeCount)) {
    std::cout << nodeCount << "\t" << given << "\n"
              << "GMDIMENSION.nodes != COORDINATES.size() / 3\n"
              << std::flush;
    fatalExit(-1);
  }
  nodeCoordinates.resize(static_cast<std::size_t>(nodeCount));
  // Coordinates are stored node by node: node 2 takes xyz[6], xyz[7] and xyz[8].
  for (int i = 0; i < nodeCount; ++i)
    for (int d = 0; d < 3; ++d) nodeCoordinates[i][d] = xyz[3 * i + d];

  auto gaussCountOf = [this](int kind) { return elements->kind(kind).gaussCount; };
  const int flowCellLimit = flowCellCount;
  // Input number 5 becomes index 4. Zero is accepted as well and becomes -1, which is no valid
  // index, so users of the two flow-cell lists must expect it.
  auto flowCellOf = [flowCellLimit](InputCursor& c) { return c.integer("flow-cell number", 0, flowCellLimit) - 1; };

  // Cells from GMELEMENTS.
  cells.clear();
  // Both cell sources append to these lists, so they must start empty to stay parallel to cells.
  cellFlowCell.clear();
  couplingFlowCell.clear();
  // Only a hint for the allocation; the records decide the real count. The range test keeps NaN,
  // negative and huge entries away from the cast.
  if (dims.size() >= 2 && dims[1] >= 0.0 && dims[1] < 1e9) cells.reserve(static_cast<std::size_t>(dims[1]));
  InputCursor elementsIn(in.kind(7), "GMELEMENTS");
  // Running sum that gives each cell its first Gauss point: cells with 4, 8 and 6 points would
  // start at 0, 4 and 12. The keyword branch goes on using it and finds it still 0, as that branch
  // runs only when no cell was read here.
  int gaussSum = 0;
  // A record "10 4 1 2 3 4 7" is a tetrahedron on nodes 0 to 3 in flow cell 6.
  while (!elementsIn.atEnd()) {
    elementsIn.beginRecord();
    GMCell cell;
    cell.elementKind = cellKindOfVtk(elementsIn.integer("VTK type", 0, kMaxInt));
    cell.nodeCount = readNodes(elementsIn, nodeCount, cell.nodes);
    const int flowCell = flowCellOf(elementsIn);
    cellFlowCell.push_back(flowCell);
    couplingFlowCell.push_back(flowCell);
    cell.firstGaussPoint = gaussSum;
    gaussSum += gaussCountOf(cell.elementKind);
    cells.push_back(std::move(cell));
  }
  cellCount = static_cast<int>(cells.size());
  // Without a second GMDIMS entry there is nothing to compare, and the number of records stands.
  if (cellCount > 0 && dims.size() >= 2 && static_cast<int>(dims[1]) != cellCount) {
    std::cout << "Cell geometry input information error\n" << std::flush;
    fatalExit(-1);
  }

  // Cells from the attribute keywords.
  if (cells.empty()) {
    // dimsIn has already passed the node count, so this reads the second entry.
    cellCount = dimsIn.integer("cell count", 0, kMaxInt);
    cells.assign(static_cast<std::size_t>(cellCount), GMCell{});
    InputCursor nodesIn(in.kind(8), "GMCELL_NODES");
    InputCursor typesIn(in.kind(9), "GMCELL_TYPE");
    InputCursor flowIn(in.kind(10), "GMCELL_TO_FLOWCELLS");
    // The three keywords advance together by one record per cell, so they must list the cells in
    // the same order.
    for (GMCell& cell : cells) {
      nodesIn.beginRecord();
      cell.nodeCount = readNodes(nodesIn, nodeCount, cell.nodes);
      typesIn.beginRecord();
      cell.elementKind = cellKindOfVtk(typesIn.integer("VTK type", 0, kMaxInt));
      cell.firstGaussPoint = gaussSum;
      gaussSum += gaussCountOf(cell.elementKind);
      flowIn.beginRecord();
      const int m = flowIn.integer("flow-cell count", 1, kMaxInt);
      const int flowCell = flowCellOf(flowIn);
      // Only the first flow cell is kept, but the others must be consumed or the next record would
      // start in the middle of this one. The record "3 8 9 10" stores index 7 and skips 9 and 10.
      for (int j = 1; j < m; ++j) flowIn.value("flow-cell number");
      cellFlowCell.push_back(flowCell);
      couplingFlowCell.push_back(flowCell);
    }
  }

  // Faces from GMFACES.
  faces.clear();
  if (dims.size() >= 3 && dims[2] >= 0.0 && dims[2] < 1e9) faces.reserve(static_cast<std::size_t>(dims[2]));
  InputCursor facesIn(in.kind(11), "GMFACES");
  auto readFaceCells = [this](InputCursor& c, GMFace& face) {
    // One cell marks a boundary face, two an interior one; the step at the end of this method
    // depends on that difference.
    face.cellCount = c.integer("cell count", 1, 2);
    face.cells.resize(static_cast<std::size_t>(face.cellCount));
    for (int& cell : face.cells) cell = c.integer("cell number", 1, cellCount) - 1;
  };
  while (!facesIn.atEnd()) {
    facesIn.beginRecord();
    GMFace face;
    face.elementKind = faceKindOfVtk(facesIn.integer("VTK type", 0, kMaxInt));
    face.nodeCount = readNodes(facesIn, nodeCount, face.nodes);
    readFaceCells(facesIn, face);
    faces.push_back(std::move(face));
  }
  faceCount = static_cast<int>(faces.size());

  // Faces from the attribute keywords.
  if (faces.empty()) {
    faceCount = 0;
    if (dims.size() >= 3) {
      // A fresh cursor, because dimsIn stands after one entry or two depending on which source
      // gave the cells.
      InputCursor faceDims(dims, "GMDIMS");
      faceDims.value("node count");
      faceDims.value("cell count");
      faceCount = faceDims.integer("face count", 0, kMaxInt);
    }
    faces.assign(static_cast<std::size_t>(faceCount), GMFace{});
    InputCursor nodesIn(in.kind(12), "GMFACE_NODES");
    InputCursor typesIn(in.kind(13), "GMFACE_TYPE");
    InputCursor cellsIn(in.kind(14), "GMFACE_GMCELLS");
    for (GMFace& face : faces) {
      nodesIn.beginRecord();
      face.nodeCount = readNodes(nodesIn, nodeCount, face.nodes);
      typesIn.beginRecord();
      face.elementKind = faceKindOfVtk(typesIn.integer("VTK type", 0, kMaxInt));
      cellsIn.beginRecord();
      readFaceCells(cellsIn, face);
    }
  }

  // Regions: values beyond the cell count are not used.
  InputCursor regionsIn(in.kind(20), InputCursor::keywordOf(20));
  // Cells left over when the values run out keep the region that GMCell starts with.
  for (int i = 0; i < cellCount && !regionsIn.atEnd(); ++i) {
    regionsIn.beginRecord();
    cells[i].region = regionsIn.integer("region number", 1, kMaxInt) - 1;
  }

  LogChannel& log = Logger::instance().channel(3);
  log << "     total nodes in model  :\t" << nodeCount << "\n";
  log << "     total cells in model  :\t" << cellCount << "\n";
  log << "     total faces in model  :\t" << faceCount << "\n";

  // Boundary faces take the node numbers their cell uses where several input
  // nodes share a position; comparisons use the face's nodes as given.
  for (GMFace& face : faces) {
    if (face.cellCount != 1) continue;
    const GMCell& cell = cells[face.cells[0]];
    for (std::size_t j = 0; j < face.nodes.size(); ++j) {
      // A copy: the loop may change the slot it compares.
      const std::array<double, 3> p = nodeCoordinates[face.nodes[j]];
      // The comparison is exact, so positions that differ in the last bit stay separate. There is
      // no early exit: if two nodes of the cell share the position, the later one in the cell's
      // list wins.
      for (int n : cell.nodes)
        if (nodeCoordinates[n] == p) face.nodes[j] = n;
    }
  }
}

}  // namespace kova
