// Group 5 of the deck reader: model choice, time-step tuning, linear,
// nonlinear, facility, sequential and implicit solver settings, termination,
// output, logging, restart, active window, streamlines and Jacobian debugging.
// TSTEP, of the same group, is in Keywords.cpp.
//
// Numbers given as words are converted with parseNumber; a refused value
// (not a number, "*" where no default exists, negative) ends the process with
// a message naming the keyword and the word, since going on would run with a
// value the deck did not ask for.
#include <cmath>
#include <cstddef>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/KeywordStream.hpp"
#include "common/Logger.hpp"
#include "common/MemoryLimit.hpp"
#include "common/ParseNumber.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/PhaseIndices.hpp"
#include "input/RunControlEnumerations.hpp"
#include "input/SimulationData.hpp"
#include "platform/Files.hpp"

namespace kova {

namespace {

// Callers use this as the whole failure branch of a refused parse and go straight on with the
// target afterwards. That works because fatal does not return, which [[noreturn]] also tells the
// compiler.
[[noreturn]] void badWord(std::string_view keyword, std::string_view what, std::string_view word) {
  fatal(std::string(keyword) + " keyword: " + std::string(what) + " '" + std::string(word) +
            "' is specified incorrectly. Exit...\n",
        1);
}

// Uses the stream's default format rather than std::to_string, which has six fixed decimals: a
// step of 1e-9 reads as 1e-09 in the message instead of 0.000000.
std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Shown for KVALUE, MFLASH and GHCFLASH, which take the phase count from word 5. The compositional
// choices use the four-word text below, because their phase count is preset and may be left out.
constexpr const char* kModelHeading5 =
    "At least 5 parameters are needed for the MODEL keyword ():\n"
    "\t Formulation\n"
    "\tFlash Type\n"
    "\t Thermal option\n"
    "\t Number of components\n"
    "\t Number of phases\n"
    "\tExit...\n";
constexpr const char* kModelHeading4 =
    "At least 4 parameters are needed for the MODEL keyword ():\n"
    "\t Formulation\n"
    "\tFlash Type\n"
    "\t Thermal option\n"
    "\t Number of components\n";

// Words of one record as written (no upper-casing), repeats expanded.
std::vector<std::string> readWordsAsWritten(KeywordStream& in) {
  // Skips comments and blanks ahead of the record, so that its first word is the first one
  // returned. RESTART reads through here to keep the letter case of its file name.
  eatCommentsAndSpaces(in.stream());
  return expandRepeats(readRecord(in));
}

}  // namespace

// Returns false, with the stream untouched, when k is not one of these keywords. A handler reads
// its own record. DEBUG_JACOBIAN has none, so its branch sets the file field to 0 and takes
// nothing from the stream.
bool Keywords::runControlKeyword(const std::string& k) {
  if (k == "MODEL") MODELKeyword();
  else if (k == "TUNING") TUNINGKeyword();
  else if (k == "LINEAR") LINEARKeyword();
  else if (k == "NONLINEAR") NONLINEARKeyword();
  else if (k == "SEQCONV") SEQCONVKeyword();
  else if (k == "IMPLICIT") IMPLICITKeyword();
  else if (k == "TSTEP") TSTEPKeyword();
  else if (k == "OUTPUT") OUTPUTKeyword();
  else if (k == "VERBOSE") VERBOSEKeyword();
  else if (k == "ACTIVEWINDOW") ACTIVEWINDOWKeyword();
  else if (k == "RESTART") RESTARTKeyword();
  else if (k == "STREAMLINES") STREAMLINESKeyword();
  else if (k == "FACILITY") FACILITYKeyword();
  else if (k == "DEBUG_JACOBIAN") m_current->solverControl.diagnostics.jacobianDebugFile = 0;
  else if (k == "TERMINATION") TERMINATIONKeyword();
  else return false;
  return true;
}

// ---- MODEL --------------------------------------------------------------------

void Keywords::MODELKeyword() {
  // Word order is formulation, flash type, thermal option, component count, phase count, then the
  // aqueous and solid species counts. Two words are the least; each flash type below decides how
  // many more it needs.
  const std::vector<std::string> w = stream().readUpperStrings();
  requireMinimumCount(w, "MODEL", 2);
  SolverControl& control = m_current->solverControl;
  FluidData& fluid = m_current->fluid;
  LogChannel& log = Logger::instance().channel(0);
  // Just the black-oil and dead-oil cases fill the names again. Without the clear, a second MODEL
  // record that picks another fluid would keep the names of the first.
  fluid.compNames.clear();

  // Formulation and fluid type stay in locals until the end of the method, since the thermal
  // option and the flash type can still replace them.
  FormulationType formulation = parseFormulation(w[0]);
  FluidType fluidType = parseFluidType(w[1]);
  log << "FORMULATION:\t" << w[0] << "\nFLASH:\t\t" << w[1] << "\n";
  // With two words the thermal setting keeps the value it had. When it is switched on, the Natural
  // formulation is exchanged for its thermal variant; other formulations stay as given.
  if (w.size() >= 3) {
    control.model.thermal = parseThermalOption(w[2]);
    if (control.model.thermal) {
      log << "THERMAL mode is chosen\n";
      if (formulation == FormulationType::Natural) formulation = FormulationType::NaturalThermal;
    } else {
      log << "ISOTHERMAL mode is chosen\n";
    }
  }
  // Component and phase counts given as words 4 and 5 (and 6, 7 for the
  // aqueous and solid species).
  // KVALUE, MFLASH and GHCFLASH accept "*" (keep the count) and refuse a
  // negative one; the compositional choices need both counts written out.
  const auto count = [&](std::size_t index, std::int32_t& target, bool withDefault) {
    // withDefault drives both switches of parseNumber, the one for "*" and the one that refuses
    // negatives. With false a negative count therefore passes the parse, and the compositional
    // branch has to test nc and np itself.
    if (!parseNumber(w[index], target, withDefault, withDefault)) badWord("MODEL", "count", w[index]);
  };
  bool multiphase = false;
  bool twoPhase = false;
  switch (fluidType) {
    case FluidType::BlackOil:
      // Both counts are fixed by the fluid, so words 4 and 5 are not looked at. The component
      // names follow the phase numbering: gas 0, oil 1, water 2.
      fluid.np = 3;
      fluid.nc = 3;
      log << "Number of phases = 3\tNumber of components = 3\n";
      fluid.compNames = {"GAS", "OIL", "WATER"};
      gasPhaseIndex = 0;
      oilPhaseIndex = 1;
      waterPhaseIndex = 2;
      break;
    case FluidType::DeadOil:
      fluid.np = 2;
      fluid.nc = 2;
      log << "Number of phases = 2\tNumber of components = 2\n";
      fluid.compNames = {"WATER", "OIL"};
      // An index of -1 marks a phase the model does not have. Here water comes first, so names and
      // indices again agree: water 0, oil 1.
      gasPhaseIndex = -1;
      oilPhaseIndex = 1;
      waterPhaseIndex = 0;
      break;
    case FluidType::KValue:
      // Five words must be present even if both counts are "*", because the two calls below index
      // w[3] and w[4] directly.
      if (w.size() < 5) fatal(kModelHeading5, 1);
      count(3, fluid.nc, true);
      count(4, fluid.np, true);
      if (fluid.np < 3) {
        gasPhaseIndex = 0;
        oilPhaseIndex = 1;
        waterPhaseIndex = -1;
        log << "Number of phases = 2\n";
        twoPhase = true;
      } else {
        // Three phases are numbered water, gas, oil, which differs from the black-oil order. Code
        // that needs a certain phase has to go through these indices rather than assume a
        // position.
        waterPhaseIndex = 0;
        gasPhaseIndex = 1;
        oilPhaseIndex = 2;
        log << "Number of phases = 3\n";
        multiphase = true;
      }
      break;
    case FluidType::MFlash:
    case FluidType::GhcFlash:
      // These flash types move Natural to NaturalThermal whatever the thermal word said.
      // control.model.thermal itself is not changed here.
      if (formulation == FormulationType::Natural) formulation = FormulationType::NaturalThermal;
      if (w.size() < 5) fatal(kModelHeading5, 1);
      count(3, fluid.nc, true);
      count(4, fluid.np, true);
      if (fluid.np < 1) fatal("NP must be greater than zero. Exit...\n", 1);
      // Gas has index 1 in both layouts. With two phases oil takes 0 and water is absent;
      // otherwise water takes 0 and oil moves to 2.
      gasPhaseIndex = 1;
      if (fluid.np == 2) {
        oilPhaseIndex = 0;
        waterPhaseIndex = -1;
      } else {
        waterPhaseIndex = 0;
        oilPhaseIndex = 2;
      }
      multiphase = true;
      break;
    default: {  // COMPOSITIONAL, CVFLASH, RVFLASH, GAMMAFLASH
      log << "Two-Phase compositional model is chosen\n";
      // The gamma formulation overrides the flash word. Since fluidType is replaced before the
      // tests below, a record with GAMMA and RVFLASH gets neither the RV option nor the bypass.
      if (formulation == FormulationType::Gamma) {
        log << "GAMMA Formulation/Flash will be used\n";
        fluidType = FluidType::GammaFlash;
      }
      if (w.size() < 4) fatal(kModelHeading4, 1);
      // Preset because word 5 is optional here. If it is given, it is read just to confirm that it
      // says 2.
      fluid.np = 2;
      gasPhaseIndex = 0;
      oilPhaseIndex = 1;
      waterPhaseIndex = -1;
      count(3, fluid.nc, false);
      if (fluid.nc < 1) fatal("NC must be greater than zero. Exit...\n", 1);
      if (w.size() >= 5) {
        count(4, fluid.np, false);
        if (fluid.np != 2) fatal("NP must be equal to 2 for compositional model. Exit...\n", 1);
      }
      log << "Number of phases = 2\n";
      if (fluidType == FluidType::RvFlash) {  // word 6 is also its option
        fluid.rvFlash = true;
        log << "RF flash is chosen\n";
        // A word that is no number is refused by the nAq check below.
        std::int32_t option = fluid.rvFlashOption;
        // Parsed into a copy, so a refused word leaves rvFlashOption as it was. The same word is
        // read again as nAq further down: a 2 in this place sets the option to 2 and also asks for
        // two aqueous species.
        if (w.size() >= 6 && parseNumber(w[5], option, true, false)) fluid.rvFlashOption = option;
      }
      if (fluidType == FluidType::CvFlash || fluidType == FluidType::RvFlash) {
        log << "Bypass is chosen\n";
        fluid.bypass = true;
      }
      ReactionData& reactions = m_current->reactions;
      if (w.size() >= 6) {
        // The locals start from the current counts, so "*" or a missing word 7 keeps the old
        // value. Both are stored together once both have passed.
        std::int32_t nAq = reactions.nAq, ns = reactions.ns;
        const bool ok = parseNumber(w[5], nAq, true, true) && (w.size() < 7 || parseNumber(w[6], ns, true, true));
        if (!ok || nAq < 0 || ns < 0) fatal("nAq and ns must be non-negative. Exit...\n", 1);
        reactions.nAq = nAq;
        reactions.ns = ns;
      }
      twoPhase = true;
      break;
    }
  }
  // Every component pair has an interaction coefficient and every cell a
  // composition: a count the machine cannot hold even once per pair is
  // refused here, before any per-component keyword sizes an array by it.
  const std::uint64_t species = countOf(fluid.nc) + countOf(m_current->reactions.nAq);
  // Passes the species number as the count and one row of doubles as the size of each item, which
  // makes the request quadratic: 1000 species ask for 1000 x 8000 bytes, about 8 MB. Aqueous
  // species count too, so this has to follow the switch that may change nAq.
  requireMemory("MODEL keyword in file " + stream().fileName() + ", components", species,
                species * sizeof(double));
  control.model.formulation = formulation;
  control.model.fluidType = fluidType;
  control.model.multiphaseFlash = multiphase;
  control.model.twoPhaseFlash = twoPhase;
}

// ---- TUNING, LINEAR, NONLINEAR, FACILITY, SEQCONV, IMPLICIT, TERMINATION ---------------

// The time-step control cannot run with every setting that passes the sign
// check: a largest step of 0 never advances, a cut factor of at most 1 cuts a
// failed step forever (0 makes it infinite), a largest step below the smallest
// leaves no step to take, and a non-finite value poisons every step after it.
// v holds the nine values in record order, those not given already merged in.
void Keywords::checkTuning_(const std::vector<double>& v) {
  // The names stand in the same order as the fields table in TUNINGKeyword. A value added to or
  // moved in one must be changed in the other, or messages name the wrong setting.
  static constexpr const char* kNames[] = {"smallest time step", "largest time step", "time step at region start",
                                           "time step factor",   "target pressure change",
                                           "target temperature change", "target saturation change",
                                           "target composition change", "change weight"};
  const auto refuse = [&](std::size_t i, const std::string& why) {
    // Marks the offending item in the stream before ending the run, so the position belongs to the
    // value the message is about.
    stream().markItem(i);
    fatal("TUNING keyword: " + std::string(kNames[i]) + " " + numberText(v[i]) + " " + why + ". Exit...\n", 1);
  };
  for (std::size_t i = 0; i < v.size() && i < std::size(kNames); ++i)
    if (!std::isfinite(v[i])) refuse(i, "is not a finite number");
  // The tests below read v[0] to v[3], so a shorter vector stops here.
  if (v.size() < 4) return;
  // A smallest step of 0 lets a run take steps of no length that never grow.
  if (!(v[0] > 0.0)) refuse(0, "must be greater than zero");
  if (!(v[1] > 0.0)) refuse(1, "must be greater than zero");
  // Equal limits pass and give a constant step size. A smallest step of 0.01 with a largest of
  // 0.005 is refused.
  if (v[1] < v[0]) refuse(1, "is below the smallest time step " + numberText(v[0]));
  // With a factor of 2 a failed step of 8 is retried as 4. With exactly 1 it would be retried as 8
  // again.
  if (!(v[3] > 1.0)) refuse(3, "must be greater than 1 (a failed step is divided by it)");
}

void Keywords::TUNINGKeyword() {
  TuningSettings& t = m_current->solverControl.tuning;
  // The nine values in record order; a value not given keeps the field's.
  double* const fields[] = {&t.dtMin,    &t.dtMax,    &t.dtRegionStart, &t.dtFactor,    &t.targetDp,
                            &t.targetDt, &t.targetDs, &t.targetDx,      &t.changeWeight};
  std::vector<double> v;
  // Starts from the current settings, so positions the record leaves out or marks "*" carry them
  // through the checks. A new smallest step is thereby also compared with a largest step set
  // earlier.
  for (const double* field : fields) v.push_back(*field);
  stream().readDoublesKeepingDefaults(v);
  checkNonNegative(v);
  checkTuning_(v);
  // Written back after both checks have passed on the merged values. The bound on v.size() guards
  // the indexing.
  for (std::size_t i = 0; i < std::size(fields) && i < v.size(); ++i) *fields[i] = v[i];
  m_current->solverControl.tuningGiven = true;
}

void Keywords::LINEARKeyword() {
  LinearSolverSettings& c = m_current->solverControl.linear;
  const std::vector<std::vector<std::string>> rows = stream().readStringTable();
  const std::size_t n = rows.size();
  // resize keeps what an earlier LINEAR record stored for the first n rows and fills just the
  // added ones with these defaults. Rows beyond n are dropped. An item left out or given as "*"
  // thus falls back on the earlier record, if there was one.
  c.linearSolvers.resize(n, LinearSolverType::Pardiso);
  c.toleranceForLinearSolver.resize(n, 0.0);
  c.maxIterationsForLinearSolver.resize(n, 0);
  c.restartIterationsForLinearSolver.resize(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<std::string>& row = rows[i];
    if (!row.empty()) c.linearSolvers[i] = parseLinearSolver(row[0]);
    // A null result means the solver is accepted; otherwise the text gives the reason. The test
    // also covers a solver kept from an earlier record.
    if (const char* why = forwardSolverRefusal(c.linearSolvers[i]))
      fatal("LINEAR keyword: linear solver '" + row[0] + "' " + why + ". Exit...\n", 1);
    if (row.size() >= 2 && row[1] != "*" && !parseNumber(row[1], c.toleranceForLinearSolver[i], true, true))
      badWord("LINEAR", "tolerance", row[1]);
    if (row.size() >= 3 && row[2] != "*" && !parseNumber(row[2], c.maxIterationsForLinearSolver[i], true, true))
      badWord("LINEAR", "maximum number of iterations", row[2]);
    if (row.size() >= 4 && row[3] != "*" &&
        !parseNumber(row[3], c.restartIterationsForLinearSolver[i], true, true))
      badWord("LINEAR", "restart length", row[3]);
    // A restart length that is unset or exceeds the iteration limit becomes the limit: with a
    // limit of 100, both 0 and 150 turn into 100, while 30 stays. This has to come after both
    // words are read. A length kept from an earlier record also stays if it fits.
    if (c.restartIterationsForLinearSolver[i] < 1 ||
        c.restartIterationsForLinearSolver[i] > c.maxIterationsForLinearSolver[i])
      c.restartIterationsForLinearSolver[i] = c.maxIterationsForLinearSolver[i];
  }
}

void Keywords::NONLINEARKeyword() {
  SolverControl& c = m_current->solverControl;
  NonlinearSettings& n = c.nonlinear;
  // The two counts travel as doubles so that one call can read all six values. The current
  // settings are the defaults for positions not given.
  std::vector<double> v{n.eps_RHS,
                        static_cast<double>(n.maxNewtonIterations),
                        static_cast<double>(n.maxStationaryIterations),
                        n.dp_max,
                        n.ds_max,
                        n.dx_max};
  // The update type stands ahead of the numbers, so it must be taken from the stream before
  // readDoublesKeepingDefaults runs.
  const std::string word = stream().readUpperWord();
  stream().readDoublesKeepingDefaults(v);
  n.nonlinearUpdate = parseNonlinearUpdate(word);
  n.eps_RHS = v[0];
  n.maxNewtonIterations = truncatedInt(v[1], "NONLINEAR", "count");
  n.maxStationaryIterations = truncatedInt(v[2], "NONLINEAR", "count");
  n.dp_max = v[3];
  n.ds_max = v[4];
  n.dx_max = v[5];
  c.nonlinearGiven = true;
  // Comes last, when the new limits and nonlinearGiven are already in place for it to work with.
  c.tieFacilityToNonlinear();
}

void Keywords::FACILITYKeyword() {
  SolverControl& c = m_current->solverControl;
  FacilitySettings& f = c.facility;
  // Positions 0, 3, 4 and 5 start at -1 and not at the facility's own current values. If no
  // NONLINEAR record came before, those left out are stored as -1.
  std::vector<double> v(6, -1.0);
  v[1] = f.maxFacilitySolverIterations;
  v[2] = f.epsToUseFacilitySolver;
  // After NONLINEAR, omitted facility limits follow the reservoir ones: with dp_max at 50 and no
  // fourth value here, wellDpMax becomes 50. The iteration count and the threshold in positions 1
  // and 2 keep the facility's own values.
  if (c.nonlinearGiven) {
    v[0] = c.nonlinear.eps_RHS;
    v[3] = c.nonlinear.dp_max;
    v[4] = c.nonlinear.ds_max;
    v[5] = c.nonlinear.dx_max;
  }
  stream().readDoublesKeepingDefaults(v);
  f.eps_well = v[0];
  f.maxFacilitySolverIterations = truncatedInt(v[1], "FACILITY", "count");
  f.epsToUseFacilitySolver = v[2];
  f.wellDpMax = v[3];
  f.wellDsMax = v[4];
  f.wellDxMax = v[5];
  c.facilityGiven = true;
}

void Keywords::SEQCONVKeyword() {
  SequentialSettings& c = m_current->solverControl.sequential;
  const std::vector<std::string> w = stream().readUpperStrings();
  // At least one word is needed for w[0], and also for w.size() - 1 below, which would wrap around
  // to a huge size on an empty record.
  requireMinimumCount(w, "SEQCONV", 1);
  if (w[0] != "*" && !parseNumber(w[0], c.maxSeqIterations, true, true))
    fatal(
        "SEQCONV keyword:  Maximum allowed number iterations of big loop for SEQ scheme '" + w[0] +
            "' is specified incorrectly. Exit...\n",
        1);
  // Sized to this record, so tolerances of a longer earlier record do not linger. Word k goes to
  // entry k - 1: three words give an iteration count and two tolerances.
  c.seqTolerances.resize(w.size() - 1);
  for (std::size_t k = 1; k < w.size(); ++k) {
    // Parsed without a default, so "*" is refused here although the iteration count accepts it.
    // The property number in the message counts from 0.
    if (!parseNumber(w[k], c.seqTolerances[k - 1], false, true))
      fatal(
          "SEQCONV keyword:  Maximum allowed change in specified property between two internal seq iterations, "
          "property #" +
              std::to_string(k - 1) + w[k] + "' is specified incorrectly. Exit...\n",
          1);
  }
}

void Keywords::IMPLICITKeyword() {
  ImplicitSettings& c = m_current->solverControl.implicit;
  const std::vector<std::string> w = stream().readUpperStrings();
  requireMinimumCount(w, "IMPLICIT", 1);
  // One primary variable per component plus one for temperature in a thermal run, so 3 components
  // give 4. The values come from the region as it is now, hence MODEL has to precede IMPLICIT in
  // the deck.
  const int primary = m_current->fluid.nc + (m_current->solverControl.model.thermal ? 1 : 0);
  const ImplicitLevel level = parseImplicitLevel(w[0], primary);
  c.implicitScheme = level.scheme;
  // The level word already supplies a number of implicit variables. A second word replaces it,
  // unless it is "*", which is tested separately because that parse takes no default.
  c.IMPVARS = level.implicitVariables;
  bool ok = true;
  if (w.size() >= 2 && w[1] != "*") ok = ok && parseNumber(w[1], c.IMPVARS, false, true);
  // Once a word is refused, ok stays false and the later ones are not parsed. The single message
  // at the end covers whichever word it was.
  if (ok && w.size() >= 3) ok = parseNumber(w[2], c.CFL_LIMIT_MIN, true, true);
  if (ok && w.size() >= 4) ok = parseNumber(w[3], c.CFL_LIMIT_MAX, true, true);
  if (ok && w.size() >= 5) ok = parseNumber(w[4], c.CFL_LIMIT_INC, true, true);
  if (ok && w.size() >= 6) ok = parseNumber(w[5], c.FIM_PORTION, false, true);
  if (ok && w.size() >= 7) ok = parseNumber(w[6], c.EXTENDED_IMP, false, true);
  if (ok && w.size() >= 8) ok = parseBoundaryFlow(w[7], c.boundaryFlow);
  if (!ok) fatal("IMPLICIT keyword: String to numerical conversion problem. Exit...\n", 1);
  m_current->solverControl.implicitGiven = true;
}

void Keywords::TERMINATIONKeyword() {
  TerminationSettings& c = m_current->solverControl.termination;
  const std::vector<std::string> w = stream().readUpperStrings();
  requireMinimumCount(w, "TERMINATION", 2);
  // "*" leaves the field as it is. Both words must be present, since w[1] is read without a size
  // test.
  if (w[0] != "*" && !parseNumber(w[0], c.terminationValue, true, true))
    badWord("TERMINATION", "minimum tolerable time step", w[0]);
  if (w[1] != "*" && !parseNumber(w[1], c.terminationLimit, true, true))
    badWord("TERMINATION", "count limit", w[1]);
}

// ---- OUTPUT, VERBOSE, RESTART, ACTIVEWINDOW, STREAMLINES ------------------------------

void Keywords::OUTPUTKeyword() {
  OutputControl& c = m_current->solverControl.output;
  const std::vector<std::string> w = stream().readUpperStrings();
  requireMinimumCount(w, "OUTPUT", 1);
  m_current->solverControl.outputGiven = true;
  c.outputFormat = parseOutputFormat(w[0]);
  // With output off, the frequency word is not parsed and the switches from word 4 onward are
  // ignored. The prefix is still taken, without the tests for "/" and an empty word used below.
  if (c.outputFormat == OutputFormat::No) {
    if (w.size() >= 3) c.outputPrefix = w[2];
    return;
  }
  // A "/" or an empty word holds the place without changing the setting, so a prefix can be given
  // while the frequency stays as it was.
  if (w.size() >= 2 && w[1] != "/" && !w[1].empty()) c.reportFrequency = parseReportFrequency(w[1]);
  if (w.size() >= 3 && w[2] != "/" && !w[2].empty()) {
    c.outputPrefix = w[2];
    Logger::instance().channel(1) << "-- Output files prefix: " << c.outputPrefix << std::endl;
  }
  // The switches belong to the whole run, not to the region. They are just turned on here, so a
  // later OUTPUT record without WELLS does not turn wells off. Words that match none of the three
  // are passed over silently.
  OutputSwitches& settings = m_data->outputSwitches;
  for (std::size_t i = 3; i < w.size(); ++i) {
    if (w[i] == "WITH_MAX_RHS") settings.withMaxRhs = true;
    else if (w[i] == "WELLS") settings.withWells = true;
    else if (w[i] == "CO2") settings.withCo2 = true;
  }
}

void Keywords::VERBOSEKeyword() {
  VerbositySettings& c = m_current->solverControl.verbosity;
  const std::vector<std::string> w = stream().readUpperStrings();
  requireMinimumCount(w, "VERBOSE", 1);
  c.fileVerbosity = parseVerbosity(w[0]);
  if (w.size() >= 2) c.consoleVerbosity = parseVerbosity(w[1]);
  m_current->solverControl.verboseGiven = true;
  // With a single region the levels take effect at once, already for the rest of the reading. With
  // more regions they are just stored in the region's settings here.
  if (regionCount() == 1) {
    Logger::instance().setFileVerbosity(c.fileVerbosity);
    Logger::instance().setConsoleVerbosity(c.consoleVerbosity);
  }
}

void Keywords::RESTARTKeyword() {
  RestartSettings& c = m_current->solverControl.restart;
  // The file name keeps its letter case: file systems may tell cases apart.
  const std::vector<std::string> w = readWordsAsWritten(stream());
  if (w.size() != 2) fatal("Error, number of parameters in RESTART keyword must be 2", 1);
  const std::string& name = w[0];
  // The existence test applies to names with a directory part. A bare file name is accepted here
  // without looking for it.
  if (name.find_first_of("/\\") != std::string::npos && !platform::fileExists(name))
    fatal("RESTART file: " + name + " does not exist. Exit...\n", 1);
  c.restartFile = name;
  // "*" keeps the restart time already set. The option is switched to Restart after both words
  // have been accepted.
  if (w[1] != "*" && !parseNumber(w[1], c.restartTime, true, true))
    fatal("RESTART keyword: restart time '" + w[1] + "' is specified incorrectly. Exit...\n", 1);
  c.restartOption = RestartOption::Restart;
}

void Keywords::ACTIVEWINDOWKeyword() {
  ActiveWindowSettings& c = m_current->solverControl.window;
  // Set before the record is read, so even an empty one counts as given.
  c.activeWindowGiven = true;
  const std::vector<std::string> w = stream().readUpperStrings();
  if (!w.empty()) c.windowMode = parseWindowMode(w[0]);
  // The four window values are taken together or not at all: with two to four words, those after
  // the mode are ignored.
  if (w.size() < 5) return;
  // The first value is parsed without a default, so its "*" is tested by hand; the other three
  // leave that to parseNumber. The chain stops at the first refused word.
  bool ok = w[1] == "*" || parseNumber(w[1], c.windowValue1, false, true);
  ok = ok && parseNumber(w[2], c.windowValue2, true, true);
  ok = ok && parseNumber(w[3], c.windowValue3, true, true);
  ok = ok && parseNumber(w[4], c.windowValue4, true, true);
  if (!ok) fatal("ACTIVEWINDOW keyword: String to numerical conversion problem. Exit...\n", 1);
}

void Keywords::STREAMLINESKeyword() {
  std::vector<std::int32_t> v;
  stream().readInts(v);
  // Guards the v[0] below against an empty record. Further values are checked for sign but
  // otherwise unused.
  requireMinimumCount(v, "STREAMLINES", 1);
  checkNonNegative(v);
  m_current->solverControl.diagnostics.streamlines = v[0];
}

}  // namespace kova
