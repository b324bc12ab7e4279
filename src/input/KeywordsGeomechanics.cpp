// Group 7 of the deck reader: the input of the finite-element mechanics model.
// Every keyword fills one numbered data array of the current region's
// geomechanics input (two for the fracture tables), stored as doubles whatever
// the numbers mean, or the mechanics Newton settings. Many names are aliases
// that fill the same array the same way; one table below maps each name to its
// array and its way of writing it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Fatal.hpp"
#include "common/KeywordStream.hpp"
#include "common/Logger.hpp"
#include "common/MemoryLimit.hpp"
#include "input/GeomechanicsInput.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"

namespace kova {

namespace {

enum class Way {
  Nonlinear,     // GMNONLINEAR settings
  Tuning,        // GMTUNING settings
  Dimens,        // cells, nodes; swapped after reading
  Dims,          // nodes, cells
  Collapse,      // first value only
  Stiffness,     // exactly 36 values appended
  Replace,       // the array holds exactly the record
  Overwrite,     // the record overwrites the leading entries
  CellReplace,   // per cell, replacing the array
  CellOverwrite, // per cell, overwriting the array
  Table,         // count appended to kind, values appended to kind + 1
  FourRowTable,  // count appended to kind, values to the four-value store
};

struct Entry {
  std::string_view name;
  Way way;
  int kind;
};

// In the order the names are compared (names are unique, so only the first
// match can hit).
constexpr Entry kEntries[] = {
    {"GMNONLINEAR", Way::Nonlinear, 1},
    {"GMTUNING", Way::Tuning, 1},
    {"GMUPDATETRANS", Way::Overwrite, 6},
    {"GMTRAN_UPDATE2", Way::Overwrite, 6},
    {"GMEQCONSTRAINT", Way::Replace, 49},
    {"GMDIMENS", Way::Dimens, 2},
    {"GMCOLLAPSEVRTX", Way::Collapse, 5},
    {"GMELEMENTS", Way::Overwrite, 7},
    {"GMFACES", Way::Overwrite, 11},
    {"GMATOMS", Way::Overwrite, 4},
    {"GMCOORDINATES", Way::Replace, 3},
    {"GMDIMS", Way::Dims, 2},
    {"GMNODE_COLLAPSE", Way::Collapse, 5},
    {"GMNODE_COORDS", Way::Replace, 3},
    {"GMCELL_NODES", Way::Replace, 8},
    {"GMCELL_TYPE", Way::Replace, 9},
    {"GMCELL_TO_FLOWCELLS", Way::Replace, 10},
    {"GMFACE_NODES", Way::Replace, 12},
    {"GMFACE_TYPE", Way::Replace, 13},
    {"GMFACE_GMCELLS", Way::Replace, 14},
    {"GMMODEL", Way::CellOverwrite, 0},
    {"GMCELL_MODEL", Way::CellOverwrite, 0},
    {"GMREGION", Way::CellOverwrite, 20},
    {"GMCIJ", Way::Stiffness, 30},
    {"GMCELL_REGION", Way::CellOverwrite, 20},
    {"GMREGION_CIJ", Way::Stiffness, 30},
    {"GMBCFORCEFACES", Way::Replace, 15},
    {"GMFACE_TRACTION_N", Way::Replace, 15},
    {"GMFACE_TRACTION_TXYZ", Way::Replace, 16},
    {"GMBCNODESX", Way::Replace, 17},
    {"GMBCNODESY", Way::Replace, 18},
    {"GMBCNODESZ", Way::Replace, 19},
    {"GMNODE_BCDISPX", Way::Replace, 17},
    {"GMNODE_BCDISPY", Way::Replace, 18},
    {"GMNODE_BCDISPZ", Way::Replace, 19},
    {"GMDENSITY", Way::CellReplace, 26},
    {"GMBIOTC", Way::CellReplace, 23},
    {"GMBIOTFLOW", Way::CellReplace, 24},
    {"GMYOUNGMOD", Way::CellReplace, 21},
    {"GMPOISSONR", Way::CellReplace, 22},
    {"GMCOHESION", Way::CellReplace, 27},
    {"GMFRICTION", Way::CellReplace, 28},
    {"GMTHERMAL_EXPANSION", Way::CellReplace, 31},
    {"GMCELL_DENSITY", Way::CellReplace, 26},
    {"GMCELL_PLASTIC_BETA", Way::CellReplace, 25},
    {"GMCELL_BIOT", Way::CellReplace, 23},
    {"GMCELL_BIOT_FLOW", Way::CellReplace, 24},
    {"GMCELL_YOUNG", Way::CellReplace, 21},
    {"GMCELL_POISSON", Way::CellReplace, 22},
    {"GMCELL_COHESION", Way::CellReplace, 27},
    {"GMCELL_FRICTION", Way::CellReplace, 28},
    {"GMCELL_DILATION", Way::CellReplace, 29},
    {"GMCELL_PERM_PORO_POW_N", Way::CellReplace, 53},
    {"GMCELL_THERMAL_EXPANSION", Way::CellReplace, 31},
    {"GMCELL_PORE_THERMAL_EXPANSION", Way::CellReplace, 32},
    {"GMCELL_ISO_HARD_MODULUS", Way::CellReplace, 33},
    {"GMREF_PRESSURE", Way::CellReplace, 35},
    {"GMREF_VOLSTRESS", Way::CellReplace, 37},
    {"GMREF_TEMPERATURE", Way::CellReplace, 36},
    {"GMBCFRACTURE", Way::Table, 42},
    {"GMFRACTURESHEARPROPS", Way::Table, 46},
    {"GMBCFRACTURETABLE", Way::FourRowTable, 44},
    {"GM_FRAC_NORMAL_DEFORMATION", Way::Table, 44},
    {"GMCONTACTMODEL", Way::Overwrite, 48},
    {"GMFACE_FRACTURE", Way::Replace, 41},
    {"GMCONTACT_TANGENT_PROPS", Way::Table, 46},
    {"GMCONTACT_TANGENT_PROPS4", Way::FourRowTable, 44},
    {"GMCONTACT_TANGENT_PROPS5", Way::Table, 44},
    {"GMCONTACT_MODEL", Way::Overwrite, 48},
    {"GMINITDISP", Way::Overwrite, 40},
    {"GMNODE_INITDISP", Way::Overwrite, 40},
    {"GMBCDISPFACES", Way::Replace, 52},
    {"GMBCSTRESSFACES", Way::Replace, 50},
    {"GMBCDISPNODES", Way::Replace, 51},
    {"GMREFSTRESS", Way::Overwrite, 34},
};
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == 75, "one entry per geomechanics keyword");

std::string str(std::size_t n) { return std::to_string(n); }

// Least memory of one mechanics node (three coordinates, three displacements)
// and of one mechanics cell (an element of four nodes and about twenty
// per-cell property values).
constexpr std::uint64_t kBytesPerNode = 6 * sizeof(double);
constexpr std::uint64_t kBytesPerCell = 4 * sizeof(std::int32_t) + 20 * sizeof(double);

// The per-cell rule: the mechanics cell count must be known (GMDIMENS or
// GMDIMS before), then one value stands for every cell, fewer than the cell
// count end the run and more give a warning.
void expandPerCell(const GeomechanicsInput& gm, std::vector<double>& values) {
  const std::vector<double>& dims = gm.data[GeomechanicsInput::dimensionsKind];
  if (dims.size() < 2) {
    std::cout << "cells amount must be defined before geometry\n" << std::flush;
    fatalExit(-1);
  }
  Keywords::expandValues(values, static_cast<std::size_t>(dims[1]));
}

// A per-cell record may not expand past the cell count (when it is known; the
// expansion rule reports a missing count).
void limitToCells(KeywordStream& in, const GeomechanicsInput& gm) {
  const std::vector<double>& dims = gm.data[GeomechanicsInput::dimensionsKind];
  if (dims.size() >= 2) in.setMaxItems(std::max<std::size_t>(static_cast<std::size_t>(dims[1]), 1));
}

// Node and cell counts are used as sizes later on: whole numbers from 0 on.
void requireCounts(const std::vector<double>& v, const char* keyword) {
  if (v.size() < 2)
    fatal(std::string(keyword) +
              " keyword: the node count and the cell count have to be specified. You have specified " +
              str(v.size()) + " parameters. Exit...\n",
          1);
  for (int i = 0; i < 2; ++i)
    if (!(v[i] >= 0.0 && v[i] <= std::numeric_limits<std::int32_t>::max() && v[i] == std::floor(v[i])))
      fatal(std::string(keyword) + " keyword: the node and cell counts must be whole numbers not below zero. Exit...\n",
            1);
}

// The mechanics model holds per node its coordinates and per cell its element
// record and rock properties: a mesh the machine cannot hold is refused before
// any per-cell keyword sizes an array by it. dims holds nodes, cells.
void requireMeshMemory(const std::vector<double>& dims, const KeywordStream& in) {
  const std::string where = in.keyword() + " keyword in file " + in.fileName();
  requireMemory(where + ", nodes", static_cast<std::uint64_t>(dims[0]), kBytesPerNode);
  requireMemory(where + ", cells", static_cast<std::uint64_t>(dims[1]), kBytesPerCell);
}

}  // namespace

