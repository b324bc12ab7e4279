#include "wells/GenWell.hpp"

namespace kova {

GenWell::GenWell(const std::string& name, int32_t wellType, const std::vector<int32_t>& cells,
                 const std::vector<double>& depths, const std::vector<double>& wellIndices,
                 const std::vector<WellControl>& controls, const WellSpecification& segmentData,
                 const std::vector<int32_t>& perforationSegments_)
    : Well(name, wellType, cells, depths, wellIndices, controls),
      segmentFlowModel(segmentData.segmentFlowModel),
      segmentAccumulation(segmentData.segmentAccumulation),
      pressureTerms(segmentData.pressureTerms),
      frictionTerm(segmentData.frictionTerm),
      segments(segmentData.segments),
      segmentConnections(segmentData.segmentConnections),
      perforationSegments(perforationSegments_) {}

GenWell::~GenWell() = default;

}  // namespace kova
