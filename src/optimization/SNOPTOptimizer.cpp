/*
 * Passes the run's optimization problem to the SQP kit and hands the optimum back to the run. The
 * constructor must come first, because it sizes and initializes the workspaces in which the kit
 * also keeps its options. The driver then sizes its local arrays from the NLPsolver, points the
 * object's public fields at them, sets the options and calls solve. During solve the kit calls
 * snoptUserFunction back for each trial point; that function has no argument for context, so it
 * finds the solver through the settings singleton. Index arrays are zero-based in the driver and
 * are shifted to one-based only while solve runs.
 */
#include "optimization/SNOPTOptimizer.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/NLPsolver.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationRun.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "platform/Files.hpp"

namespace kova {

namespace {

// Starting length of all three workspaces; prepareWorkspace grows them once the problem's size is
// known.
constexpr int kInitialLength = 500;
constexpr int kSpecsUnit = 15;
constexpr std::size_t kMaxNameLength = 200;
const std::string kRule(72, '=');

}  // namespace

// ---- SNOPTOptimizer ---------------------------------------------------------------------------

SNOPTOptimizer::SNOPTOptimizer(const std::string& printFile, const std::string& specsFile) {
  // The workspaces must exist before sqpInitialize, which is given their addresses and lengths.
  allocateWorkspace(kInitialLength, kInitialLength, kInitialLength);
  printFileName = printFile.substr(0, kMaxNameLength);
  int opened = 0;
  platform::sqpOpenFile(iPrint, printFileName.c_str(), 3, opened);
  if (opened != 0) iPrint = 0;  // no print file: the kit prints nothing
  platform::sqpInitialize(iPrint, iSumm, m_cw.data(), lencw, m_iw.data(), leniw, m_rw.data(), lenrw);
  initialized = true;
  // Without the file specsFound stays false, which makes the driver apply setSnoptOptions.
  if (platform::fileExists(specsFile)) {
    readSpecsFile(specsFile);
  } else {
    Logger::instance().channel(3) << "-- SNOPT: Couldn't open file: " << specsFile << "\n"
                                  << "-- SNOPT: Using default options for SNOPT\n";
  }
}

SNOPTOptimizer::~SNOPTOptimizer() {
  // iPrint is 0 when the print file did not open and iSpecs stays 0 until a specs file does, so
  // only units that were opened are closed. Unit 6 is the standard output and must stay open for
  // the rest of the process.
  if (iPrint > 0) platform::sqpCloseFile(iPrint);
  if (iSumm != 6) platform::sqpCloseFile(iSumm);
  if (iSpecs > 0) platform::sqpCloseFile(iSpecs);
}

void SNOPTOptimizer::readSpecsFile(const std::string& name) {
  specsFileName = name.substr(0, kMaxNameLength);
  int opened = 0;
  platform::sqpOpenFile(kSpecsUnit, specsFileName.c_str(), 1, opened);
  if (opened == 0) iSpecs = kSpecsUnit;
  int status = 0;
  platform::sqpReadSpecs(iSpecs, status, m_cw.data(), lencw, m_iw.data(), leniw, m_rw.data(), lenrw);
  inform = status;
  LogChannel& out = Logger::instance().channel(1);
  switch (status) {
    case 101: out << "-- SNOPT: Specs file read successfully ! \n"; break;
    case 131: out << "-- SNOPT: Specs file specified\n"; break;
    case 132: out << "-- SNOPT: End-of-file encountered while looking for Specs file\n"; break;
    case 133: out << "-- SNOPT: End-of-file encountered before finding End\n"; break;
    case 134: out << "-- SNOPT: Endrun found before any valid sets of options\n"; break;
    // Above 134 the status carries the error count: 137 is logged as 3 errors and still sets
    // specsFound below.
    default: out << "-- SNOPT: There were " << status - 134 << " errors while reading Specs\n"; break;
  }
  if (status != 101) out << "-- SNOPT: Warning: unable to find specs file " << specsFileName << "\n\n";
  // The options of a file read with errors are in force (the lines in
  // error are ignored); without options read the built-in set applies.
  specsFound = status == 101 || status > 134;
}

// The kit stores options in the workspaces passed along, not in this object. Options set before
// solve therefore last only because reallocateWorkspace keeps the old contents when it grows the
// arrays.
void SNOPTOptimizer::setOptionString(const std::string& line) {
  int errors = 0;
  platform::sqpSetOption(line.c_str(), errors, m_cw.data(), lencw, m_iw.data(), leniw, m_rw.data(), lenrw);
}

void SNOPTOptimizer::setOptionInteger(const std::string& name, int value) {
  int errors = 0;
  platform::sqpSetInteger(name.c_str(), value, errors, m_cw.data(), lencw, m_iw.data(), leniw, m_rw.data(), lenrw);
}

void SNOPTOptimizer::setOptionReal(const std::string& name, double value) {
  int errors = 0;
  platform::sqpSetReal(name.c_str(), value, errors, m_cw.data(), lencw, m_iw.data(), leniw, m_rw.data(), lenrw);
}

void SNOPTOptimizer::reportMissingArgument(const char* name) {
  const std::string stars = "****************************************************\n";
  std::cout << stars << "Error: " << name << " must be set prior to call to \n"
            << "SNOPTOptimizer::solve() or SNOPTOptimizer::computeJac()!\n"
            << stars;
  // The process ends on the next line, so the message is pushed out first.
  std::cout.flush();
  fatalExit(1);
}

void SNOPTOptimizer::checkArguments() {
  if (n == 0) reportMissingArgument("n");
  if (neF == 0) reportMissingArgument("neF");
  if (x == nullptr) reportMissingArgument("x");
  if (xlow == nullptr) reportMissingArgument("xlow");
  if (xupp == nullptr) reportMissingArgument("xupp");
  if (xmul == nullptr) reportMissingArgument("xmul");
  if (F == nullptr) reportMissingArgument("F");
  if (Flow == nullptr) reportMissingArgument("Flow");
  if (Fupp == nullptr) reportMissingArgument("Fupp");
  if (Fmul == nullptr) reportMissingArgument("Fmul");
  if (xnames == nullptr) reportMissingArgument("xnames");
  if (Fnames == nullptr) reportMissingArgument("Fnames");
  if (nxnames == 0) reportMissingArgument("nxnames");
  if (nFnames == 0) reportMissingArgument("nFnames");
  if (usrfun == nullptr) reportMissingArgument("usrfun");
  // Both lengths start at -1, so 0 counts as set: the driver passes lenA = 0 for a problem without
  // a linear part.
  if (lenA < 0) reportMissingArgument("lenA");
  if (lenG < 0) reportMissingArgument("lenG");
  // Index and value arrays are required only when there are entries to describe; with neA = 0 the
  // three linear arrays may stay null.
  if (neA > 0) {
    if (iAfun == nullptr) reportMissingArgument("iAfun");
    if (jAvar == nullptr) reportMissingArgument("jAvar");
    if (A == nullptr) reportMissingArgument("A");
  }
  if (neG > 0) {
    if (iGfun == nullptr) reportMissingArgument("iGfun");
    if (jGvar == nullptr) reportMissingArgument("jGvar");
  }
}

// A negative count stands for an unknown structure and is replaced in the member itself by the
// dense upper bound: n = 3 and neF = 2 give 6. The return value 1 tells prepareWorkspace that the
// estimate rests on such a bound.
int SNOPTOptimizer::estimateWorkspace(int& needCw, int& needIw, int& needRw) {
  int estimated = 0;
  if (neA < 0 || neG < 0) {
    neA = neA < 0 ? n * neF : neA;
    neG = neG < 0 ? n * neF : neG;
    estimated = 1;
  }
  int status = 0;
  platform::sqpEstimateWorkspace(status, neF, n, neA, neG, needCw, needIw, needRw, m_cw.data(), lencw, m_iw.data(),
                                 leniw, m_rw.data(), lenrw);
  inform = status;
  return estimated;
}

// Clearing first makes the resize fill every element with blanks or zeros. Options held in the old
// workspaces are lost, so this belongs before sqpInitialize.
void SNOPTOptimizer::allocateWorkspace(int cwLength, int iwLength, int rwLength) {
  m_cw.clear();
  m_iw.clear();
  m_rw.clear();
  reallocateWorkspace(cwLength, iwLength, rwLength);
}

void SNOPTOptimizer::reallocateWorkspace(int cwLength, int iwLength, int rwLength) {
  lencw = cwLength;
  leniw = iwLength;
  lenrw = rwLength;
  // The character workspace is counted in units of 8 characters, so length 500 takes 4000 bytes. A
  // resize can move the storage, which is why each kit call fetches data() anew.
  m_cw.resize(static_cast<std::size_t>(lencw) * 8, ' ');
  m_iw.resize(static_cast<std::size_t>(leniw), 0);
  m_rw.resize(static_cast<std::size_t>(lenrw), 0.0);
}

// The kit takes its usable lengths from these options, so after growing the arrays it would keep
// to the old limits unless they are set again.
void SNOPTOptimizer::setWorkspaceOptions() {
  setOptionInteger("Total real workspace   ", lenrw);
  setOptionInteger("Total integer workspace", leniw);
}

// Each workspace grows on its own and none shrinks: lengths 500, 500, 500 with needs 300, 1200,
// 900 become 500, 1200, 900.
void SNOPTOptimizer::prepareWorkspace() {
  const int estimated = estimateWorkspace(mincw, miniw, minrw);
  if (lencw >= mincw && leniw >= miniw && lenrw >= minrw) return;
  reallocateWorkspace(std::max(lencw, mincw), std::max(leniw, miniw), std::max(lenrw, minrw));
  setWorkspaceOptions();
  // The first estimate used dense counts, so the structure is determined now and the need
  // estimated again from it. The driver sets both counts itself and does not take this branch.
  if (estimated == 1) {
    computeJac();
    estimateWorkspace(mincw, miniw, minrw);
    reallocateWorkspace(std::max(lencw, mincw), std::max(leniw, miniw), std::max(lenrw, minrw));
    setWorkspaceOptions();
  }
}

void SNOPTOptimizer::computeJac() {
  checkArguments();
  // Repeats the estimate because this method can also be called directly, without prepareWorkspace
  // before it.
  estimateWorkspace(mincw, miniw, minrw);
  if (lencw < mincw || leniw < miniw || lenrw < minrw) {
    reallocateWorkspace(std::max(lencw, mincw), std::max(leniw, miniw), std::max(lenrw, minrw));
    setWorkspaceOptions();
  }
  int status = 0;
  platform::sqpEstimateJacobian(status, neF, n, iAfun, jAvar, lenA, neA, A, iGfun, jGvar, lenG, neG, mincw, miniw,
                                minrw, m_cw.data(), lencw, m_iw.data(), leniw, m_rw.data(), lenrw);
  inform = status;
}

// The kit numbers rows and columns from 1, so objective row 0 becomes 1 and entry (0, 2) becomes
// (1, 3). The caller's arrays are changed in place; the flag turns a second call into a no-op
// instead of a double shift.
void SNOPTOptimizer::toOneBasedIndices() {
  if (oneBasedIndices) return;
  ++ObjRow;
  for (int k = 0; k < neA; ++k) {
    ++iAfun[k];
    ++jAvar[k];
  }
  for (int k = 0; k < neG; ++k) {
    ++iGfun[k];
    ++jGvar[k];
  }
  oneBasedIndices = true;
}

// Undoes the shift over the current neA and neG, so these counts must be the same as when
// toOneBasedIndices ran.
void SNOPTOptimizer::toZeroBasedIndices() {
  if (!oneBasedIndices) return;
  --ObjRow;
  for (int k = 0; k < neA; ++k) {
    --iAfun[k];
    --jAvar[k];
  }
  for (int k = 0; k < neG; ++k) {
    --iGfun[k];
    --jGvar[k];
  }
  oneBasedIndices = false;
}

void SNOPTOptimizer::solve(std::vector<double>& xOut, std::vector<double>& FOut) {
  checkArguments();
  if (neA == -1 || neG == -1) {
    std::cout << "Warning: neA and neG must be set before calling" << "SNOPTOptimizer::solve()\n";
    std::cout.flush();
    fatalExit(1);
  }
  // Comes after checkArguments, since the shift writes through the index arrays that the check has
  // found to be set.
  toOneBasedIndices();
  prepareWorkspace();
  int nInf = 0;
  double sInf = 0.0;
  platform::sqpSolve(0, neF, n, ObjAdd, ObjRow, problemName.c_str(), usrfun, iAfun, jAvar, lenA, neA, A, iGfun,
                     jGvar, lenG, neG, xlow, xupp, Flow, Fupp, x, xstate, xmul, F, Fstate, Fmul, inform, mincw,
                     miniw, minrw, nInf, sInf, m_cw.data(), lencw, m_iw.data(), leniw, m_rw.data(), lenrw);
  xOut.assign(x, x + n);
  FOut.assign(F, F + neF);
  // Gives the driver its zero-based arrays back and lets a further solve start from the same
  // state.
  toZeroBasedIndices();
}

// Both counters are read out of the integer workspace, so they must be fetched before it is
// cleared or reused.
int SNOPTOptimizer::evaluations() const { return platform::sqpEvaluations(m_iw.data(), leniw); }
int SNOPTOptimizer::failedEvaluations() const { return platform::sqpFailedEvaluations(m_iw.data(), leniw); }

// ---- The driver -------------------------------------------------------------------------------

void setSnoptOptions(SNOPTOptimizer& o) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  o.setOptionReal("Central difference interval", 2.0 * s.checkPerturbationMin);
  // The nonderivative line search needs only function values at its trial steps, while the
  // derivative one also asks for gradients there.
  o.setOptionString(s.optimizationType == 2 ? "Nonderivative linesearch" : "Derivative linesearch");
  // Value 1 declares that the user function supplies all gradients, so the kit does not difference
  // missing ones.
  o.setOptionInteger("Derivative option", 1);
  o.setOptionReal("Difference interval", s.checkPerturbationMin);
  o.setOptionInteger("Hessian frequency", s.hessianMemory);
  // Bounds of at least this size count as infinite, so a variable left at the default upper bound
  // is unbounded above.
  o.setOptionReal("Infinite bound", s.defaultUpperBound);
  o.setOptionReal("Major feasibility tolerance", s.constraintViolationTolerance);
  o.setOptionInteger("Major Iterations Limit", s.maxIterations);
  o.setOptionReal("Major optimality tolerance", s.optimalityTolerance);
  o.setOptionInteger("Minor iterations limit", 200);
  o.setOptionReal("Minor feasibility tolerance", s.dualInfeasibilityTolerance);
  o.setOptionInteger("Minor print level", 0);
  o.setOptionInteger("Scale option", 1);
  o.setOptionString("Scale Print");
  o.setOptionString("Solution  yes");
  o.setOptionString("System information  No");
  // Level -1 turns off the kit's own derivative check, which would cost further evaluations.
  o.setOptionInteger("Verify level", -1);
}

