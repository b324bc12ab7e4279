/*
 * Checks the arguments of each entry point, turns them into settings and a stopping rule, and
 * hands the work to an AmgHierarchy that is kept between calls. One process-wide registry holds
 * the hierarchies, keyed by the address of a caller's array, beside the choices and settings that
 * later builds read. A build must therefore come before a solve-only call or a refresh with the
 * same key, and a changed setting has no effect until the next build. Result codes of the
 * hierarchy pass through errorOf before a caller sees them.
 */
#include "platform/Multigrid.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/AmgHierarchy.hpp"

namespace platform {

namespace {

// Callers see these as plain numbers in IERR and ierr, so a value must keep its meaning; a new
// code also needs its text in multigridErrorText.
enum : int {
  ERR_SIZES = 1,
  ERR_STRUCTURE = 2,
  ERR_SWITCH = 3,
  ERR_CYCLES = 4,
  ERR_BACKEND = 5,
  ERR_NOT_FINITE = 6,
  ERR_UNSUPPORTED = 7,
  ERR_NOT_CONVERGED = 8,
};

struct SamgSettings {
  int modeMess = 0;
  double ecg = 0.25;
  double ewt = 0.0;
  double etr = 0.0;
  int levelx = 25;
  int nptmn = 9;
  int nrd = 1;
  int nru = 1;
  int nrc = 0;
  int ncg = 0;
  int nwt = 0;
  int ntr = 0;
  int npOpt = 0;
  int ncgradDefault = 0;
};

// Keys are compared as addresses and never followed. Memory reused at the same address would
// therefore find the old entry, which is why callers release before freeing. The two hierarchy
// tables are separate, so one address may serve in both.
struct Registry {
  std::map<const void*, std::unique_ptr<AmgHierarchy>> amg1r5;
  std::map<const void*, int> amg1r5Aggressive;  // levels per work array (AMG1R5_AGGRESSIVE)
  std::map<const void*, int> amg1r5Relaxation;  // relaxation type per work array (AMG1R5_RELAXATION)
  std::map<const void*, int> amg1r5OwnCycle;  // AMG1R5_OWN_CYCLE
  std::map<const void*, std::unique_ptr<AmgHierarchy>> samg;
  SamgSettings samgSettings;
  // One set for all keys: each successful SAMG set-up overwrites the measures of the one before.
  double samgComplexities[8] = {};
  // Kept here so that repeated checks can reuse its memory instead of allocating a vector of n
  // entries each time.
  std::vector<int> marker;  // last row that used each column (structure check)
};

Registry& registry() {
  static Registry r;
  return r;
}

// A key not seen before gets an empty hierarchy. Solve-only callers must therefore test ready()
// and size() on the result rather than take its existence as proof of a set-up. The reference
// holds until the key is released or the tables are cleared.
AmgHierarchy& hierarchyFor(std::map<const void*, std::unique_ptr<AmgHierarchy>>& table, const void* key) {
  auto& slot = table[key];
  if (!slot) slot = std::make_unique<AmgHierarchy>();
  return *slot;
}

// One-based compressed rows, diagonal first, columns in range and unique.
bool validStructure(int n, const int* ia, const int* ja) {
  if (ia[0] != 1) return false;
  std::vector<int>& marker = registry().marker;
  // Rows are stamped with their index from 0, so -1 means that no row has used the column yet.
  marker.assign(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    if (ia[i + 1] <= ia[i]) return false;  // a row without its diagonal
    // The pointers are one-based and C arrays are not, hence the -1. With ia = 1 3 5 and ja = 1 2
    // 2 1, row i = 1 starts at ja[2], which must be 2.
    if (ja[ia[i] - 1] != i + 1) return false;
    for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
      const int c = ja[k];
      if (c < 1 || c > n) return false;
      // The stamp makes the duplicate test one look-up per entry, with no clearing between rows: a
      // stamp left by an earlier row differs from i. A row 0 with columns 1 1 stamps marker[0] = 0
      // and meets its own stamp at the second entry.
      int& last = marker[static_cast<std::size_t>(c - 1)];
      if (last == i) return false;
      last = i;
    }
  }
  return true;
}

struct CycleControl {
  int cycleType = 1;
  int stopTest = 0;
  int maxCycles = 1;
};

bool parseCycles(int ncyc, CycleControl& control) {
  // Four digits are the least that leave one for the cycle count after the three control digits;
  // this also keeps the indexing and substr(3) below within the string.
  if (ncyc < 1000) return false;
  const std::string digits = std::to_string(ncyc);
  // 20210 gives cycle type 2, stopping test 2 and, from "10", ten cycles; digits[1], the
  // acceleration, is skipped. 1010 leaves "0" for the count and is refused.
  control.cycleType = digits[0] - '0';
  control.stopTest = digits[2] - '0';
  control.maxCycles = std::stoi(digits.substr(3));
  return control.maxCycles > 0;
}

// Tolerance and its kind for the hierarchy's solve from the stopping test.
void stopping(const CycleControl& control, double eps, int n, const double* f, double& tolerance,
              bool& relativeToStart) {
  relativeToStart = false;
  // A negative or NaN eps becomes 0.
  tolerance = eps > 0.0 ? eps : 0.0;
  if (control.stopTest <= 1) {
    relativeToStart = true;
  } else if (control.stopTest >= 3) {
    // Scaling by the norm of f turns the relative test into an absolute one, so relativeToStart
    // stays false: f = (3, 4) and eps = 1e-6 give the tolerance 5e-6. A zero f gives the tolerance
    // 0.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += f[i] * f[i];
    tolerance *= std::sqrt(sum);
  }
}

// Unknown k is component k mod nsys + 1 (the node's unknowns one after the
// other) for every k, and the unknowns fill whole nodes.
bool interleavedUnknowns(int n, int nsys, const int* iu, int ndiu) {
  // Needs nsys of at least 1, which SAMG tests first. The length of iu is checked before the loop
  // reads it; six unknowns with nsys 3 must read 1 2 3 1 2 3.
  if (n % nsys != 0 || ndiu < n) return false;
  for (int k = 0; k < n; ++k)
    if (iu[k] != k % nsys + 1) return false;
  return true;
}

// The last decimal digit is the number of sweeps, with 0 counted as one: 12 gives 2, 10 gives 1.
int sweepsOf(int value) { return value % 10 == 0 ? 1 : value % 10; }

// A missing hierarchy and a wrong size share one code because both mean that the caller must build
// first. Codes without a case of their own count as back-end failures.
int errorOf(int hierarchyCode) {
  switch (hierarchyCode) {
    case AmgHierarchy::OK:
      return 0;
    case AmgHierarchy::NO_HIERARCHY:
    case AmgHierarchy::SIZE_MISMATCH:
      return ERR_SWITCH;
    case AmgHierarchy::NOT_FINITE:
      return ERR_NOT_FINITE;
    case AmgHierarchy::NO_DIAGONAL_FIRST:
      return ERR_STRUCTURE;
    default:
      return ERR_BACKEND;
  }
}

// A work array's positive choice is kept; 0 or less forgets it.
void keepChoice(std::map<const void*, int>& choices, const void* key, int value) {
  if (value > 0)
    choices[key] = value;
  else
    choices.erase(key);
}

bool validMatrixCode(int matrix) { return matrix == 11 || matrix == 12 || matrix == 21 || matrix == 22; }

}  // namespace