bool Keywords::geomechanicsKeyword(const std::string& keyword) {
  const Entry* entry = nullptr;
  for (const Entry& e : kEntries)
    if (e.name == keyword) {
      entry = &e;
      break;
    }
  if (entry == nullptr) return false;

  GeomechanicsInput& gm = m_current->geomechanicsInput;
  std::vector<double>& array = gm.kind(entry->kind);
  switch (entry->way) {
    case Way::Nonlinear: GMNONLINEARKeyword(); break;
    case Way::Tuning: GMTUNINGKeyword(); break;
    case Way::Dimens: GMDIMENSKeyword(); break;
    case Way::Dims: GMDIMSKeyword(); break;
    case Way::Collapse: GMCOLLAPSEVRTXKeyword(); break;
    case Way::Stiffness: GMCIJKeyword(); break;
    case Way::Replace:
      array.clear();
      stream().readDoubles(array);
      break;
    case Way::Overwrite: readOverEarlier(array, entry->name); break;
    case Way::CellReplace: {
      std::vector<double> values;
      limitToCells(stream(), gm);
      stream().readDoubles(values);
      expandPerCell(gm, values);
      array = std::move(values);
      break;
    }
    case Way::CellOverwrite:
      // The record overwrites the leading entries (a shorter record over an
      // earlier one keeps the old tail, told at level 0); the cell check and
      // the length rule then apply to the array as it stands.
      limitToCells(stream(), gm);
      readOverEarlier(array, entry->name);
      expandPerCell(gm, array);
      break;
    case Way::Table:
    case Way::FourRowTable: {
      std::vector<double> values;
      stream().readDoubles(values);
      std::vector<double>& rows = gm.kind(entry->kind + 1);
      if (entry->kind != 44) {
        array.push_back(static_cast<double>(values.size()));
        rows.insert(rows.end(), values.begin(), values.end());
        break;
      }
      // Contact tables: kind 44 counts every table in five-value rows, in
      // keyword order; a four-value table is widened row by row into kind 45.
      const std::size_t width = entry->way == Way::FourRowTable ? 4 : 5;
      if (values.size() % width != 0)
        fatal(std::string(entry->name) + " keyword: " + str(values.size()) + " values are not whole rows of " +
                  str(width) + ". Exit...\n",
              1);
      gm.contactTableWidths.push_back(static_cast<int>(width));
      array.push_back(static_cast<double>(values.size() / width * 5));
      if (width == 5) {
        rows.insert(rows.end(), values.begin(), values.end());
        break;
      }
      gm.fourValueRows.insert(gm.fourValueRows.end(), values.begin(), values.end());
      for (std::size_t r = 0; r < values.size(); r += 4) {
        rows.insert(rows.end(), values.begin() + static_cast<std::ptrdiff_t>(r),
                    values.begin() + static_cast<std::ptrdiff_t>(r + 4));
        rows.push_back(values[r + 3]);
      }
      break;
    }
  }
  return true;
}