void snoptUserFunction(int& status, const int& n, const double* x, const int& needF, const int& neF, double* F,
                       const int& needG, const int& neG, double* G) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  NLPsolver& solver = *s.nlpSolver;
  // A limit of 0 means no limit. With a limit of 10 the stop is requested once the count has
  // reached 11; otherwise status keeps the value the kit passed in.
  if (s.maxSimulations != 0 && s.simulationCount > s.maxSimulations) status = -2;
  const int m = neF - 1;
  if (needF > 0) {
    // eval_f is told that x is new, while the calls after it pass false to reuse the results for
    // the same point. A NaN objective counts as a failed evaluation, so it does not reach the line
    // search as a value.
    if (!solver.eval_f(n, x, true, F[0]) || std::isnan(F[0])) {
      // Past the limit the stop stands (-3: stop without values).
      status = status == -2 ? -3 : -1;
      return;
    }
    if (neF > 1) solver.eval_g(n, x, false, m, F + 1);
  }
  if (needG > 0) {
    // A gradient that cannot be computed leaves the point undefined too.
    if (!solver.eval_grad_f(n, x, false, G) ||
        (neF > 1 && !solver.eval_jac_g(n, x, false, m, m * n, nullptr, nullptr, G + n)))
      status = status == -2 ? -3 : -1;
  }
}

