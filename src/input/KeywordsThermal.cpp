// Group 6 of the deck reader: per-component coefficients of the thermal
// property correlations (ideal-gas enthalpy, heat of vaporization, gas and
// liquid heat capacities, boiling temperature) and the reference temperature.
//
// Each array keyword gives the whole array: a keyword repeated in one region
// replaces the earlier values (with a warning) instead of overwriting only
// their leading entries.
#include <algorithm>
#include <istream>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/KeywordStream.hpp"
#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"

namespace kova {

bool Keywords::thermalKeyword(const std::string& k) {
  EosData& eos = m_current->fluid.eos;
  if (k == "ENTHA") thermalArrayKeyword(k, eos.enthA);
  else if (k == "ENTHB") thermalArrayKeyword(k, eos.enthB);
  else if (k == "ENTHC") thermalArrayKeyword(k, eos.enthC);
  else if (k == "ENTHD") thermalArrayKeyword(k, eos.enthD);
  else if (k == "ENTHE") thermalArrayKeyword(k, eos.enthE);
  else if (k == "ENTHF") thermalArrayKeyword(k, eos.enthF);
  else if (k == "TEMR") TEMRKeyword();
  else if (k == "HVR") thermalArrayKeyword(k, eos.hvr);
  else if (k == "EV") thermalArrayKeyword(k, eos.ev);
  else if (k == "CPG1") thermalArrayKeyword(k, eos.cpg1);
  else if (k == "CPG2") thermalArrayKeyword(k, eos.cpg2);
  else if (k == "CPG3") thermalArrayKeyword(k, eos.cpg3);
  else if (k == "CPG4") thermalArrayKeyword(k, eos.cpg4);
  else if (k == "CPL1") thermalArrayKeyword(k, eos.cpl1);
  else if (k == "CPL2") thermalArrayKeyword(k, eos.cpl2);
  else if (k == "CPL3") thermalArrayKeyword(k, eos.cpl3);
  else if (k == "CPL4") thermalArrayKeyword(k, eos.cpl4);
  else if (k == "HVAPR") thermalArrayKeyword(k, eos.hvapr);
  else if (k == "TB") thermalArrayKeyword(k, eos.tb);
  else return false;
  return true;
}

void Keywords::thermalArrayKeyword(const std::string& keyword, std::vector<double>& target) {
  FluidData& fluid = m_current->fluid;
  if (!target.empty())
    Logger::instance().channel(0) << "Warning: " << keyword
                                  << " keyword given again: its values replace the earlier ones.\n";
  target.clear();
  stream().setMaxItems(std::max<std::size_t>(countOf(fluid.nc), 1));
  stream().readDoubles(target);  // no sign test: negative coefficients are valid
  expandValues(target, countOf(fluid.nc));
  fluid.eos.nc = fluid.nc;
}

void Keywords::TEMRKeyword() {
  // One number straight from the stream, not a "/"-ended record.
  std::istream& in = stream().stream();
  eatCommentsAndSpaces(in);
  double value = 0.0;
  if (!(in >> value)) {
    in.clear();
    fatal("TEMR keyword: the reference temperature is missing or not a number. Exit...\n", 1);
  }
  if (value < 0.0) fatal("TEMR must be more than zero. Exit...\n", 1);
  m_current->fluid.temr = value;
}

}  // namespace kova
