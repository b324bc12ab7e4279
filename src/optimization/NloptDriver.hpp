#pragma once
// The NLopt optimizer run: one of NLopt's algorithms, named in the settings'
// optimizer word as "NLOPT_" + NLopt's identifier, on the settings' active
// NLPsolver (the callbacks reach it there).
//
// Constraints reach NLopt row by row: a constraint gets one inequality per
// finite bound (g - upper <= tol, lower - g <= tol) and one equality where
// both bounds are equal; a bound whose magnitude reaches the settings'
// infinite bound is absent. An algorithm that takes no such rows is refused
// at set-up (status 1) rather than run without the constraints.
//
// The objective callback simulates at every point it gets; the constraint
// callbacks use the values of that simulation and simulate only when NLopt
// hands them another point. A failed simulation (or an objective that is
// not a number) gives the worst value in NLopt's direction (+1e20
// minimizing, -1e20 maximizing) without a gradient, and its constraint rows
// the value +1e20 (violated). The progress line of each objective call
// shows the simulation count, the value and, when NLopt asked for a
// gradient, its Euclidean norm.
//
// A starting value outside its bounds (which NLopt refuses) starts on the
// bound, with a warning.
//
// NLopt ends a failed run with an exception; each is mapped to its result
// code (roundoff -4, out of memory -3, invalid arguments -2, failure -1,
// forced stop -5) and reported like a success, at the point NLopt left.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kova {

class NLPsolver;

// NLopt's algorithms in the order of its enumeration (42 of them).
extern const std::array<const char*, 42> kNloptAlgorithmNames;

// The algorithm whose "NLOPT_" + name equals the optimizer word; -1 none.
int nloptAlgorithm(const std::string& optimizer);
// The local algorithm that the algorithm runs (MLSL and AUGLAG families); -1 none.
int nloptLocalAlgorithm(int algorithm);
// The label of a result code, to be followed by "bjective value: ".
std::string nloptResultLabel(int result);

// One NLopt row: sign * (g[constraint] - bound).
struct NloptConstraintRow {
  std::int32_t constraint = 0;
  double sign = 1.0;
  double bound = 0.0;
};

// What the callbacks share during one run (their data argument).
struct NloptCallbackState {
  std::vector<NloptConstraintRow> inequalities;
  std::vector<NloptConstraintRow> equalities;
  std::int32_t numConstraints = 0;  // the solver's m
  // The last simulated point and whether its simulation succeeded.
  std::vector<double> simulatedPoint;
  bool simulated = false;
  bool simulationFailed = false;
  std::int32_t failedSimulations = 0;
};

// Builds the rows of constraints with the given bounds.
void nloptConstraintRows(const std::vector<double>& lower, const std::vector<double>& upper, double infiniteBound,
                         NloptCallbackState& state);

// NLopt's callbacks on the settings' active solver; data is the run's
// NloptCallbackState.
double nloptObjective(unsigned n, const double* x, double* grad, void* data);
void nloptConstraints(unsigned m, double* result, unsigned n, const double* x, double* grad, void* data);
void nloptEqualityConstraints(unsigned m, double* result, unsigned n, const double* x, double* grad, void* data);

struct NloptOutcome {
  int result = 0;
  std::vector<double> x;
  double value = 0.0;
  std::int32_t failedSimulations = 0;
};

// Runs the algorithm on the settings' active solver (which must be set) in
// the given direction, with the settings' tolerances and evaluation limit.
NloptOutcome solveWithNlopt(int algorithm, bool minimize);

}  // namespace kova
