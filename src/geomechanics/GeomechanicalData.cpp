/*
 * Builds the mechanics model from the keyword input and keeps the parts of it that may change
 * later. The constructor creates the standard elements and runs setup, whose steps fill shared
 * members that later steps read, so their order matters. After that, an input region switch
 * re-reads only boundary conditions and constraints, and node numbers can be set back to a saved
 * level. Small lookups link flow cells to mechanics cells and hand out the porosity data of a
 * cell.
 */
#include "geomechanics/GeomechanicalData.hpp"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "geomechanics/ElementGeometry.hpp"
#include "geomechanics/FractureTables.hpp"
#include "geomechanics/InputCursor.hpp"
#include "geomechanics/StandardElements.hpp"

namespace kova {

// The flow counts and the standard elements must be in place before setup runs: the geometry step
// dereferences the elements, and the flow-to-mechanics map is sized by the flow cell count.
GeomechanicalData::GeomechanicalData(const GeomechanicsInput& input, int flowCells, int flowConnections)
    : m_input(input) {
  flowCellCount = flowCells;
  flowConnectionCount = flowConnections;
  if (flowCellCount < 1) fatal("Reservoir is not initialized\n", -1);
  Logger& log = Logger::instance();
  log.channel(3) << "\nCreate  standard finite elements (triangle, quad, tetrahedron, wedge, hexahedron)\n";
  elements = std::make_unique<StandardElements>();
  log.channel(3) << "\nCreate  geomechanical data from input information\n";
  setup();
}

GeomechanicalData::~GeomechanicalData() = default;

void GeomechanicalData::setup() {
  LogChannel& log = Logger::instance().channel(0);
  log << " setup geomechanical data set \n";
  // Has to precede readSolverSettings, which reads this kind by fixed positions.
  m_input.buildSettingsKind();
  log << " setup solver params.........\n";
  readSolverSettings();
  log << " setup geometry..............\n";
  setupGeometry();
  computeElementGeometry_();
  log << " setup initial conditions.......\n";
  setupInitialDisplacement();
  log << " setup rock properties.......\n";
  setupRockProperties();
  log << " setup boundary conditions...\n";
  setupBoundaryConditions();
  log << " setup fractures.............\n";
  setupFractures();
  // Runs only with fractures present, and after computeElementGeometry_, whose flat coordinates
  // the recomputation uses again.
  if (fractureCount > 0) {
    setupFractureFaces();
    recomputeFaceGeometry_();
  }
  log << " setup tabulated values......\n";
  // Comes after the fracture set-up because it checks the contact table number of each fracture.
  setupTabulatedValues();
  log << " setup agglutinated vertices..\n";
  setupAgglutinatedVertices();
  log << " setup connections...........\n";
  fillFlowCellCells_();
  setupConnections();
  log << " setup trans update..........\n";
  setupTransUpdate();
  log << " setup regions boundary\n";
  setupRegionsBoundary();
  log << " create input data pointers\n";
  m_input.buildSettingsKind();
  log << " find gauss points for fractured cells\n";
  findFracturedCellGaussPoints();
  fillPorosityCells_();
  log << " geomechanical data is ready\n";
}

void GeomechanicalData::computeElementGeometry_() {
  m_coordinatesFlat.resize(3 * nodeCoordinates.size());
  // Three consecutive values per node: the y coordinate of node 2 is entry 7.
  for (std::size_t i = 0; i < nodeCoordinates.size(); ++i)
    for (int d = 0; d < 3; ++d) m_coordinatesFlat[3 * i + d] = nodeCoordinates[i][d];
  ElementGeometry geometry(*elements, m_coordinatesFlat);
  geometry.run(cells, faces);
}

// Fractured faces use richer Gauss rules: their frames and Jacobians again.
void GeomechanicalData::recomputeFaceGeometry_() {
  // Does not refill the flat coordinates, so they must still match nodeCoordinates.
  ElementGeometry geometry(*elements, m_coordinatesFlat);
  geometry.computeFaceFrames(faces);
  geometry.checkFaceJacobians(faces);
  geometry.computeFaceFrameTransposes(faces);
}

// Contact tables (kinds 44 and 45, the four-value rows already widened to
// five by the reader) and shear rows (kinds 46 and 47) as rows; a contact
// table without shear row gets the default curve. The table object is built
// when fractures take part or tables were given, so that a table the
// lookups cannot serve is refused at set-up.
void GeomechanicalData::setupTabulatedValues() {
  // Same layout as a shear list in the input: one level at 100, then the rows 0, 0, 100 and 0.005,
  // 100, 1000.
  static const std::vector<double> kDefaultShearRow{1.0, 100.0, 0.0, 0.0, 100.0, 0.005, 100.0, 1000.0};
  // Cuts one flat value list into rows by a list of counts: counts 5 and 10 give values 0 to 4 and
  // 5 to 14. Values left over after the last count are not used.
  auto rowsOf = [this](int countKind, int valueKind) {
    const std::vector<double>& values = m_input.kind(valueKind);
    InputCursor counts(m_input.kind(countKind), InputCursor::keywordOf(countKind));
    std::vector<std::vector<double>> rows;
    std::size_t pos = 0;
    while (!counts.atEnd()) {
      counts.beginRecord();
      const std::size_t count = static_cast<std::size_t>(counts.integer("value count", 0, 1 << 30));
      // Compares with what is left instead of adding count to pos; pos never passes the size, so
      // the unsigned subtraction cannot wrap.
      if (count > values.size() - pos) {
        std::ostringstream msg;
        msg << count << " values asked, " << values.size() - pos << " left in " << InputCursor::keywordOf(valueKind);
        counts.fail(msg.str());
      }
      rows.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(pos),
                        values.begin() + static_cast<std::ptrdiff_t>(pos + count));
      pos += count;
    }
    return rows;
  };
  fractureTableRows = rowsOf(44, 45);
  const std::size_t tablesGiven = fractureTableRows.size();
  if (fractureTableRows.empty()) fractureTableRows.assign(1, std::vector<double>(5, 0.0));
  fractureShearRows = rowsOf(46, 47);
  if (fractureShearRows.size() < tablesGiven) fractureShearRows.resize(tablesGiven, kDefaultShearRow);
  // Drops any earlier table object, so the pointer stays null when the next line returns.
  fractureTables.reset();
  if (!fracturesEnabled && tablesGiven == 0) return;
  std::vector<FractureNormalTable> normal(fractureTableRows.size());
  // The row width keeps its default of 5, as the rows are already widened.
  for (std::size_t i = 0; i < normal.size(); ++i) normal[i].values = fractureTableRows[i];
  fractureTables = std::make_shared<FractureTables>(normal, fractureShearRows);
  if (!fracturesEnabled) return;
  for (const GMFracture& rec : fractures)
    if (rec.contactTable < 0 || rec.contactTable >= fractureTables->setCount()) {
      std::ostringstream msg;
      msg << "GMCONTACTMODEL: fracture " << rec.fracture + 1 << " names contact table " << rec.contactTable + 1
          << ", outside 1.." << fractureTables->setCount() << "\n";
      fatal(msg.str(), 1);
    }
}