void Keywords::GMNONLINEARKeyword() {
  GeomechanicsInput& gm = m_current->geomechanicsInput;
  std::vector<double> v{gm.gmMinNewtonIterations, gm.gmMaxNewtonIterations, 0.0, 0.0, gm.gmPenaltyModel,
                        0.0,                      gm.gmPenaltyMin,          gm.gmPenaltyMax, gm.gmBracketLeft,
                        gm.gmBracketRight};
  stream().readDoublesKeepingDefaults(v);
  gm.gmMinNewtonIterations = v[0];
  gm.gmMaxNewtonIterations = v[1];
  gm.gmPenaltyModel = v[4];
  gm.gmPenaltyMin = v[6];
  gm.gmPenaltyMax = v[7];
  // This form always resets the brackets; values 9 and 10 are read only.
  gm.gmBracketLeft = -1.0;
  gm.gmBracketRight = -1.0;
  gm.gmTuningGiven = true;
}

void Keywords::GMTUNINGKeyword() {
  GeomechanicsInput& gm = m_current->geomechanicsInput;
  std::vector<double> v{gm.gmMinNewtonIterations, gm.gmMaxNewtonIterations, gm.gmPenaltyModel,
                        gm.gmPenaltyMin,          gm.gmPenaltyMax,          gm.gmBracketLeft,
                        gm.gmBracketRight,        gm.gmPenaltyMultiplier};
  stream().readDoublesKeepingDefaults(v);
  gm.gmMinNewtonIterations = v[0];
  gm.gmMaxNewtonIterations = v[1];
  gm.gmPenaltyModel = v[2];
  gm.gmPenaltyMin = v[3];
  gm.gmPenaltyMax = v[4];
  gm.gmBracketLeft = v[5];
  gm.gmBracketRight = v[6];
  gm.gmPenaltyMultiplier = v[7];
  gm.gmTuningGiven = true;
}

