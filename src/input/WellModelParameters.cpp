#include "input/WellModelParameters.hpp"

#include "common/Logger.hpp"

namespace kova {

WellModelParameters::WellModelParameters() { setDefaults(); }

void WellModelParameters::setDefaults() {
  wellRateUseSTC = true;
  driftFluxRows = {
      DriftFluxRow{1.0, 0.3, 0.06, 0.21, 0.4, 0.7, 1.85, 0.21, 0.95},
      DriftFluxRow{1.06, 0.2, 0.44, 0.77, 0.4, 0.7, 1.6, 0.21, 0.95},
  };
  kuDiameters = {2.0, 4.0, 10.0, 14.0, 20.0, 28.0, 50.0};
  kuValues = {0.0, 1.0, 2.1, 2.5, 2.8, 3.0, 3.2};
}

void WellModelParameters::print() const {
  Logger::instance().channel(2) << "wellRateUseSTC = " << (wellRateUseSTC ? 1 : 0) << "\n";
}

}  // namespace kova
