#pragma once
// Names and units of the result file's datasets, written as attributes so
// that a reader of the file alone (h5py, h5dump) knows what each holds:
//   every dataset     "units" (one string, or one per column or compound
//                     member) and "description"
//   PTZ, WELLS_PTZ,   "columns": PRES, TEMP, ZC_<component> ...
//   NEWTON/PTZ
//   AIM/AIM           "columns": LEVEL, CFL, then the throughput entries
//   WELL_STATES       "rows": the well names; "members": the compound's members
//   STREAMLINES       "members"
//   the block group   "components", "phases", "wells"
// Units are those of the whole program: bar, K, m, day; amounts in kg for
// the black-oil and dead-oil fluids (component amounts at surface densities),
// in mol for the others. "1" marks a dimensionless value, a count or a code.
// The datasets themselves are not touched.
#include <hdf5.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "input/SimulationData.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

class Well;

// What the labels of a block group are made of.
struct ResultFileNames {
  std::vector<std::string> components;  // nc names
  std::vector<std::string> phases;      // np names
  std::vector<std::string> wells;       // the block's wells, in WELL_STATES row order
  std::string amountUnit;               // unit of a component amount
  std::string compositionUnit;          // what an overall composition is a fraction of
};

// The names of the run's components and phases and of a block's wells:
// black-oil and dead-oil components carry the name of their phase; other
// fluids their deck names when there are nc of them, else COMP1 ..; phases
// GAS, OIL, WATER by the model's phase indices, else PHASE1 ...
ResultFileNames resultFileNames(const SimulationData& data, const CellPropertyLayout& layout,
                                std::span<const std::shared_ptr<Well>> wells);

// Labels of the RESTART group's datasets (group: the open RESTART group).
bool labelRestartGroup(hid_t group);
// Labels of every dataset a block group holds, and the group's names (group:
// the open block group).
bool labelBlockGroup(hid_t group, const ResultFileNames& names);
// Labels of the UNKNOWNS dataset, made at the block's first record.
bool labelUnknownRows(hid_t group);
// The row labels of WELL_STATES (the well names) and the group's well list.
bool labelWellRows(hid_t group, const std::vector<std::string>& wells);
// Labels of the NEWTON subgroup's datasets (group: the open NEWTON group).
bool labelIterationGroup(hid_t group, const ResultFileNames& names);
// Labels of the geomechanics block's group (group: the open group).
bool labelGeomechanicsGroup(hid_t group);

}  // namespace kova