void Keywords::GMDIMENSKeyword() {
  std::vector<double> v;
  stream().readDoubles(v);
  requireCounts(v, "GMDIMENS");
  std::swap(v[0], v[1]);  // stored as nodes, cells
  requireMeshMemory(v, stream());
  m_current->geomechanicsInput.kind(GeomechanicsInput::dimensionsKind) = std::move(v);
}

void Keywords::GMDIMSKeyword() {
  std::vector<double> v;
  stream().readDoubles(v);
  requireCounts(v, "GMDIMS");
  requireMeshMemory(v, stream());
  m_current->geomechanicsInput.kind(GeomechanicsInput::dimensionsKind) = std::move(v);
}

void Keywords::GMCOLLAPSEVRTXKeyword() {
  std::vector<double> v;
  stream().readDoubles(v);
  if (v.empty())
    fatal(stream().keyword() + " keyword: the collapse level has to be specified. You have specified 0 parameters. "
                               "Exit...\n",
          1);
  m_current->geomechanicsInput.kind(GeomechanicsInput::collapseKind).assign(1, v.front());
}

void Keywords::GMCIJKeyword() {
  std::vector<double> v;
  stream().readDoubles(v);
  if (v.size() != 36) fatal("CIJKL matrix is specified incorrectly: 36 values MUST be entered\n", 1);
  std::vector<double>& cij = m_current->geomechanicsInput.kind(30);
  cij.insert(cij.end(), v.begin(), v.end());
}

}  // namespace kova