const char* multigridErrorText(int code) {
  switch (code) {
    case ERR_SIZES: return "DIMENSIONING TOO SMALL FOR THE MATRIX OR ITS VECTORS";
    case ERR_STRUCTURE: return "MATRIX STRUCTURE ERRONEOUS (POINTERS, DIAGONAL NOT STORED FIRST OR REPEATED COLUMN)";
    case ERR_SWITCH: return "PARAMETER ISWTCH ERRONEOUS (OR NO HIERARCHY OF THIS SIZE TO REUSE)";
    case ERR_CYCLES: return "PARAMETER NCYC ERRONEOUS";
    case ERR_BACKEND: return "MULTIGRID BACK-END FAILED";
    case ERR_NOT_FINITE: return "SOLUTION NOT FINITE";
    case ERR_UNSUPPORTED: return "SYSTEM OF UNKNOWNS NOT SUPPORTED";
    case ERR_NOT_CONVERGED: return "TOLERANCE NOT REACHED IN THE ALLOWED ITERATIONS";
    default: return "";
  }
}

// Scalars are checked first, then the arrays, and U goes to the hierarchy only once a set-up has
// succeeded or a kept hierarchy fits. A solve-only call does not read A, IA or JA here, so changed
// matrix values need a build or AMG1R5_REFRESH.
void AMG1R5_1990(const double* A, const int* IA, const int* JA, double* U, const double* F, int* IG, const int& NDA,
                 const int& NDIA, const int& NDJA, const int& NDU, const int& NDF, const int& NDIG, const int& NNU,
                 const int& MATRIX, const int& ISWTCH, const int& IOUT, const int& IPRINT, const int& LEVELX,
                 const int& IFIRST, const int& NCYC, const double& EPS, const int& MADAPT, const int& NRD,
                 const int& NSOLCO, const int& NRU, const double& ECG1, const double& ECG2, const double& EWT2,
                 const int& NWT, const int& NTR, int& IERR) {
  IERR = 0;
  const int n = NNU;
  if (n < 1 || NDIA < n + 1 || NDU < n || NDF < n || NDIG < 1) {
    IERR = ERR_SIZES;
    return;
  }
  if (ISWTCH != 4 && ISWTCH != 3) {
    IERR = ERR_SWITCH;
    return;
  }
  CycleControl control;
  if (!parseCycles(NCYC, control)) {
    IERR = ERR_CYCLES;
    return;
  }
  // Looked up after the scalar checks, so that a call they refuse leaves no empty entry behind.
  AmgHierarchy& hierarchy = hierarchyFor(registry().amg1r5, IG);
  if (ISWTCH == 4) {
    // The last row start is one past the last entry: IA = 1 3 5 means four entries. Fewer than n
    // cannot hold every diagonal, and the comparison with NDA and NDJA must precede
    // validStructure, which walks JA.
    const int nnz = IA[n] - 1;
    if (nnz < n || nnz > NDA || nnz > NDJA) {
      IERR = ERR_SIZES;
      return;
    }
    if (!validMatrixCode(MATRIX) || !validStructure(n, IA, JA)) {
      IERR = ERR_STRUCTURE;
      return;
    }
    AmgSettings settings;
    // Values outside the accepted range leave the defaults of AmgSettings in place.
    if (LEVELX > 0) settings.maxLevels = LEVELX;
    if (ECG2 > 0.0 && ECG2 < 1.0) settings.strongThreshold = ECG2;
    settings.cycleType = control.cycleType;
    // The larger parameter is picked before its last digit is read: 12 and 11 give two sweeps.
    settings.sweeps = sweepsOf(NRD > NRU ? NRD : NRU);
    // These look-ups use find because indexing would insert a 0 for the key, and that 0 would then
    // replace the default.
    const auto aggressive = registry().amg1r5Aggressive.find(IG);
    if (aggressive != registry().amg1r5Aggressive.end()) settings.aggressiveLevels = aggressive->second;
    const auto relaxation = registry().amg1r5Relaxation.find(IG);
    if (relaxation != registry().amg1r5Relaxation.end()) settings.relaxation = relaxation->second;
    const auto own = registry().amg1r5OwnCycle.find(IG);
    if (own != registry().amg1r5OwnCycle.end()) settings.ownCycle = own->second;
    IERR = errorOf(hierarchy.setup(n, IA, JA, A, 1, settings, false));
    if (IERR != 0) return;
  } else if (!hierarchy.ready() || hierarchy.size() != n) {
    IERR = ERR_SWITCH;
    return;
  }
  double tolerance = 0.0;
  bool relativeToStart = true;
  // The stopping test and the cycle limit come from this call's NCYC, also when the hierarchy was
  // built by an earlier call.
  stopping(control, EPS, n, F, tolerance, relativeToStart);
  AmgSolveReport report;
  IERR = errorOf(hierarchy.solve(F, U, IFIRST != 0, control.maxCycles, tolerance, relativeToStart, false, report));
}

