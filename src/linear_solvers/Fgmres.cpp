#include "linear_solvers/Fgmres.hpp"

#include <cmath>

#include "linear_solvers/LinearSolver.hpp"
#include "linear_solvers/MatrixBlock.hpp"

namespace kova {

namespace {

double dot(const MV_Vector_double& a, const MV_Vector_double& b) {
  double s = 0.0;
  for (int i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double norm2(const MV_Vector_double& a) { return std::sqrt(dot(a, a)); }

// w = A z.
void apply(MatrixBlock& A, const MV_Vector_double& z, MV_Vector_double& w) {
  for (int i = 0; i < w.size(); ++i) w[i] = 0.0;
  A.multiplyAdd(z, w);
}

void rotate(double& a, double& b, double c, double s) {
  const double t = c * a + s * b;
  b = -s * a + c * b;
  a = t;
}

// x += Σ y_k Z_k with y from the upper triangle of H and s (columns 0..i).
void updateSolution(MV_Vector_double& x, int i, FgmresWorkspace& ws) {
  for (int k = 0; k <= i; ++k) ws.y[static_cast<std::size_t>(k)] = ws.s[static_cast<std::size_t>(k)];
  for (int a = i; a >= 0; --a) {
    double& ya = ws.y[static_cast<std::size_t>(a)];
    ya /= ws.h(a, a);
    for (int k = 0; k < a; ++k) ws.y[static_cast<std::size_t>(k)] -= ws.h(k, a) * ya;
  }
  for (int k = 0; k <= i; ++k) {
    const double yk = ws.y[static_cast<std::size_t>(k)];
    const MV_Vector_double& zk = ws.Z[static_cast<std::size_t>(k)];
    for (int e = 0; e < x.size(); ++e) x[e] += yk * zk[e];
  }
}

}  // namespace

void FgmresWorkspace::resize(int size, int restartLength) {
  if (size == n && restartLength == restart && !H.empty()) return;
  const std::size_t m = static_cast<std::size_t>(restartLength);
  if (size != n) {
    // Vectors of another length are of no further use.
    V = std::vector<MV_Vector_double>();
    Z = std::vector<MV_Vector_double>();
  }
  n = size;
  restart = restartLength;
  H.assign((m + 1) * m, 0.0);
  cs.assign(m + 1, 0.0);
  sn.assign(m + 1, 0.0);
  s.assign(m + 1, 0.0);
  y.assign(m + 1, 0.0);
  // Room for every vector handle, so growing the basis moves no vector and
  // allocates only the new vector's storage.
  if (V.size() > m + 1) {
    V.resize(m + 1);
    Z.resize(m + 1);
  }
  V.reserve(m + 1);
  Z.reserve(m + 1);
  w.newsize(size);
  r.newsize(size);
}

void FgmresWorkspace::growBasis(int count) {
  while (static_cast<int>(V.size()) < count) V.emplace_back(n);
  // The last basis vector of a cycle is never preconditioned.
  while (static_cast<int>(Z.size()) < count - 1) Z.emplace_back(n);
}

int fgmres(MatrixBlock& A, MV_Vector_double& x, const MV_Vector_double& b, LinearSolver& M, int restart,
           int& maxIterations, double& tol, FgmresWorkspace& ws) {
  ws.resize(b.size(), restart);
  const int n = b.size();
  double normb = norm2(b);
  if (normb == 0.0) normb = 1.0;
  // A plain loop: the facility solves run this kernel on vectors of a few
  // entries once per preconditioner application, where a parallel region
  // would cost more than the copy.
  for (int e = 0; e < n; ++e) ws.r[e] = b[e];
  double beta = norm2(ws.r);
  double resid = beta / normb;
  if (tol >= resid) {
    tol = resid;
    maxIterations = 0;
    return 0;
  }
  int j = 1;
  while (j <= maxIterations) {
    if (beta == 0.0) {  // exact solution: no direction left to build
      tol = 0.0;
      maxIterations = j - 1;
      return 0;
    }
    ws.growBasis(1);
    MV_Vector_double& v0 = ws.V[0];
    for (int e = 0; e < n; ++e) v0[e] = ws.r[e] * (1.0 / beta);
    for (double& sk : ws.s) sk = 0.0;
    ws.s[0] = beta;
    int i = 0;
    for (; i < restart && j <= maxIterations; ++i, ++j) {
      const std::size_t ui = static_cast<std::size_t>(i);
      ws.growBasis(i + 2);
      M.solve(ws.V[ui], ws.Z[ui]);
      apply(A, ws.Z[ui], ws.w);
      for (int k = 0; k <= i; ++k) {
        const MV_Vector_double& vk = ws.V[static_cast<std::size_t>(k)];
        const double hki = dot(ws.w, vk);
        ws.h(k, i) = hki;
        for (int e = 0; e < n; ++e) ws.w[e] -= hki * vk[e];
      }
      const double hNext = norm2(ws.w);
      ws.h(i + 1, i) = hNext;
      MV_Vector_double& vNext = ws.V[ui + 1];
      // After an exact breakdown (hNext = 0) the next direction is never used.
      const double scale = hNext != 0.0 ? 1.0 / hNext : 0.0;
      for (int e = 0; e < n; ++e) vNext[e] = ws.w[e] * scale;
      for (int k = 0; k < i; ++k)
        rotate(ws.h(k, i), ws.h(k + 1, i), ws.cs[static_cast<std::size_t>(k)], ws.sn[static_cast<std::size_t>(k)]);
      double c = 1.0, sgn = 0.0;
      const double hii = ws.h(i, i);
      if (hNext != 0.0) {
        if (std::fabs(hNext) > std::fabs(hii)) {
          const double t = hii / hNext;
          sgn = 1.0 / std::sqrt(1.0 + t * t);
          c = t * sgn;
        } else {
          const double t = hNext / hii;
          c = 1.0 / std::sqrt(1.0 + t * t);
          sgn = t * c;
        }
      }
      ws.cs[ui] = c;
      ws.sn[ui] = sgn;
      rotate(ws.h(i, i), ws.h(i + 1, i), c, sgn);
      ws.s[ui + 1] = -sgn * ws.s[ui];
      ws.s[ui] = c * ws.s[ui];
      resid = std::fabs(ws.s[ui + 1]) / normb;
      // An exact breakdown (hNext = 0) means the Krylov space holds the
      // solution: it ends the solve even under a tolerance of 0, where a
      // further step would divide by the zero diagonal of H.
      if (resid < tol || hNext == 0.0) {
        if (ws.h(i, i) == 0.0) {
          // The new direction adds nothing and the least-squares system
          // is singular (A or M⁻¹ maps it to zero): no update to take.
          tol = std::nan("");
          maxIterations = j;
          return 2;
        }
        updateSolution(x, i, ws);
        tol = resid;
        maxIterations = j;
        return 0;
      }
    }
    updateSolution(x, i - 1, ws);
    apply(A, x, ws.w);
    for (int e = 0; e < n; ++e) ws.r[e] = b[e] - ws.w[e];
    beta = norm2(ws.r);
    resid = beta / normb;
    if (resid < tol) {
      tol = resid;
      maxIterations = j;
      return 0;
    }
  }
  tol = resid;
  return 1;
}

}  // namespace kova
