#pragma once
// One declared well as the well keywords describe it: head, controls, limits,
// injected stream, perforations and (for a multisegment well) its segments.
// Records are plain values; copies share nothing.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kova {

// One completion (COMPDAT row).
struct PerforationSpec {
  std::array<int32_t, 3> cell{0, 0, 0};  // I, J, K as written in the deck, 1-based
  double wellIndex = -1.0;               // not positive: compute it
  double diameter = 0.3048;
  double skin = 0.0;
  double kh = -1.0;                      // negative: compute it
  int32_t cellIndex = -1;                // full-grid cell number, 0-based
  int32_t segment = 0;                   // 0-based segment of a multisegment well
  int32_t status = 0;                    // 0 open, -1 shut
  int32_t direction = 2;                 // 0 X, 1 Y, 2 Z
};

// One segment of a multisegment well (WELSEGS segment table).
struct SegmentSpec {
  double length = 0.0;
  double depth = 0.0;
  int32_t flowPath = 0;                  // 0 TUBING, 1 ANNULUS
  double diameter = 0.0;
  double roughness = 0.0;
  double outerDiameter = 0.0;
  double surroundingTemperature = 0.0;
  double heatTransferCoefficient = 0.0;
  double inclination = 0.0;
  // Derived by the well model.
  double flowArea = 0.0;
  double frictionCoefficient = 0.0;
  double volume = 0.0;
};

// Injected stream (WINJTEMP) and heater (HEATER) data of a well; every record
// of the well's control list carries a copy.
struct WellStream {
  double streamPressure = -1.0;
  double streamTemperature = -1.0;
  double streamEnthalpy = 0.0;
  double streamQuality = -1.0;
  bool thermalStreamGiven = false;
  bool heater = false;
  double heatTransferCoefficient = 0.0;
  double heaterSetPoint = 0.0;
};

struct WellSpecification : WellStream {
  std::string name;
  std::string groupName;
  std::vector<int32_t> headLocation;
  double refDepth = -1.0;                // not given
  bool controlsGiven = false;
  bool completionsGiven = false;
  double oilRate = 0.0;
  double gasRate = 0.0;
  double waterRate = 0.0;
  double liquidRate = 0.0;
  double resvRate = 0.0;
  double targetBhp = 100.0;
  double injectionRate = 0.0;            // stored negative
  double injectionTemperature = -1.0;    // not given
  int32_t control = -1;                  // WellControlKind, -1 none
  int32_t injectedFluid = 1;             // WATER 0, GAS 1, STEAM-GAS 2, OIL 3
  int32_t wellType = -1;                 // -1 producer, 1 injector
  int32_t status = 0;                    // 0 open, -1 shut
  bool crossflow = true;                 // every WELSPECS row sets it
  bool economicLimitsGiven = false;
  int32_t shutInAction = 0;
  double minOilRate = -1e308;
  double minGasRate = -1e308;
  double maxWaterCut = 1e308;
  double maxWaterRate = 1e308;
  double maxLiquidRate = 1e308;
  std::vector<double> injectionComposition;
  std::vector<PerforationSpec> perforations;
  // Segment data, handed to a multisegment well as one block.
  bool isMultisegment = false;
  int32_t segmentFlowModel = 0;          // 0 HO, 1 DF
  int32_t segmentAccumulation = 1;       // 0 NOACCU, 1 ACCU
  int32_t pressureTerms = 0;
  int32_t frictionTerm = 0;
  std::vector<SegmentSpec> segments;
  std::vector<std::pair<int32_t, int32_t>> segmentConnections;  // (from, to); -1 the outlet
};

}  // namespace kova