// The outputs are cleared first, so that an early refusal returns defined values. NSYS is tested
// before it divides n, and MAXIT may be 0.
void AMG1R5_KRYLOV(const double* A, const int* IA, const int* JA, double* U, const double* F, int* IG,
                   const int& NNU, const int& NSYS, const int& ISWTCH, const int& MAXIT,
                   const double& EPS, int& ITERATIONS, double& RESIDUAL, int& IERR) {
  IERR = 0;
  ITERATIONS = 0;
  RESIDUAL = 0.0;
  const int n = NNU;
  if (n < 1 || MAXIT < 0) {
    IERR = ERR_SIZES;
    return;
  }
  if (NSYS < 1 || n % NSYS != 0) {
    IERR = ERR_UNSUPPORTED;
    return;
  }
  if (ISWTCH != 4 && ISWTCH != 3) {
    IERR = ERR_SWITCH;
    return;
  }
  AmgHierarchy& hierarchy = hierarchyFor(registry().amg1r5, IG);
  if (ISWTCH == 4) {
    // No dimensions are passed here, so the caller must make sure that A and JA hold IA[n] - 1
    // entries.
    if (IA[n] - 1 < n || !validStructure(n, IA, JA)) {
      IERR = ERR_STRUCTURE;
      return;
    }
    // The finest level coarsened aggressively (its interpolation
    // matrix-matrix extended+i) with the classical threshold 0.25. On
    // elastic blocks of 20^3 to 30^3 hexahedra (28,000 to 89,000 unknowns)
    // this halves the set-up, the memory it touches (operator complexity
    // 1.14 against 2.42) and each cycle's cost against the classical
    // hierarchy with threshold 0.5, for the same iterations to 1e-12 (29 on
    // 30^3).
    AmgSettings settings;
    // The choices kept by AMG1R5_AGGRESSIVE, AMG1R5_RELAXATION and AMG1R5_OWN_CYCLE are not
    // consulted for this build.
    settings.functions = NSYS;
    settings.aggressiveLevels = 1;
    settings.aggressiveInterpolation = 6;
    settings.strongThreshold = 0.25;
    settings.exactThreshold = true;
    IERR = errorOf(hierarchy.setup(n, IA, JA, A, 1, settings, false));
    if (IERR != 0) return;
  } else if (!hierarchy.ready() || hierarchy.size() != n) {
    IERR = ERR_SWITCH;
    return;
  }
  AmgSolveReport report;
  IERR = errorOf(hierarchy.krylovSolve(F, U, MAXIT, EPS, report));
  // Copied before the error test, so that a failed solve still reports its iterations.
  ITERATIONS = report.cycles;
  if (IERR != 0) return;
  // The start is U = 0, so the initial residual is the norm of F: 4 at the start and 2e-9 at the
  // end give 5e-10. The other branch avoids dividing by zero when F = 0.
  RESIDUAL = report.initialResidual > 0.0 ? report.finalResidual / report.initialResidual : report.finalResidual;
  // The true residual decides (a recursive one may have drifted below it);
  // a NaN never passes.
  if (!(RESIDUAL <= EPS)) IERR = ERR_NOT_CONVERGED;
}

