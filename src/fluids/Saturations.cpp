#include "fluids/Saturations.hpp"

#include "common/Logger.hpp"

namespace kova {

void logSaturationProblem() { Logger::instance().channel(1) << "PROBLEM in saturation computation!!!\n"; }

}  // namespace kova
