/*
 * Builds the names and units of a run once and writes them as text attributes on datasets that
 * already exist. resultFileNames gathers the component, phase and well names into one record, and
 * the block and iteration functions turn that record into column lists and descriptions. A dataset
 * that is absent is skipped and counts as success, so labelling has to follow the creation of the
 * datasets. The functions return false when an attribute write fails; those covering many datasets
 * still go on to label the rest.
 */
#include "output/ResultFileLabels.hpp"

#include "input/PhaseIndices.hpp"
#include "output/Hdf5Attributes.hpp"
#include "output/Hdf5Dataset.hpp"
#include "wells/Well.hpp"

namespace kova {

namespace {

// Numbering starts at 1: stem "PHASE" with n = 3 gives PHASE1, PHASE2, PHASE3. A zero or negative
// n gives an empty list.
std::vector<std::string> numbered(const std::string& stem, std::int32_t n) {
  std::vector<std::string> names;
  for (std::int32_t i = 1; i <= n; ++i) names.push_back(stem + std::to_string(i));
  return names;
}

// One label set of a dataset with a single unit.
struct Label {
  const char* path;
  const char* units;
  const char* description;
};

// Paths are relative to group and may lead into a subgroup, as "AIM/AIM_RATIO" does. When the
// units cannot be written the description is not attempted.
bool labelOne(hid_t group, const Label& label) {
  if (!linkExists(group, label.path)) return true;  // not made in this run
  return writeTextAttribute(group, label.path, "units", label.units) &&
         writeTextAttribute(group, label.path, "description", label.description);
}

// PTZ-like datasets: {rows, nc + 2, entries}; axes names the three axes.
bool labelStateColumns(hid_t group, const std::string& path, const ResultFileNames& names, const std::string& axes,
                       const std::string& entries) {
  if (!linkExists(group, path)) return true;
  // Both lists grow in step, so entry i of units belongs to entry i of columns. Two components A
  // and B give PRES, TEMP, ZC_A, ZC_B with bar, K, 1, 1, which matches the nc + 2 columns of the
  // dataset.
  std::vector<std::string> columns = {"PRES", "TEMP"}, units = {"bar", "K"};
  for (const std::string& c : names.components) {
    columns.push_back("ZC_" + c);
    units.push_back("1");
  }
  return writeTextListAttribute(group, path, "columns", columns) &&
         writeTextListAttribute(group, path, "units", units) &&
         writeTextAttribute(group, path, "description",
                            axes + ": pressure, temperature and the overall " + names.compositionUnit +
                                " of each component (columns named by the attribute columns); " + entries);
}

}  // namespace

ResultFileNames resultFileNames(const SimulationData& data, const CellPropertyLayout& layout,
                                std::span<const std::shared_ptr<Well>> wells) {
  ResultFileNames names;
  const std::int32_t np = layout.numPhases, nc = layout.numComponents;
  // Numbered names come first so that each phase has one; the loop below replaces those whose
  // index is known.
  names.phases = numbered("PHASE", np);
  const struct {
    int index;
    const char* name;
  } known[] = {{data.phases.gas, "GAS"}, {data.phases.oil, "OIL"}, {data.phases.water, "WATER"}};
  // An index that is negative or not below np is passed over, which also keeps the write inside
  // the vector. With np = 2, gas 0, oil 1 and water -1 the result is GAS, OIL.
  for (const auto& k : known)
    if (k.index >= 0 && k.index < np) names.phases[static_cast<std::size_t>(k.index)] = k.name;
  const FluidType fluid = data.solverControl.model.fluidType;
  const bool phaseComponents = fluid == FluidType::BlackOil || fluid == FluidType::DeadOil;
  // Phase names can stand for components only when the counts agree, since component i takes the
  // name of phase i. Otherwise the deck names are tried, and they too must number exactly nc, so
  // the list always fits the composition columns.
  if (phaseComponents && nc == np) {
    names.components = names.phases;
  } else if (data.fluid.compNames.size() == static_cast<std::size_t>(nc)) {
    names.components = data.fluid.compNames;
  } else {
    names.components = numbered("COMP", nc);
  }
  // The units follow the fluid type alone: a black-oil run whose nc differs from np takes its
  // names from another branch but still reports kg and mass fractions.
  names.amountUnit = phaseComponents ? "kg" : "mol";
  names.compositionUnit = phaseComponents ? "mass fraction" : "mole fraction";
  // The order of the span is kept because these names later label the rows of WELL_STATES. Each
  // pointer is dereferenced and must not be null.
  for (const auto& well : wells) names.wells.push_back(well->name);
  return names;
}

bool labelRestartGroup(hid_t group) {
  static const Label labels[] = {
      {"TIMES", "day", "[record]: simulation time of the record"},
      {"DELTA_T", "day", "[record]: time step of the run clock at the record"},
      {"DELTA_MULT", "1", "[record]: time-step multiplier at the record"},
      {"INPUT_TIME", "day", "[record]: time elapsed in the current input region"},
      {"INPUT_DATA", "1", "[record]: index of the current input region (from 0)"},
      {"REPORT_INDEX", "1", "[record]: report index within the input region"},
  };
  bool ok = true;
  // The call stands before "&& ok" so that it runs even after an earlier failure; the other order
  // would leave the remaining datasets without labels.
  for (const Label& label : labels) ok = labelOne(group, label) && ok;
  return ok;
}

bool labelUnknownRows(hid_t group) {
  return labelOne(group, {"UNKNOWNS", "1",
                          "[cell, column, record]: the phase variables of each cell's state (phase compositions, "
                          "saturations, fugacities, phase fractions; the property columns UNKNOWN_COLUMNS lists): "
                          "with PTZ a restart continues from these"}) &&
         labelOne(group, {"UNKNOWN_COLUMNS", "1", "[column]: property column of each UNKNOWNS column"});
}

bool labelGeomechanicsGroup(hid_t group) {
  return labelOne(group, {"GEOMECHANICS_STATE", "1",
                          "[record]: geomechanics block state (vDoubleData: displacements, then the plastic strains of "
                          "every Gauss point; vZ: hardening per Gauss point, then per cell its centre plastic strains "
                          "and hardening), record k at /RESTART/TIMES[k]"});
}

bool labelBlockGroup(hid_t group, const ResultFileNames& names) {
  const std::string amount = names.amountUnit;
  // The path "." addresses the group itself, so these two lists hang on the group and are written
  // whichever datasets exist.
  bool ok = writeTextListAttribute(group, ".", "components", names.components) &&
            writeTextListAttribute(group, ".", "phases", names.phases);
  const std::string records = "record k at /RESTART/TIMES[k]";
  ok = labelStateColumns(group, "PTZ", names, "[cell, column, record]", records) && ok;
  ok = labelStateColumns(group, "WELLS_PTZ", names, "[well or mechanics node after the cells, column, record]",
                         records) &&
       ok;
  static const Label labels[] = {
      {"STATUS_PTZ", "1", "[item, record]: phase status code of each cell, then of each well node"},
      {"MAX_DP", "bar", "[record]: largest pressure change of the last update"},
      {"MAX_DS", "1", "[record]: largest saturation change of the last update"},
      {"MAX_DX", "1", "[record]: largest phase-composition change of the last update"},
      {"ACTIVE_CELLS", "1", "[grid cell, record]: index of each grid cell among the active cells, negative when inactive"},
      {"MAX_RHS", "1", "[cell, record]: largest normalized residual of the cell's equations"},
      {"GEO_STATES", "1", "[record]: geomechanics coupling state of the block"},
      {"AIM/AIM_RATIO", "1/day", "[record]: 1 / dt of the step"},
      {"AIM/AIM_CFL_PER_NODE", "1", "[record]: throughput entries per cell, 2 (components + phases)"},
      {"AIM/AIM_NA", "1", "[record]: unknowns per cell of the formulation"},
      {"AIM/AIM_CFL_LIMIT", "1", "[record]: CFL limit of the adaptive implicit controller"},
      {"AIM/AIM_MAX_CFL", "1", "[record]: largest CFL number of the adaptive implicit controller"},
  };
  for (const Label& label : labels) ok = labelOne(group, label) && ok;

  if (linkExists(group, "AIM/AIM")) {
    // Two fixed columns are followed by four runs, in for components and phases, then out for the
    // same. With nc = 2 and np = 3 that makes 2 + 2 + 3 + 2 + 3 = 12 columns, ten of them
    // throughput entries, the 2 (components + phases) described for AIM_CFL_PER_NODE.
    std::vector<std::string> columns = {"LEVEL", "CFL"}, units = {"1", "1/day"};
    // Name and unit are appended together, which keeps the two lists equally long.
    const auto add = [&](const std::string& stem, const std::vector<std::string>& of, const std::string& unit) {
      for (const std::string& name : of) {
        columns.push_back(stem + name);
        units.push_back(unit);
      }
    };
    add("IN_", names.components, amount + "/day");
    add("IN_VOLUME_", names.phases, "m3/day");
    add("OUT_", names.components, amount + "/day");
    add("OUT_VOLUME_", names.phases, "m3/day");
    // The three writes stop at the first failure among them, while the trailing ok carries
    // failures of earlier datasets into the result without preventing this attempt.
    ok = writeTextListAttribute(group, "AIM/AIM", "columns", columns) &&
         writeTextListAttribute(group, "AIM/AIM", "units", units) &&
         writeTextAttribute(group, "AIM/AIM", "description",
                            "[cell, column, record]: implicit level, CFL number / dt, then the amount of each "
                            "component and the volume of each phase that entered and that left the cell in the "
                            "step, / dt") &&
         ok;
  }
  if (linkExists(group, "WELL_STATES")) {
    // Members and units are parallel lists of eight, paired by position: vAverageDensity is sixth
    // and so is kg/m3. A change to one list needs the same change in the other.
    ok = writeTextListAttribute(group, "WELL_STATES", "members",
                                {"vPressures", "vTemperatures", "vZ", "vPhaseRates", "vPhaseRatesAtSC",
                                 "vAverageDensity", "vIntData", "vDoubleData"}) &&
         writeTextListAttribute(group, "WELL_STATES", "units",
                                {"bar", "K", "1", "m3/day", "m3/day", "kg/m3", "1", "1"}) &&
         writeTextAttribute(group, "WELL_STATES", "description",
                            "[well, record]: saved state of each well (rows named by the attribute rows): node "
                            "pressures and temperatures, node compositions, phase rates of each perforation at "
                            "reservoir conditions, well phase rates at standard conditions (then the energy rate), "
                            "node mixture densities, control codes, control data; closed wells hold empty arrays") &&
         ok;
  }
  if (linkExists(group, "STREAMLINES")) {
    ok = writeTextListAttribute(group, "STREAMLINES", "members", {"Indices", "Point"}) &&
         writeTextListAttribute(group, "STREAMLINES", "units", {"1", "1"}) &&
         writeTextAttribute(group, "STREAMLINES", "description",
                            "[streamline, record]: cells passed (indices) and points (x, y, z) of each traced "
                            "streamline, each point in local coordinates (0 to 1 along each axis) of the cell "
                            "of the same position") &&
         ok;
  }
  // Called before ok is tested, so the well names are written even if an earlier label failed.
  return labelWellRows(group, names.wells) && ok;
}

bool labelWellRows(hid_t group, const std::vector<std::string>& wells) {
  // The group's list is written even without a WELL_STATES dataset; the same names then become its
  // row labels, so wells must be in row order.
  bool ok = writeTextListAttribute(group, ".", "wells", wells);
  if (linkExists(group, "WELL_STATES")) ok = writeTextListAttribute(group, "WELL_STATES", "rows", wells) && ok;
  return ok;
}

bool labelIterationGroup(hid_t group, const ResultFileNames& names) {
  // Shares the column layout of the block's PTZ, but the last axis counts iteration outputs
  // instead of RESTART records; the RECORD dataset links each entry to its record.
  bool ok = labelStateColumns(group, "PTZ", names, "[item, column, entry]",
                              "one entry per output between RESTART records");
  static const Label labels[] = {
      {"STATUS_PTZ", "1", "[item, entry]: phase status code of each item at the iteration output"},
      {"ITERATION", "1", "[entry]: Newton iteration of the output"},
      {"RECORD", "1", "[entry]: the RESTART record the output follows"},
      {"MAX_DP", "bar", "[entry]: largest pressure change of the last update"},
      {"MAX_DS", "1", "[entry]: largest saturation change of the last update"},
      {"MAX_DX", "1", "[entry]: largest phase-composition change of the last update"},
  };
  for (const Label& label : labels) ok = labelOne(group, label) && ok;
  return ok;
}

}  // namespace kova