// The choices go with the hierarchy; otherwise a new array at the same address would inherit them.
void AMG1R5_RELEASE(const int* IG) {
  registry().amg1r5.erase(IG);
  registry().amg1r5Aggressive.erase(IG);
  registry().amg1r5Relaxation.erase(IG);
  registry().amg1r5OwnCycle.erase(IG);
}

// A choice may be made before any hierarchy exists for IG. One already built stays as it is until
// the next ISWTCH 4.
void AMG1R5_AGGRESSIVE(const int* IG, const int& LEVELS) { keepChoice(registry().amg1r5Aggressive, IG, LEVELS); }

void AMG1R5_RELAXATION(const int* IG, const int& TYPE) { keepChoice(registry().amg1r5Relaxation, IG, TYPE); }

void AMG1R5_OWN_CYCLE(const int* IG, const int& KIND) { keepChoice(registry().amg1r5OwnCycle, IG, KIND); }

void AMG1R5_REFRESH(const double* A, const int* IA, const int* JA, const int& NNU, const int* IG, int& IERR) {
  auto& table = registry().amg1r5;
  // Uses find rather than hierarchyFor, since there is nothing to refresh under an unknown key and
  // no empty entry should appear.
  const auto kept = table.find(IG);
  if (kept == table.end() || NNU < 1) {
    IERR = ERR_SWITCH;
    return;
  }
  IERR = errorOf(kept->second->refresh(NNU, IA, JA, A, 1));
}

