#include "optimization/LineMinimization.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/Logger.hpp"

namespace kova {

namespace {

constexpr double kGold = 1.618034;         // growth of successive bracketing steps
constexpr double kShrink = 0.381966009608737;  // 2 − golden ratio
constexpr double kTiny = 1e-20;            // keeps the parabola's denominator off zero
constexpr double kCGold = 0.381966;        // golden-section fraction of Brent
constexpr double kZeps = 1e-20;            // absolute part of Brent's tolerance

bool allFinite(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

double signOf(double v) { return v >= 0.0 ? 1.0 : -1.0; }

// The progress channel, fetched anew for every message: the logger routes by
// the level of each call, and the function values log at other levels.
LogChannel& progress() { return Logger::instance().channel(1); }

}  // namespace

double lineValue(const LineFunction& f, const char* solver, const char* label, double t) {
  progress() << "-- " << solver << " SOLVER: going to estimate F at " << label << " = " << t << "\n";
  const double value = f(t);
  progress() << "-- " << solver << " SOLVER: " << label << " = " << t << ", F" << label[0] << " = " << value << "\n";
  return value;
}

void mnbrak(LineBracket& b, int& evaluations, int limit, double parabolicLimit, const LineFunction& f,
            bool& uphill, bool& failed) {
  uphill = false;
  failed = false;
  b.cx = 0.0;
  bool haveC = false;
  const auto atLimit = [&] {
    if (evaluations < limit) return false;
    progress() << "MIN search: Could not bracket the minimum! Bugging out ...\n";
    failed = true;
    return true;
  };

  // F rises from ax to bx: shorter steps towards ax, then, once four values
  // are spent, the other way round.
  while (b.fb > b.fa) {
    if (evaluations <= 4) {
      progress() << "-- mnbrak SOLVER: Taking a smaller step in direction of gradient.\n";
      b.cx = b.bx;
      b.fc = b.fb;
      haveC = true;
      b.bx = (kGold * b.ax + b.cx) * kShrink;
      b.fb = lineValue(f, "mnbrak", "BX", b.bx);
      ++evaluations;
    } else {
      progress() << "-- mnbrak SOLVER: Oops - it appears as if I am proceeding uphill.\n"
          << "-- mnbrak SOLVER: I will now use a safer bracketing procedure.\n";
      uphill = true;
      std::swap(b.ax, b.bx);
      std::swap(b.fa, b.fb);
      b.cx = 0.0;
      haveC = false;
    }
  }
  if (!haveC) {
    b.cx = b.bx + 0.618034 * (b.bx - b.ax);
    b.fc = lineValue(f, "mnbrak", "CX", b.cx);
    ++evaluations;
    atLimit();
  }

  // Downhill from ax through bx to cx: extrapolate by parabolas through the
  // three points (at most parabolicLimit·(cx − bx) beyond cx) or by golden
  // steps, until F rises again.
  const auto value = [&](double u) {
    const double fu = lineValue(f, "mnbrak", "U", u);
    ++evaluations;
    atLimit();
    return fu;
  };
  while (b.fb >= b.fc && !failed) {
    const double ulim = b.bx + parabolicLimit * (b.cx - b.bx);
    const double golden = b.cx + kGold * (b.cx - b.bx);
    double u = golden;
    bool parabola = false;
    if (allFinite(b.fa, b.fb, b.fc)) {
      const double r = (b.bx - b.ax) * (b.fb - b.fc);
      const double q = (b.bx - b.cx) * (b.fb - b.fa);
      const double denominator = 2.0 * signOf(q - r) * std::max(std::abs(q - r), kTiny);
      const double fit = b.bx - ((b.bx - b.cx) * q - (b.bx - b.ax) * r) / denominator;
      if (std::isfinite(fit)) {
        u = fit;
        parabola = true;
      }
    }
    double fu = 0.0;
    if (parabola && (b.bx - u) * (u - b.cx) > 0.0) {
      // The fit lies between bx and cx.
      fu = value(u);
      if (fu < b.fc) {
        b.ax = b.bx;
        b.fa = b.fb;
        b.bx = u;
        b.fb = fu;
        return;
      }
      if (fu > b.fb) {
        b.cx = u;
        b.fc = fu;
        return;
      }
      // No better than cx: the bracket still holds the best point.
      if (failed) return;
      u = golden;
      fu = value(u);
    } else if (parabola && (b.cx - u) * (u - ulim) > 0.0) {
      // Between cx and its limit.
      fu = value(u);
      if (fu < b.fc && !failed) {
        b.bx = b.cx;
        b.fb = b.fc;
        b.cx = u;
        b.fc = fu;
        u = b.cx + kGold * (b.cx - b.bx);
        fu = value(u);
      }
    } else if (parabola && (u - ulim) * (ulim - b.cx) >= 0.0) {
      // Beyond the limit: the limit itself.
      u = ulim;
      fu = value(u);
    } else {
      // A fit behind bx, or none: a golden step beyond cx.
      u = golden;
      fu = value(u);
    }
    // The values fall from ax to cx here, so dropping ax keeps the best.
    b.ax = b.bx;
    b.bx = b.cx;
    b.cx = u;
    b.fa = b.fb;
    b.fb = b.fc;
    b.fc = fu;
  }
}

void Brent(LineBracket& b, double tolerance, int limit, int& iterations, const LineFunction& f,
           bool& noConvergence) {
  noConvergence = false;
  iterations = 0;
  double a = std::min(b.ax, b.cx);
  double c = std::max(b.ax, b.cx);
  double x = b.bx, fx = b.fb;
  // w: the end with the smaller value (ax on ties), v: the other end.
  const bool aFirst = b.fa <= b.fc;
  double w = aFirst ? b.ax : b.cx, fw = aFirst ? b.fa : b.fc;
  double v = aFirst ? b.cx : b.ax, fv = aFirst ? b.fc : b.fa;
  double d = 0.0, e = 0.0;
  bool converged = false;

  for (int i = 1; i <= limit; ++i) {
    if (i <= 2) e = 2.0 * (c - a);
    const double xm = 0.5 * (a + c);
    const double tol1 = tolerance * std::abs(x) + kZeps;
    const double tol2 = 2.0 * tol1;
    if (std::abs(x - xm) <= tol2 - 0.5 * (c - a)) {
      converged = true;
      break;
    }
    bool parabolic = false;
    // A parabola through x, w and v; never through a point without a value.
    if ((std::abs(e) > tol1 || i <= 2) && allFinite(fx, fw, fv)) {
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::abs(q);
      const double eOld = e;
      e = d;
      // Accepted only when it falls inside the bracket and moves less than
      // half the step before last.
      if (!(std::abs(p) >= std::abs(0.5 * q * eOld) || p <= q * (a - x) || p >= q * (c - x))) {
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || c - u < tol2) d = tol1 * signOf(xm - x);
        parabolic = true;
      }
    }
    if (!parabolic) {
      e = x >= xm ? a - x : c - x;
      d = kCGold * e;
    }
    double u = x;
    if (std::abs(d) >= tol1)
      u = x + d;
    else if (d != 0.0)
      u = x + tol1 * signOf(d);
    // A step of zero lands on x, whose value is known: no simulation.
    const double fu = u == x ? fx : lineValue(f, "Brent", "U", u);
    ++iterations;

    if (fu <= fx) {
      if (u >= x)
        a = x;
      else
        c = x;
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        c = u;
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  if (!converged) {
    progress() << "Brent: No convergence in " << limit << " iterations.\n";
    noConvergence = true;
  }
  b.bx = x;
  b.fb = fx;
}

}  // namespace kova
