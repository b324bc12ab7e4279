// Rock properties of every mechanics cell and the initial displacement.
#include <set>
#include <sstream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "geomechanics/ConstitutiveModel.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/InputCursor.hpp"

namespace kova {

void GeomechanicalData::setupInitialDisplacement() {
  const std::vector<double>& v = m_input.kind(40);
  initialDisplacement = v;
  hasInitialDisplacement = false;
  if (v.empty()) return;
  if (v.size() != 3 * static_cast<std::size_t>(nodeCount)) {
    Logger::instance().channel(0)
        << " ERROR: Initial displacement not consistant (number of entries != 3 * number of verticies)\n";
    fatalExit(1);
  }
  hasInitialDisplacement = true;
}

void GeomechanicalData::setupRockProperties() {
  const GeomechanicsInput& in = m_input;
  const std::size_t n = static_cast<std::size_t>(cellCount);
  for (GMCell& c : cells) {
    c.model = 0;
    c.biot = c.biotFlow = 1.0;
    c.plasticBeta = 1.0;  // as the Biot coefficient when no keyword gives it
    c.density = 0.0;
    c.lameLambda = 0.7;
    c.lameMu = 1.0;
    c.bulkModulus = 1.4e-5;
    c.thermalExpansion = c.poreThermalExpansion = 0.0;
    c.frictionAngle = c.dilationAngle = 0.0;
    c.cohesion = 1e10;
    c.isoHardModulus = c.permPoroPowN = 0.0;
    c.referencePressure = c.referenceVolumetricStress = c.referenceExtra = 0.0;
    c.referenceTemperature = 373.0;
  }

  const std::vector<double>& ref = in.kind(34);
  for (GMCell& c : cells) {
    if (ref.size() > 0) c.referencePressure = ref[0];
    if (ref.size() > 1) {
      c.referenceVolumetricStress = -ref[1];
      c.referenceExtra = 0.0;
    }
    if (ref.size() > 2) c.referenceTemperature = ref[2];
  }

  // Per-cell kinds hold one value per cell (the reader repeats a single one);
  // a kind given with fewer values than cells cannot be matched to them.
  auto perCell = [&](int kind, bool required) -> const std::vector<double>* {
    const std::vector<double>& v = in.kind(kind);
    if (v.empty() && !required) return nullptr;
    if (v.size() < n) {
      std::ostringstream msg;
      msg << InputCursor::keywordOf(kind) << ": " << v.size() << " values for " << n
          << " mechanics cells; one value per cell is needed\n";
      fatal(msg.str(), 1);
    }
    return &v;
  };
  auto apply = [&](int kind, auto&& set) {
    if (const std::vector<double>* v = perCell(kind, false))
      for (std::size_t i = 0; i < n; ++i) set(cells[i], (*v)[i]);
  };

  const std::vector<double>& poisson = *perCell(22, true);
  const std::vector<double>& young = *perCell(21, true);
  apply(23, [](GMCell& c, double v) { c.biot = c.biotFlow = c.plasticBeta = v; });
  apply(24, [](GMCell& c, double v) { c.biotFlow = v; });
  apply(25, [](GMCell& c, double v) { c.plasticBeta = v; });
  apply(33, [](GMCell& c, double v) { c.isoHardModulus = v; });
  apply(31, [](GMCell& c, double v) {
    c.thermalExpansion = v;
    c.poreThermalExpansion = 3.0 * v;
  });
  apply(32, [](GMCell& c, double v) { c.poreThermalExpansion = v; });
  apply(35, [](GMCell& c, double v) { c.referencePressure = v; });
  apply(37, [](GMCell& c, double v) { c.referenceVolumetricStress = -v; });
  apply(36, [](GMCell& c, double v) { c.referenceTemperature = v; });

  for (std::size_t i = 0; i < n; ++i)
    setCellElasticConstants(cells[i], static_cast<int>(i) + 1, young[i], poisson[i], pressureScale);

  std::set<int> regions;
  for (const GMCell& c : cells) regions.insert(c.region);
  regionCount = static_cast<int>(regions.size());

  const std::vector<double>& stiffness = in.kind(30);
  cij = stiffness;
  hasCIJ = !stiffness.empty();
  cijRegionCount = 0;
  if (hasCIJ) {
    if (stiffness.size() < 36) {
      Logger::instance().channel(0) << " Region index error. See CIJ description.\n";
      fatalExit(1);
    }
    cijRegionCount = regionCount;
    // A cell reads the matrix of its region: every region needs one.
    const int matrices = static_cast<int>(stiffness.size() / 36);
    for (std::size_t i = 0; i < n; ++i)
      if (cells[i].region >= matrices) {
        std::ostringstream msg;
        msg << "GMREGION (GMCELL_REGION) record " << i + 1 << ": region " << cells[i].region + 1 << " has no GMCIJ matrix ("
            << matrices << " given)\n";
        fatal(msg.str(), 1);
      }
  }

  apply(26, [](GMCell& c, double v) { c.density = v; });
  apply(53, [](GMCell& c, double v) { c.permPoroPowN = v; });
  // A value no int holds (NaN included) becomes a type the check refuses.
  apply(0, [](GMCell& c, double v) { c.model = v > -1e6 && v < 1e6 ? static_cast<int>(v) : -1; });
  // A cohesion beyond the limit is stored as kCohesionBeyondLimit, which the
  // yield criteria take as rock that never yields in shear.
  const double scale = pressureScale;
  apply(27, [scale](GMCell& c, double v) { c.cohesion = scaledCohesion(v, scale); });
  apply(28, [](GMCell& c, double v) { c.frictionAngle = c.dilationAngle = v; });
  apply(29, [](GMCell& c, double v) { c.dilationAngle = v; });

  for (std::size_t i = 0; i < n; ++i) checkCellRockModel(cells[i], static_cast<int>(i) + 1);
}

}  // namespace kova
