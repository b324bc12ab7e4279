#pragma once
// Minimization of a function of one variable t, the step along a search
// direction of the gradient optimizers: first a bracket (ax, bx, cx) with
// F(bx) below F(ax) and F(cx) is found (mnbrak), then Brent's search of
// parabolic interpolation and golden sections narrows it (Brent).
//
//   LineBracket b{ax, bx, 0, F(ax), F(bx), 0};
//   int evaluations = 2;                    // the values already taken
//   mnbrak(b, evaluations, limit, parabolicLimit, F, up, br);
//   if (!br) Brent(b, tolerance, iterations, count, F, cv);   // minimizer in b.bx
//
// Every value of F costs the caller one forward simulation; both searches
// count what they spend and stop at their limits. A point without a value (a
// failed simulation) is passed in as +infinity: it never becomes the
// minimizer, and the parabolic fits, which would turn it into NaN, are then
// replaced by golden-section steps.
#include <functional>

namespace kova {

// Three abscissae along the line and their values.
struct LineBracket {
  double ax = 0.0, bx = 0.0, cx = 0.0;
  double fa = 0.0, fb = 0.0, fc = 0.0;
};

// F(t); +infinity where the point has no value.
using LineFunction = std::function<double(double)>;

// Takes F(t) and logs it at level 1 as
//   "-- <solver> SOLVER: going to estimate F at <label> = t"
//   "-- <solver> SOLVER: <label> = t, F<first letter of label> = F"
double lineValue(const LineFunction& f, const char* solver, const char* label, double t);

// Brackets a minimum of F, starting from ax and bx with their values given.
// Each value taken adds one to evaluations; once evaluations reaches limit,
// failed is set and the three points hold the best values met so far.
// uphill is set when F rose from ax to bx even after four smaller steps and
// the search turned round.
void mnbrak(LineBracket& b, int& evaluations, int limit, double parabolicLimit, const LineFunction& f,
            bool& uphill, bool& failed);

// Brent's search in the bracket of mnbrak (bx between ax and cx, F(bx) below
// both ends): the minimizer is returned in b.bx and its value in b.fb. The
// search stops when the bracket is narrower than about 4·tolerance·|x| or
// after limit iterations (one value each), with noConvergence set then.
void Brent(LineBracket& b, double tolerance, int limit, int& iterations, const LineFunction& f,
           bool& noConvergence);

}  // namespace kova