void OptimizationRun::optimizeWithSnopt(Objectives& objectives) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  Logger::instance().channel(0) << "\n" << kRule << "\n" << "       Optimizing using  SNOPT ...  \n" << kRule << "\n";
  SNOPTOptimizer snopt(s.printFileName, s.optimizerOptionsFile);
  // Has to stay in scope until solve returns, because the user function works on the active solver
  // throughout.
  const ActiveSolverHold hold(m_simulator, objectives, m_problem);
  NLPsolver& solver = hold.solver();

  int n = 0, m = 0, nnzJ = 0, nnzH = 0;
  Ipopt::TNLP::IndexStyleEnum style = Ipopt::TNLP::C_STYLE;
  solver.get_nlp_info(n, m, nnzJ, nnzH, style);
  const int neF = m + 1;
  const std::size_t nu = static_cast<std::size_t>(n), fu = static_cast<std::size_t>(neF);
  std::vector<double> x(nu), xlow(nu), xupp(nu), xmul(nu, 0.0);
  std::vector<int> xstate(nu, 0);
  std::vector<double> F(fu, 0.0), Flow(fu), Fupp(fu), Fmul(fu, 0.0);
  std::vector<int> Fstate(fu, 0);
  std::vector<int> iGfun(fu * nu), jGvar(fu * nu);
  char xnames[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  char Fnames[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

  Flow[0] = -1e20;
  Fupp[0] = 1e20;
  // Constraint bounds start at element 1, behind the objective's row.
  solver.get_bounds_info(n, xlow.data(), xupp.data(), m, Flow.data() + 1, Fupp.data() + 1);
  solver.get_starting_point(n, true, x.data(), false, nullptr, nullptr, m, false, nullptr);
  for (int r = 0; r < neF; ++r)
    for (int j = 0; j < n; ++j) {
      // Row-major numbering of a full matrix: with n = 3, row 1 and column 2 land in slot 5. It
      // must match the layout in which snoptUserFunction writes G.
      iGfun[static_cast<std::size_t>(r) * nu + j] = r;
      jGvar[static_cast<std::size_t>(r) * nu + j] = j;
    }

  snopt.n = n;
  snopt.neF = neF;
  snopt.lenG = snopt.neG = neF * n;
  // No linear part is declared, so every row gets its whole value from the user function.
  snopt.lenA = snopt.neA = 0;
  snopt.ObjRow = 0;
  snopt.ObjAdd = 0.0;
  // The object only borrows these buffers; the vectors must not be resized or destroyed before
  // solve has returned.
  snopt.x = x.data();
  snopt.xlow = xlow.data();
  snopt.xupp = xupp.data();
  snopt.xmul = xmul.data();
  snopt.xstate = xstate.data();
  snopt.F = F.data();
  snopt.Flow = Flow.data();
  snopt.Fupp = Fupp.data();
  snopt.Fmul = Fmul.data();
  snopt.Fstate = Fstate.data();
  snopt.iGfun = iGfun.data();
  snopt.jGvar = jGvar.data();
  snopt.xnames = xnames;
  snopt.Fnames = Fnames;
  // A name count of 1 tells the kit that no individual names are given, so one blank 8-character
  // entry is enough.
  snopt.nxnames = snopt.nFnames = 1;
  snopt.usrfun = snoptUserFunction;
  char name[16];
  // Pads on the left to the 8 characters of a kit name, giving four blanks and then KOVA.
  std::snprintf(name, sizeof name, "%8s", "KOVA");
  snopt.problemName = name;

  if (!snopt.specsFound) setSnoptOptions(snopt);
  // Set after the specs file or the built-in options, so the direction follows the first objective
  // whichever of them applied.
  snopt.setOptionString(firstObjectiveMinimized(objectives) ? "Minimize" : "Maximize");

  std::vector<double> bestX, bestF;
  snopt.solve(bestX, bestF);
  if (snopt.failedEvaluations() > 0)
    Logger::instance().channel(0) << "    " << snopt.failedEvaluations() << " of " << snopt.evaluations()
                                  << " evaluations failed (simulation not converged)\n";
  // The run modes compare the final values of successive optimizer runs.
  ControlSpaceReduction::instance().lastOptimalObjective = bestF[0];
  reportOptimalSolution("    Optimal objective value: ", bestX, bestF[0]);
}

}  // namespace kova