// Expects at least eight values in this fixed order. The iteration limits are truncated to
// integers.
void GeomechanicalData::readSolverSettings() {
  const std::vector<double>& s = m_input.kind(GeomechanicsInput::settingsKind);
  minNewtonIterations = static_cast<int>(s[0]);
  maxNewtonIterations = static_cast<int>(s[1]);
  // The trip through an integer drops any fraction: 2.7 becomes 2.0.
  penaltyModel = static_cast<double>(static_cast<long long>(s[2]));
  penaltyMinimum = s[3];
  penaltyMaximum = s[4];
  lineSearchBracketLeft = s[5];
  lineSearchBracketRight = s[6];
  penaltyMultiplier = s[7];
  LogChannel& log = Logger::instance().channel(0);
  log << "MIN NEWTON ITERATIONS    : " << minNewtonIterations << "\n";
  log << "MAX NEWTON ITERATIONS    : " << maxNewtonIterations << "\n";
  log << "PENALTY MODEL            : " << penaltyModel << "\n";
  log << "PENALTY MINIMUM VALUE    : " << penaltyMinimum << "\n";
  log << "PENALTY MAXIMUM VALUE    : " << penaltyMaximum << "\n";
  log << "PENALTY MULT VALUE       : " << penaltyMultiplier << "\n";
  log << "LINESEARCH BRACKET LEFT  : " << lineSearchBracketLeft << "\n";
  log << "LINESEARCH BRACKET RIGHT : " << lineSearchBracketRight << "\n";
}

// The warning comes before the merge because it judges the region's own input, not the combined
// one. Solver settings are rebuilt in the input but not read into the members again.
void GeomechanicalData::updateForInputRegion(const GeomechanicsInput& regionInput) {
  warnUnappliedKinds_(regionInput);
  m_input.merge(regionInput);
  Logger::instance().channel(3) << " update geomechanical data set \n";
  m_input.buildSettingsKind();
  Logger::instance().channel(3) << " update boundary conditions...\n";
  setupBoundaryConditions();
}

