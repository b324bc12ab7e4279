#pragma once
// Base of the well objects: name, type, perforated active cells with their
// depths and well indices, the control list and the current control.
#include <cstdint>
#include <string>
#include <vector>

#include "wells/WellControl.hpp"

namespace kova {

class Well {
 public:
  Well(std::string name, int32_t wellType, std::vector<int32_t> cells, std::vector<double> depths,
       std::vector<double> wellIndices, std::vector<WellControl> controls);
  virtual ~Well();
  Well(const Well&) = delete;
  Well& operator=(const Well&) = delete;

  // Makes the record the current control; a BHP control also sets the
  // bottom-hole pressure from its target. With report set the switch is reported.
  virtual void setControl(const WellControl& control, bool report);
  // Logs the current control of the well.
  virtual void reportControl() const;

  bool isProducer() const { return wellType == -1; }
  // Kind of the first control record; -1 when the well is closed.
  int32_t controlKind() const { return controls.empty() ? ControlNone : controls.front().kind; }
  bool hasCurrentControl() const { return m_hasCurrentControl; }
  const WellControl& currentControl() const { return m_currentControl; }

  std::string name;
  int32_t wellType;  // -1 producer, otherwise injector
  std::vector<int32_t> cells;
  std::vector<double> depths;
  std::vector<double> wellIndices;
  std::vector<WellControl> controls;
  double referenceDepth = 0.0;
  double bhp = 0.0;

 private:
  WellControl m_currentControl;
  bool m_hasCurrentControl = false;
};

}  // namespace kova