// Runs in two stages that iswtch selects separately: obtain a hierarchy, then solve with it. The
// key is ia, so later calls must pass the same row-start array, not a copy.
void SAMG(const int& nnu, const int& nna, const int& nsys, const int* ia, const int* ja, const double* a,
          const double* f, double* u, const int* iu, const int& ndiu, const int* ip, const int& ndip,
          const int& matrix, const int* iscale, double& res_in, double& res_out, int& ncyc_done, int& ierr,
          const int& nsolve, const int& ifirst, const double& eps, const int& ncyc, const int& iswtch,
          const double& a_cmplx, const double& g_cmplx, const double& p_cmplx, const double& w_avrge,
          const double& chktol, const int& idump, const int& iout) {
  ierr = 0;
  res_in = res_out = 0.0;
  ncyc_done = 0;
  const int n = nnu;
  // iu is read only for nsys above 1, so scalar callers need not fill it.
  if (nsys < 1 || (nsys > 1 && !interleavedUnknowns(n, nsys, iu, ndiu))) {
    ierr = ERR_UNSUPPORTED;
    return;
  }
  // 41 splits into build 4 and solve 1; 30 builds with reuse and stops there. 12 fails on its
  // units digit and 410 on build 41.
  const int build = iswtch / 10;
  const int solveToo = iswtch % 10;
  if ((build != 1 && build != 3 && build != 4) || solveToo > 1 || iswtch < 0) {
    ierr = ERR_SWITCH;
    return;
  }
  // nna must match the row starts exactly, whereas AMG1R5_1990 takes upper bounds. The order of
  // the tests keeps ia[n] from being read with n below 1.
  if (n < 1 || nna < n || ia[n] - 1 != nna) {
    ierr = ERR_SIZES;
    return;
  }
  CycleControl control;
  // ncyc is ignored when nothing is solved, so a pure set-up call may pass any value.
  if (solveToo == 1 && !parseCycles(ncyc, control)) {
    ierr = ERR_CYCLES;
    return;
  }
  Registry& r = registry();
  AmgHierarchy& hierarchy = hierarchyFor(r.samg, ia);
  if (build == 1) {
    // The row count is the only match tested. New values in a do not reach the hierarchy on this
    // path.
    if (!hierarchy.ready() || hierarchy.size() != n) {
      ierr = ERR_SWITCH;
      return;
    }
  } else {
    if (!validMatrixCode(matrix) || !validStructure(n, ia, ja)) {
      ierr = ERR_STRUCTURE;
      return;
    }
    const SamgSettings& s = r.samgSettings;
    AmgSettings settings;
    settings.maxLevels = s.levelx > 0 ? s.levelx : 25;
    settings.maxCoarseSize = s.nptmn > 0 ? s.nptmn : 9;
    // Only the fraction counts: 21.25 gives 0.25. A whole number gives 0, which leaves the default
    // threshold.
    const double threshold = s.ecg - std::floor(s.ecg);
    if (threshold > 0.0 && threshold < 1.0) settings.strongThreshold = threshold;
    settings.sweeps = sweepsOf(s.nrd > s.nru ? s.nrd : s.nru);
    // The cycle type is fixed at set-up, since solve receives no cycle type. A hierarchy built
    // without solving gets type 1, and a later solve-only call changes just the stopping test and
    // the cycle limit.
    settings.cycleType = solveToo == 1 ? control.cycleType : 1;
    settings.functions = nsys;
    // The last argument asks to keep the previous coarse levels, which only tens digit 3 wants.
    ierr = errorOf(hierarchy.setup(n, ia, ja, a, 1, settings, build == 3));
    if (ierr != 0) return;
    // Reached after a successful set-up only, so a failed one leaves the earlier measures
    // standing. Indices are one below the documented entries: out[5] is entry 6.
    const AmgComplexities c = hierarchy.complexities();
    double* out = r.samgComplexities;
    out[0] = c.operatorComplexity;
    out[1] = c.levels;
    out[2] = c.coarsestRows;
    out[3] = out[4] = out[6] = 0.0;
    out[5] = c.gridComplexity;
    out[7] = c.interpolationRowLength;
  }
  if (solveToo == 0) return;
  double tolerance = 0.0;
  bool relativeToStart = true;
  stopping(control, eps, n, f, tolerance, relativeToStart);
  AmgSolveReport report;
  // Only ifirst 1 starts from zero here, whereas AMG1R5_1990 does so for any non-zero IFIRST.
  ierr = errorOf(hierarchy.solve(f, u, ifirst == 1, control.maxCycles, tolerance, relativeToStart, true, report));
  // Copied whatever ierr says, so the caller also gets the report of a solve that failed.
  res_in = report.initialResidual;
  res_out = report.finalResidual;
  ncyc_done = report.cycles;
}