// Kinds a later region may give that the model re-reads at a switch: the
// boundary conditions and constraints. The mesh dimensions and the collapse
// level are only reported when they differ from the model's.
void GeomechanicalData::warnUnappliedKinds_(const GeomechanicsInput& region) const {
  static constexpr int reapplied[] = {15, 16, 17, 18, 19, 49, 50, 51, 52};
  std::ostringstream names;
  int count = 0;
  const char* last = "";
  for (int k = 0; k < GeomechanicsInput::kindCount; ++k) {
    // Tuning is reported through gmTuningGiven after the loop instead.
    if (k == GeomechanicsInput::settingsKind) continue;
    const std::vector<double>& v = region.kind(k);
    if (v.empty() || std::find(std::begin(reapplied), std::end(reapplied), k) != std::end(reapplied)) continue;
    if (k == GeomechanicsInput::dimensionsKind && v.size() >= 2 && v[0] == nodeCount && v[1] == cellCount)
      continue;
    if (k == GeomechanicsInput::collapseKind && static_cast<int>(v[0]) == collapseLevel) continue;
    const char* name = InputCursor::keywordOf(k);
    // Only the name reported last is compared, so kinds sharing a keyword are joined only when no
    // other reported name falls between them.
    if (std::string(name) == last) continue;  // two kinds of one keyword
    names << (count++ ? ", " : "") << name;
    last = name;
  }
  if (region.gmTuningGiven) names << (count++ ? ", " : "") << "GMTUNING/GMNONLINEAR";
  if (count > 0)
    Logger::instance().channel(0) << "Warning: the geomechanics model is not rebuilt at an input region switch; "
                                     "only its boundary conditions and constraints are re-read. Not applied: "
                                  << names.str() << "\n";
}

// Copies saved node numbers over the current ones. An entity without that level keeps its nodes,
// and the node lists never change length, because copying stops at the shorter of the two.
void GeomechanicalData::restoreStates(int level) {
  auto restore = [level](std::vector<int>& nodes, const std::vector<std::vector<int>>& byLevel) {
    if (level < 0 || level >= static_cast<int>(byLevel.size())) return;
    const std::vector<int>& saved = byLevel[level];
    for (std::size_t j = 0; j < nodes.size() && j < saved.size(); ++j) nodes[j] = saved[j];
  };
  for (GMCell& c : cells) restore(c.nodes, c.nodesByLevel);
  for (GMFace& f : faces) restore(f.nodes, f.nodesByLevel);
  for (GMFracture& f : fractures) {
    restore(f.nodesA, f.nodesAByLevel);
    restore(f.nodesB, f.nodesBByLevel);
  }
}

// Returns -999 both for an index outside the map and for a flow cell without a mechanics cell.
int GeomechanicalData::cellOfFlowCell(int flowCell) const {
  if (flowCell < 0 || flowCell >= static_cast<int>(flowCellCell.size())) return -999;
  return flowCellCell[flowCell];
}

// The first mechanics cell of each flow cell; cells whose flow cell lies
// outside the flow grid couple to none.
void GeomechanicalData::fillFlowCellCells_() {
  flowCellCell.assign(static_cast<std::size_t>(flowCellCount), -999);
  for (int c = 0; c < static_cast<int>(cellFlowCell.size()); ++c) {
    const int f = cellFlowCell[c];
    if (f < 0 || f >= flowCellCount) continue;
    // Cells are visited in ascending order and only an unset entry is written, so the lowest one
    // wins: with cells 0 and 1 both in flow cell 4, entry 4 is 0.
    if (flowCellCell[f] < 0) flowCellCell[f] = c;
  }
}

// Takes a copy of each cell's coefficients, with the reference strain starting at zero. Later
// changes to cells do not show here until this runs again, which is why setup calls it last.
void GeomechanicalData::fillPorosityCells_() {
  m_porosityCells.resize(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const GMCell& c = cells[i];
    MechanicsPorosityCell& p = m_porosityCells[i];
    p.biot = c.biot;
    p.biotFlow = c.biotFlow;
    p.plasticBeta = c.plasticBeta;
    p.bulkModulus = c.bulkModulus;
    p.thermalExpansion = c.thermalExpansion;
    p.poreThermalExpansion = c.poreThermalExpansion;
    p.referenceStrain = 0.0;
    p.referencePressure = c.referencePressure;
    p.referenceTemperature = c.referenceTemperature;
  }
}

const MechanicsPorosityCell& GeomechanicalData::mechanicsCell(std::int32_t mechanicsCell) const {
  // The checked access throws std::out_of_range for a bad index; a negative one converts to a huge
  // unsigned value and is caught the same way.
  return m_porosityCells.at(static_cast<std::size_t>(mechanicsCell));
}

}  // namespace kova
