#include "wells/GenWell.hpp"

#include <algorithm>

#include "common/Fatal.hpp"

namespace kova {

GenWell::GenWell(const std::string& name, int32_t wellType, const std::vector<int32_t>& cells,
                 const std::vector<double>& depths, const std::vector<tanglo::ADScalar>& wellIndices,
                 const std::vector<WellControl>& controls, const WellSpecification& segmentData,
                 const std::vector<int32_t>& perforationSegments_)
    : Well(name, wellType, WellKindGen, static_cast<int32_t>(std::max<std::size_t>(segmentData.segments.size(), 1)),
           static_cast<int32_t>(segmentData.segmentConnections.size()), cells, depths, wellIndices, controls,
           segmentData),
      segmentFlowModel(segmentData.segmentFlowModel),
      segmentAccumulation(segmentData.segmentAccumulation),
      pressureTerms(segmentData.pressureTerms),
      frictionTerm(segmentData.frictionTerm),
      segments(segmentData.segments),
      segmentConnections(segmentData.segmentConnections),
      perforationSegments(perforationSegments_) {}

GenWell::~GenWell() = default;

void GenWell::setup(int32_t, int32_t, tanglo::ADLevelSet*, tanglo::StateSnapshot*, NonlinearFormulation*,
                    const FluidModel&, const WellRunContext&, bool) {
  fatal("Well " + name + ": the multisegment (general) well model is not available in this build\n", -1);
}

}  // namespace kova
