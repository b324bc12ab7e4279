#include "wells/Well.hpp"

#include <utility>

#include "common/Logger.hpp"

namespace kova {

Well::Well(std::string name_, int32_t wellType_, std::vector<int32_t> cells_,
           std::vector<double> depths_, std::vector<double> wellIndices_,
           std::vector<WellControl> controls_)
    : name(std::move(name_)),
      wellType(wellType_),
      cells(std::move(cells_)),
      depths(std::move(depths_)),
      wellIndices(std::move(wellIndices_)),
      controls(std::move(controls_)) {}

Well::~Well() = default;

void Well::setControl(const WellControl& control, bool report) {
  m_currentControl = control;
  m_hasCurrentControl = true;
  if (control.kind == ControlBHP) bhp = control.target.value();
  if (report) reportControl();
}

void Well::reportControl() const {
  Logger::instance().channel(1) << "Well " << name << " switched to control " << m_currentControl.kind
                                << " with target " << m_currentControl.target.value() << "\n";
}

}  // namespace kova
