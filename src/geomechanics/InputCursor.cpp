/*
 * Reads a flat list of deck numbers front to back and stops the run at the first one that cannot
 * be used. A whole-number read goes through the plain read, so the check for a short record comes
 * before the check of the number itself, and both report through one failure routine that adds
 * keyword and record number. The position advances by one per value read; the record counter is
 * separate and serves the messages.
 */
#include "geomechanics/InputCursor.hpp"

#include <cmath>
#include <sstream>

#include "common/Fatal.hpp"

namespace kova {

// The values are held by reference, so the caller's vector must outlive the cursor; the keyword is
// the cursor's own copy.
InputCursor::InputCursor(const std::vector<double>& values, std::string keyword)
    : m_values(values), m_keyword(std::move(keyword)) {}

double InputCursor::value(const char* what) {
  if (m_pos >= m_values.size()) fail(std::string("the record ends before its ") + what);
  return m_values[m_pos++];
}

int InputCursor::integer(const char* what, long first, long last) {
  const double v = value(what);
  // The test is written as a negated conjunction so that NaN, for which the comparisons are false,
  // is rejected too. With the range 1..8, 3.0 passes while 2.5, 0 and 9 fail.
  if (!(v == std::floor(v) && v >= static_cast<double>(first) && v <= static_cast<double>(last))) {
    std::ostringstream msg;
    msg << what << " " << v << " is not a whole number in " << first << ".." << last;
    fail(msg.str());
  }
  return static_cast<int>(v);
}

void InputCursor::fail(const std::string& text) const {
  std::ostringstream msg;
  // A failure before the first beginRecord has the counter at 0 and is reported as record 1.
  msg << m_keyword << " record " << (m_record > 0 ? m_record : 1) << ": " << text << "\n";
  fatal(msg.str(), 1);
}

const char* InputCursor::keywordOf(int kind) {
  // The position in this table is the kind number, so the unused kinds keep their places: dropping
  // 38 and 39 would shift GMINITDISP from 40 to 38.
  static const char* const names[] = {
      "GMMODEL (GMCELL_MODEL)",
      "GMTUNING/GMNONLINEAR",
      "GMDIMS",
      "GMCOORDINATES (GMNODE_COORDS)",
      "GMATOMS",
      "GMCOLLAPSEVRTX (GMNODE_COLLAPSE)",
      "GMUPDATETRANS (GMTRAN_UPDATE2)",
      "GMELEMENTS",
      "GMCELL_NODES",
      "GMCELL_TYPE",
      "GMCELL_TO_FLOWCELLS",
      "GMFACES",
      "GMFACE_NODES",
      "GMFACE_TYPE",
      "GMFACE_GMCELLS",
      "GMBCFORCEFACES (GMFACE_TRACTION_N)",
      "GMFACE_TRACTION_TXYZ",
      "GMBCNODESX (GMNODE_BCDISPX)",
      "GMBCNODESY (GMNODE_BCDISPY)",
      "GMBCNODESZ (GMNODE_BCDISPZ)",
      "GMREGION (GMCELL_REGION)",
      "GMYOUNGMOD (GMCELL_YOUNG)",
      "GMPOISSONR (GMCELL_POISSON)",
      "GMBIOTC (GMCELL_BIOT)",
      "GMBIOTFLOW (GMCELL_BIOT_FLOW)",
      "GMCELL_PLASTIC_BETA",
      "GMDENSITY (GMCELL_DENSITY)",
      "GMCOHESION (GMCELL_COHESION)",
      "GMFRICTION (GMCELL_FRICTION)",
      "GMCELL_DILATION",
      "GMCIJ (GMREGION_CIJ)",
      "GMTHERMAL_EXPANSION (GMCELL_THERMAL_EXPANSION)",
      "GMCELL_PORE_THERMAL_EXPANSION",
      "GMCELL_ISO_HARD_MODULUS",
      "GMREFSTRESS",
      "GMREF_PRESSURE",
      "GMREF_TEMPERATURE",
      "GMREF_VOLSTRESS",
      "(unused kind 38)",
      "(unused kind 39)",
      "GMINITDISP (GMNODE_INITDISP)",
      "GMFACE_FRACTURE",
      "GMBCFRACTURE",
      "GMBCFRACTURE",
      "GMBCFRACTURETABLE/GM_FRAC_NORMAL_DEFORMATION",
      "GM_FRAC_NORMAL_DEFORMATION (GMCONTACT_TANGENT_PROPS5)",
      "GMFRACTURESHEARPROPS (GMCONTACT_TANGENT_PROPS)",
      "GMFRACTURESHEARPROPS (GMCONTACT_TANGENT_PROPS)",
      "GMCONTACTMODEL (GMCONTACT_MODEL)",
      "GMEQCONSTRAINT",
      "GMBCSTRESSFACES",
      "GMBCDISPNODES",
      "GMBCDISPFACES",
      "GMCELL_PERM_PORO_POW_N",
  };
  static_assert(sizeof(names) / sizeof(names[0]) == 54);
  return kind >= 0 && kind < 54 ? names[kind] : "(unknown kind)";
}

}  // namespace kova
