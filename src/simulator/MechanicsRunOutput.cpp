#include "simulator/MechanicsRunOutput.hpp"

#include "common/Logger.hpp"
#include "geomechanics/FractureContact.hpp"
#include "geomechanics/GeomechanicsVtkWriter.hpp"
#include "simulator/MechanicsStateRecord.hpp"

namespace kova {

MechanicsRunOutput::MechanicsRunOutput(const GeomechanicalData& model, MechanicsEquations& block)
    : m_model(model), m_block(block) {}

MechanicsRunOutput::~MechanicsRunOutput() = default;

void MechanicsRunOutput::saveState() { saveMechanicsState(m_block, m_record); }

void MechanicsRunOutput::loadState() { loadMechanicsState(m_block, m_record); }

std::string MechanicsRunOutput::writeVtk(int n, double time) {
  if (!m_vtk) m_vtk = std::make_unique<GeomechanicsVtkWriter>(m_model, m_block, Logger::instance().baseName());
  const std::string path = m_vtk->writeCurrentStep(n, time);
  // A fractured mesh also gets the fractured faces' tractions and jumps of
  // the same output, "FracStatus.<n>.vtk" beside the displacement file.
  if (const FractureContact* contact = m_block.contact(); contact != nullptr && contact->pointCount() > 0)
    contact->writeFractures(*m_vtk, n, time);
  return path;
}

}  // namespace kova
