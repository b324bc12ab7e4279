#pragma once
// Multisegment well: a standard well's data plus the segment data of its
// specification and the segment of every kept perforation.
#include <utility>

#include "input/WellSpecification.hpp"
#include "wells/Well.hpp"

namespace kova {

class GenWell : public Well {
 public:
  // segmentData is the well specification whose segment fields (isMultisegment
  // to segmentConnections) are taken; the well keeps its own copies.
  GenWell(const std::string& name, int32_t wellType, const std::vector<int32_t>& cells,
          const std::vector<double>& depths, const std::vector<double>& wellIndices,
          const std::vector<WellControl>& controls, const WellSpecification& segmentData,
          const std::vector<int32_t>& perforationSegments);
  ~GenWell() override;

  int32_t segmentFlowModel = 0;
  int32_t segmentAccumulation = 1;
  int32_t pressureTerms = 0;
  int32_t frictionTerm = 0;
  std::vector<SegmentSpec> segments;
  std::vector<std::pair<int32_t, int32_t>> segmentConnections;
  std::vector<int32_t> perforationSegments;
};

}  // namespace kova