void SAMG_RELEASE(const int* ia) { registry().samg.erase(ia); }

// The setters store values unchecked; ranges are applied when SAMG builds. A LEVELX of 0 is kept
// as 0 and read as 25 there.
void SAMG_SET_MODE_MESS(const int& value) { registry().samgSettings.modeMess = value; }
void SAMG_SET_ECG(const double& value) { registry().samgSettings.ecg = value; }
void SAMG_SET_EWT(const double& value) { registry().samgSettings.ewt = value; }
void SAMG_SET_ETR(const double& value) { registry().samgSettings.etr = value; }
void SAMG_SET_LEVELX(const int& value) { registry().samgSettings.levelx = value; }
void SAMG_SET_NPTMN(const int& value) { registry().samgSettings.nptmn = value; }
void SAMG_SET_NRD(const int& value) { registry().samgSettings.nrd = value; }
void SAMG_SET_NRU(const int& value) { registry().samgSettings.nru = value; }
void SAMG_SET_NRC(const int& value) { registry().samgSettings.nrc = value; }
void SAMG_SET_NCG(const int& value) { registry().samgSettings.ncg = value; }
void SAMG_SET_NWT(const int& value) { registry().samgSettings.nwt = value; }
void SAMG_SET_NTR(const int& value) { registry().samgSettings.ntr = value; }
void SAMG_SET_NP_OPT(const int& value) { registry().samgSettings.npOpt = value; }
void SAMG_SET_NCGRAD_DEFAULT(const int& value) { registry().samgSettings.ncgradDefault = value; }

void SAMG_GET_COMPLEXITIES(int& count, double* values) {
  const double* c = registry().samgComplexities;
  for (int i = 0; i < 8; ++i) values[i] = c[i];
  count = 8;
}

// Kept hierarchies are not touched, so a solve-only call still works after a reset.
void resetSamgSettings() {
  Registry& r = registry();
  r.samgSettings = SamgSettings();
  for (double& c : r.samgComplexities) c = 0.0;
}

// The call is made for its side effect alone: the first use of registry() constructs the static
// object.
void createMultigridRegistry() { (void)registry(); }

// Must run while the multigrid library is still up, as finalizeMpi arranges. The per-array choices
// and the SAMG settings survive, so a later build under the same key still follows them.
void releaseAllMultigrid() {
  Registry& r = registry();
  r.amg1r5.clear();
  r.samg.clear();
}

}  // namespace platform
