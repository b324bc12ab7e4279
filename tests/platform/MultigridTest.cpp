// The AMG1R5 and SAMG entry points over BoomerAMG: cycles that reduce a
// Poisson residual, hierarchy reuse, the kept-coarse-levels switch, the
// measures of the hierarchy and the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/AmgHierarchy.hpp"
#include "platform/MpiSession.hpp"
#include "platform/Multigrid.hpp"

namespace {

// One-based compressed rows, diagonal first.
struct Csr {
  int n = 0;
  std::vector<int> ia{1};
  std::vector<int> ja;
  std::vector<double> a;
  void add(int col, double v) {
    ja.push_back(col + 1);
    a.push_back(v);
  }
  void endRow() { ia.push_back(static_cast<int>(ja.size()) + 1); }
  int nnz() const { return static_cast<int>(ja.size()); }
};

// 5-point Laplacian on an nx × ny grid with unequal x and y couplings, plus a
// small shift so it is nonsingular.
Csr poisson(int nx, int ny, double cx = 1.0, double cy = 3.0) {
  Csr m;
  m.n = nx * ny;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int r = i + nx * j;
      m.add(r, 2.0 * cx + 2.0 * cy + 1e-3);
      if (i > 0) m.add(r - 1, -cx);
      if (i + 1 < nx) m.add(r + 1, -cx);
      if (j > 0) m.add(r - nx, -cy);
      if (j + 1 < ny) m.add(r + nx, -cy);
      m.endRow();
    }
  return m;
}

// 7-point Laplacian on an nx × ny × nz grid, couplings 1, 3 and 0.4 along
// x, y and z, with a small shift.
Csr poisson3d(int nx, int ny, int nz) {
  Csr m;
  m.n = nx * ny * nz;
  const double cx = 1.0, cy = 3.0, cz = 0.4;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int r = i + nx * (j + ny * k);
        m.add(r, 2.0 * (cx + cy + cz) + 1e-3);
        if (k > 0) m.add(r - nx * ny, -cz);
        if (j > 0) m.add(r - nx, -cy);
        if (i > 0) m.add(r - 1, -cx);
        if (i + 1 < nx) m.add(r + 1, -cx);
        if (j + 1 < ny) m.add(r + nx, -cy);
        if (k + 1 < nz) m.add(r + nx * ny, -cz);
        m.endRow();
      }
  return m;
}

double residualNorm(const Csr& m, const std::vector<double>& u, const std::vector<double>& f) {
  double sum = 0.0;
  for (int i = 0; i < m.n; ++i) {
    double r = f[static_cast<std::size_t>(i)];
    for (int k = m.ia[static_cast<std::size_t>(i)] - 1; k < m.ia[static_cast<std::size_t>(i) + 1] - 1; ++k)
      r -= m.a[static_cast<std::size_t>(k)] * u[static_cast<std::size_t>(m.ja[static_cast<std::size_t>(k)] - 1)];
    sum += r * r;
  }
  return std::sqrt(sum);
}

std::vector<double> rhsOf(int n) {
  std::vector<double> f(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) f[static_cast<std::size_t>(i)] = std::sin(0.37 * i) + 0.5;
  return f;
}

// The AMG1R5 call with the arrays of m and the scalar arguments that vary.
struct Amg1r5Call {
  int iswtch = 4;
  int ncyc = 10101;
  double eps = 0.0;
  int ifirst = 11;
  int matrix = 22;
  int nda = -1;
  int ndia = -1;
  int ierr = -99;

  std::vector<double> run(Csr& m, const std::vector<double>& f, std::vector<int>& ig) {
    std::vector<double> u(static_cast<std::size_t>(m.n), 7.0);
    const int n = m.n;
    const int nda_ = nda < 0 ? m.nnz() : nda;
    const int ndia_ = ndia < 0 ? n + 1 : ndia;
    const int ndig = static_cast<int>(ig.size());
    platform::AMG1R5_1990(m.a.data(), m.ia.data(), m.ja.data(), u.data(), f.data(), ig.data(), nda_, ndia_, nda_,
                          n, n, ndig, n, matrix, iswtch, 13, 16666, 0, ifirst, ncyc, eps, 0, 0, 1, 0, 0.0, 0.25,
                          0.35, 2, 0, ierr);
    return u;
  }
};

// One build and cycle for each of two work arrays on the same system.
struct CyclePair {
  std::vector<double> first;
  std::vector<double> second;
};
CyclePair cycleBoth(Csr& m, const std::vector<double>& f, std::vector<int>& igFirst, std::vector<int>& igSecond) {
  Amg1r5Call call;
  CyclePair out;
  out.first = call.run(m, f, igFirst);
  EXPECT_EQ(call.ierr, 0);
  out.second = call.run(m, f, igSecond);
  EXPECT_EQ(call.ierr, 0);
  return out;
}

// A new build and one cycle on ig give exactly the expected result.
void expectFreshCycle(Csr& m, const std::vector<double>& f, std::vector<int>& ig, const std::vector<double>& expected) {
  Amg1r5Call call;
  const std::vector<double> u = call.run(m, f, ig);
  ASSERT_EQ(call.ierr, 0);
  for (std::size_t i = 0; i < f.size(); ++i) ASSERT_EQ(u[i], expected[i]) << i;
}

}  // namespace

TEST(Amg1r5, OneVCycleReducesPoissonResidualAndReuseGivesTheSameCycle) {
  Csr m = poisson(40, 30);
  const std::vector<double> f = rhsOf(m.n);
  std::vector<int> ig(static_cast<std::size_t>(20 * m.n));
  Amg1r5Call call;
  const std::vector<double> u = call.run(m, f, ig);
  ASSERT_EQ(call.ierr, 0);
  const double before = residualNorm(m, std::vector<double>(u.size(), 0.0), f);
  const double after = residualNorm(m, u, f);
  EXPECT_LT(after, 0.3 * before);

  call.iswtch = 3;  // the kept hierarchy, same right-hand side: the same cycle
  const std::vector<double> again = call.run(m, f, ig);
  ASSERT_EQ(call.ierr, 0);
  for (std::size_t i = 0; i < u.size(); ++i) EXPECT_DOUBLE_EQ(again[i], u[i]);

  call.ncyc = 10120;  // 20 cycles
  const std::vector<double> many = call.run(m, f, ig);
  EXPECT_LT(residualNorm(m, many, f), 1e-8 * before);

  call.ncyc = 10250;  // stop at 1e-6 of the start residual, at most 50 cycles
  call.eps = 1e-6;
  const std::vector<double> stopped = call.run(m, f, ig);
  const double r = residualNorm(m, stopped, f);
  EXPECT_LT(r, 1e-6 * before);
  EXPECT_GT(r, 1e-13 * before);
  platform::AMG1R5_RELEASE(ig.data());
}

// Aggressive coarsening of the first level applies to 3-D systems only: there
// it gives a sparser hierarchy (lower operator complexity, fewer rows) whose
// cycles still converge; a 2-D system's hierarchy and cycle stay exactly those
// without it. Through AMG1R5 the choice belongs to one work array and is
// forgotten at its release.
TEST(Amg1r5, AggressiveCoarseningThinsThreeDimensionalHierarchiesOnly) {
  struct Case {
    const char* name;
    Csr m;
    bool thinned;
  };
  std::vector<Case> cases{{"2-D 40 x 30", poisson(40, 30), false}, {"3-D 18 x 16 x 12", poisson3d(18, 16, 12), true}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::AmgSettings plain, aggressive;
    aggressive.aggressiveLevels = 1;
    platform::AmgHierarchy a, b;
    ASSERT_EQ(a.setup(c.m.n, c.m.ia.data(), c.m.ja.data(), c.m.a.data(), 1, plain, false), 0);
    ASSERT_EQ(b.setup(c.m.n, c.m.ia.data(), c.m.ja.data(), c.m.a.data(), 1, aggressive, false), 0);
    const platform::AmgComplexities ca = a.complexities(), cb = b.complexities();
    if (c.thinned) {
      EXPECT_LT(cb.operatorComplexity, 0.8 * ca.operatorComplexity);
      EXPECT_LT(cb.gridComplexity, ca.gridComplexity);
    } else {
      EXPECT_DOUBLE_EQ(cb.operatorComplexity, ca.operatorComplexity);
      EXPECT_DOUBLE_EQ(cb.gridComplexity, ca.gridComplexity);
    }

    const std::vector<double> f = rhsOf(c.m.n);
    const double start = residualNorm(c.m, std::vector<double>(f.size(), 0.0), f);
    std::vector<int> igPlain(1), igAggressive(1);
    platform::AMG1R5_AGGRESSIVE(igAggressive.data(), 1);
    const CyclePair cycles = cycleBoth(c.m, f, igPlain, igAggressive);
    const std::vector<double>& uPlain = cycles.first;
    const std::vector<double>& uAggressive = cycles.second;
    Amg1r5Call call;
    double difference = 0.0;
    for (std::size_t i = 0; i < f.size(); ++i) difference = std::max(difference, std::abs(uAggressive[i] - uPlain[i]));
    if (c.thinned)
      EXPECT_GT(difference, 1e-6);
    else
      EXPECT_EQ(difference, 0.0);
    call.iswtch = 3;
    call.ncyc = 10140;  // 40 cycles on the kept hierarchy
    EXPECT_LT(residualNorm(c.m, call.run(c.m, f, igAggressive), f), 1e-8 * start);
    ASSERT_EQ(call.ierr, 0);

    // Released, the work array builds as without the choice.
    platform::AMG1R5_RELEASE(igAggressive.data());
    expectFreshCycle(c.m, f, igAggressive, uPlain);
    platform::AMG1R5_RELEASE(igAggressive.data());
    platform::AMG1R5_RELEASE(igPlain.data());
  }
}

// The relaxation type is a work array's choice: with forward Gauss-Seidel on
// both legs the cycle is that of a hierarchy built with the setting, differs
// from the default one's and converges as well, in 2-D and in 3-D (with the
// aggressive first level, as the pressure stage builds it); released, the
// work array cycles as without the choice.
TEST(Amg1r5, RelaxationTypeIsAWorkArraysChoice) {
  struct Case {
    const char* name;
    Csr m;
  };
  std::vector<Case> cases{{"2-D 40 x 30", poisson(40, 30)}, {"3-D 18 x 16 x 12", poisson3d(18, 16, 12)}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> f = rhsOf(c.m.n);
    const double start = residualNorm(c.m, std::vector<double>(f.size(), 0.0), f);
    std::vector<int> igPlain(1), igForward(1);
    platform::AMG1R5_AGGRESSIVE(igPlain.data(), 1);
    // Either choice made first: one does not forget the other.
    platform::AMG1R5_RELAXATION(igForward.data(), 3);
    platform::AMG1R5_AGGRESSIVE(igForward.data(), 1);
    const CyclePair cycles = cycleBoth(c.m, f, igPlain, igForward);
    const std::vector<double>& uPlain = cycles.first;
    const std::vector<double>& uForward = cycles.second;
    Amg1r5Call call;

    platform::AmgSettings settings;
    settings.aggressiveLevels = 1;
    settings.relaxation = 3;
    platform::AmgHierarchy direct;
    ASSERT_EQ(direct.setup(c.m.n, c.m.ia.data(), c.m.ja.data(), c.m.a.data(), 1, settings, false), 0);
    std::vector<double> uDirect(f.size(), 0.0);
    platform::AmgSolveReport report;
    ASSERT_EQ(direct.solve(f.data(), uDirect.data(), true, 1, 0.0, true, false, report), 0);
    double difference = 0.0;
    for (std::size_t i = 0; i < f.size(); ++i) {
      ASSERT_EQ(uForward[i], uDirect[i]) << i;
      difference = std::max(difference, std::abs(uForward[i] - uPlain[i]));
    }
    EXPECT_GT(difference, 1e-6);
    EXPECT_LT(residualNorm(c.m, uForward, f), 0.7 * start);
    call.iswtch = 3;
    call.ncyc = 10140;  // 40 cycles on the kept hierarchy
    EXPECT_LT(residualNorm(c.m, call.run(c.m, f, igForward), f), 1e-8 * start);
    ASSERT_EQ(call.ierr, 0);

    // Released, the work array builds as without either choice; given the
    // aggressive one again, as the plain work array.
    platform::AMG1R5_RELEASE(igForward.data());
    platform::AMG1R5_AGGRESSIVE(igForward.data(), 1);
    expectFreshCycle(c.m, f, igForward, uPlain);
    platform::AMG1R5_RELEASE(igForward.data());
    platform::AMG1R5_RELEASE(igPlain.data());
  }
}

// The own V-cycle over the built hierarchy (double, and float) against
// BoomerAMG's cycle on the same hierarchy: from zero and from a given start,
// several cycles, and after a refresh of the finest level, on systems whose
// rows leave their left entries unsorted (2-D) or are not symmetric (3-D rows
// scaled unequally). In double only the order of the sums differs; in float
// the single-precision rounding.
TEST(Amg1r5, OwnCycleIsBoomerAmgsCycle) {
  struct Case {
    const char* name;
    Csr m;
  };
  Csr scaled = poisson3d(18, 16, 12);
  for (int i = 0; i < scaled.n; ++i)
    for (int k = scaled.ia[static_cast<std::size_t>(i)] - 1; k < scaled.ia[static_cast<std::size_t>(i) + 1] - 1; ++k)
      scaled.a[static_cast<std::size_t>(k)] *= 1.0 + 0.2 * std::sin(0.9 * static_cast<double>(i));
  std::vector<Case> cases{{"2-D 40 x 30", poisson(40, 30)}, {"3-D 18 x 16 x 12 rows scaled", scaled}};
  const auto largest = [](const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::max(m, std::abs(x));
    return m;
  };
  const auto gap = [](const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Csr m = c.m;
    const std::vector<double> f = rhsOf(m.n);
    std::vector<double> start(f.size());
    for (std::size_t i = 0; i < start.size(); ++i) start[i] = 0.2 * std::cos(0.23 * static_cast<double>(i));
    platform::AmgHierarchy h[3];
    for (int own = 0; own < 3; ++own) {
      platform::AmgSettings settings;
      settings.aggressiveLevels = 1;
      settings.relaxation = 3;
      settings.ownCycle = own;
      ASSERT_EQ(h[own].setup(m.n, m.ia.data(), m.ja.data(), m.a.data(), 1, settings, false), 0);
      ASSERT_GT(h[own].levels(), 2);
    }
    // (zero start, cycles): results of BoomerAMG, own double, own float.
    const auto solveAll = [&](bool zeroStart, int cycles) {
      std::vector<std::vector<double>> u(3, start);
      for (int own = 0; own < 3; ++own) {
        platform::AmgSolveReport report;
        EXPECT_EQ(h[own].solve(f.data(), u[static_cast<std::size_t>(own)].data(), zeroStart, cycles, 0.0, true,
                               false, report), 0);
        EXPECT_EQ(report.cycles, cycles);
      }
      const double scale = largest(u[0]);
      EXPECT_LT(gap(u[0], u[1]), 1e-12 * scale);
      EXPECT_LT(gap(u[0], u[2]), 1e-4 * scale);
      EXPECT_GT(gap(u[0], u[2]), 0.0);  // the float cycle did run
      return u[0];
    };
    const double initial = residualNorm(m, std::vector<double>(f.size(), 0.0), f);
    EXPECT_LT(residualNorm(m, solveAll(true, 1), f), 0.8 * initial);
    solveAll(false, 1);
    EXPECT_LT(residualNorm(m, solveAll(true, 6), f), 0.05 * initial);
    // New finest values (every other row doubled), coarse levels kept.
    for (int i = 0; i < m.n; i += 2)
      for (int k = m.ia[static_cast<std::size_t>(i)] - 1; k < m.ia[static_cast<std::size_t>(i) + 1] - 1; ++k)
        m.a[static_cast<std::size_t>(k)] *= 2.0;
    // (A cycle that kept the old values would differ by far more than the
    // bounds.)
    for (auto& one : h) ASSERT_EQ(one.refresh(m.n, m.ia.data(), m.ja.data(), m.a.data(), 1), 0);
    solveAll(true, 1);
    // A non-finite right-hand side: refused, u left as it was.
    std::vector<double> bad = f;
    bad[bad.size() / 2] = std::nan("");
    for (int own = 1; own < 3; ++own) {
      std::vector<double> u = start;
      platform::AmgSolveReport report;
      EXPECT_EQ(h[own].solve(bad.data(), u.data(), true, 1, 0.0, true, false, report),
                platform::AmgHierarchy::NOT_FINITE);
      EXPECT_EQ(u, start);
    }
  }
}

// Kind 3 cycles in double below kSingleCycleEntries entries and in float
// above: bit for bit kind 1's result on a small system and kind 2's on one
// just above the bound.
TEST(Amg1r5, OwnCycleByTheSizeOfTheSystem) {
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "large" : "small");
    Csr m = large ? poisson3d(32, 32, 32) : poisson3d(14, 11, 9);
    ASSERT_EQ(m.nnz() > platform::kSingleCycleEntries, large);
    const std::vector<double> f = rhsOf(m.n);
    std::vector<double> u[4];
    for (int own = 1; own <= 3; ++own) {
      platform::AmgSettings settings;
      settings.aggressiveLevels = 1;
      settings.relaxation = 3;
      settings.ownCycle = own;
      platform::AmgHierarchy h;
      ASSERT_EQ(h.setup(m.n, m.ia.data(), m.ja.data(), m.a.data(), 1, settings, false), 0);
      u[own].assign(f.size(), 0.0);
      platform::AmgSolveReport report;
      ASSERT_EQ(h.solve(f.data(), u[own].data(), true, 1, 0.0, true, false, report), 0);
    }
    EXPECT_NE(u[1], u[2]);
    EXPECT_EQ(u[3], large ? u[2] : u[1]);
  }
}

// The own cycle is a work array's choice, forgotten at its release.
TEST(Amg1r5, OwnCycleIsAWorkArraysChoice) {
  Csr m = poisson3d(14, 11, 9);
  const std::vector<double> f = rhsOf(m.n);
  std::vector<int> igBoomer(1), igOwn(1);
  for (std::vector<int>* ig : {&igBoomer, &igOwn}) {
    platform::AMG1R5_AGGRESSIVE(ig->data(), 1);
    platform::AMG1R5_RELAXATION(ig->data(), 3);
  }
  platform::AMG1R5_OWN_CYCLE(igOwn.data(), 2);
  const CyclePair cycles = cycleBoth(m, f, igBoomer, igOwn);
  double difference = 0.0;
  for (std::size_t i = 0; i < f.size(); ++i) difference = std::max(difference, std::abs(cycles.first[i] - cycles.second[i]));
  EXPECT_GT(difference, 0.0);
  EXPECT_LT(difference, 1e-4);
  platform::AMG1R5_RELEASE(igOwn.data());
  platform::AMG1R5_AGGRESSIVE(igOwn.data(), 1);
  platform::AMG1R5_RELAXATION(igOwn.data(), 3);
  expectFreshCycle(m, f, igOwn, cycles.first);
  platform::AMG1R5_RELEASE(igOwn.data());
  platform::AMG1R5_RELEASE(igBoomer.data());
}

// A new set-up on the pattern of the last one takes the new values in place
// (no fresh matrix): its cycle is the cycle of a hierarchy built from scratch
// on those values, in 2-D and in 3-D (where the strength threshold differs).
TEST(Amg1r5, NewValuesOnTheSamePatternGiveTheCycleOfAFreshSetUp) {
  for (const bool threeD : {false, true}) {
    SCOPED_TRACE(threeD ? "3-D" : "2-D");
    Csr m = threeD ? poisson3d(14, 11, 9) : poisson(40, 30);
    const std::vector<double> f = rhsOf(m.n);
    std::vector<int> ig(static_cast<std::size_t>(20 * m.n)), fresh(ig.size());
    Amg1r5Call call;
    const std::vector<double> first = call.run(m, f, ig);
    ASSERT_EQ(call.ierr, 0);
    // Rows scaled by unequal positive factors: new values, still an M-matrix
    // up to the scaling.
    for (int i = 0; i < m.n; ++i)
      for (int k = m.ia[static_cast<std::size_t>(i)] - 1; k < m.ia[static_cast<std::size_t>(i) + 1] - 1; ++k)
        m.a[static_cast<std::size_t>(k)] *= 1.0 + 0.3 * std::sin(1.7 * static_cast<double>(i));
    const std::vector<double> reused = call.run(m, f, ig);
    ASSERT_EQ(call.ierr, 0);
    const std::vector<double> scratch = call.run(m, f, fresh);
    ASSERT_EQ(call.ierr, 0);
    bool changed = false;
    for (std::size_t i = 0; i < reused.size(); ++i) {
      EXPECT_DOUBLE_EQ(reused[i], scratch[i]) << i;
      changed = changed || reused[i] != first[i];
    }
    EXPECT_TRUE(changed);
    EXPECT_LT(residualNorm(m, reused, f), 0.3 * residualNorm(m, std::vector<double>(reused.size(), 0.0), f));
    platform::AMG1R5_RELEASE(ig.data());
    platform::AMG1R5_RELEASE(fresh.data());
  }
}

// A refresh gives the kept hierarchy new values of its pattern for the finest
// level and keeps the coarse levels. Every other row doubled: a smoother still
// dividing by the old values' weights overshoots those rows and one cycle
// barely reduces the residual, or not at all (0.9 in 2-D, 1.1 in 3-D); with
// the weights of the new values it takes off about half or more. The cycle is
// not a fresh set-up's (the coarse levels are the old ones). The first values
// give back the first cycle exactly. Another pattern, a single-level
// hierarchy or none at all are refused, and the kept hierarchy stays as it
// was.
TEST(Amg1r5, RefreshKeepsTheCoarseLevelsAndSmoothsWithTheNewValues) {
  // Default smoothing (its l1 weights recomputed at a refresh) and forward
  // Gauss-Seidel (which reads the diagonal from the matrix itself).
  for (const int relaxation : {0, 3})
  for (const bool threeD : {false, true}) {
    SCOPED_TRACE(threeD ? "3-D" : "2-D");
    SCOPED_TRACE(relaxation);
    Csr m = threeD ? poisson3d(14, 11, 9) : poisson(40, 30);
    const std::vector<double> original = m.a;
    const std::vector<double> f = rhsOf(m.n);
    std::vector<int> ig(static_cast<std::size_t>(20 * m.n)), fresh(ig.size());
    platform::AMG1R5_RELAXATION(ig.data(), relaxation);
    platform::AMG1R5_RELAXATION(fresh.data(), relaxation);
    Amg1r5Call call;
    const std::vector<double> first = call.run(m, f, ig);
    ASSERT_EQ(call.ierr, 0);
    for (int i = 0; i < m.n; i += 2)
      for (int k = m.ia[static_cast<std::size_t>(i)] - 1; k < m.ia[static_cast<std::size_t>(i) + 1] - 1; ++k)
        m.a[static_cast<std::size_t>(k)] *= 2.0;
    int ierr = -1;
    platform::AMG1R5_REFRESH(m.a.data(), m.ia.data(), m.ja.data(), m.n, ig.data(), ierr);
    ASSERT_EQ(ierr, 0);
    call.iswtch = 3;
    const std::vector<double> refreshed = call.run(m, f, ig);
    ASSERT_EQ(call.ierr, 0);
    call.iswtch = 4;
    const std::vector<double> scratch = call.run(m, f, fresh);
    ASSERT_EQ(call.ierr, 0);
    const double start = residualNorm(m, std::vector<double>(refreshed.size(), 0.0), f);
    EXPECT_LT(residualNorm(m, refreshed, f), 0.6 * start);
    bool differs = false;
    for (std::size_t i = 0; i < refreshed.size(); ++i) differs = differs || refreshed[i] != scratch[i];
    EXPECT_TRUE(differs);

    m.a = original;
    platform::AMG1R5_REFRESH(m.a.data(), m.ia.data(), m.ja.data(), m.n, ig.data(), ierr);
    ASSERT_EQ(ierr, 0);
    call.iswtch = 3;
    const std::vector<double> back = call.run(m, f, ig);
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_DOUBLE_EQ(back[i], first[i]) << i;

    // Refused: a column moved in row 1, fewer rows, no hierarchy for the key.
    Csr moved = m;
    moved.ja[static_cast<std::size_t>(moved.ia[1])] += 1;
    platform::AMG1R5_REFRESH(moved.a.data(), moved.ia.data(), moved.ja.data(), moved.n, ig.data(), ierr);
    EXPECT_EQ(ierr, 3);
    platform::AMG1R5_REFRESH(m.a.data(), m.ia.data(), m.ja.data(), m.n - 1, ig.data(), ierr);
    EXPECT_EQ(ierr, 3);
    std::vector<int> none(4);
    platform::AMG1R5_REFRESH(m.a.data(), m.ia.data(), m.ja.data(), m.n, none.data(), ierr);
    EXPECT_EQ(ierr, 3);
    const std::vector<double> kept = call.run(m, f, ig);
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_DOUBLE_EQ(kept[i], first[i]) << i;
    platform::AMG1R5_RELEASE(ig.data());
    platform::AMG1R5_RELEASE(fresh.data());
  }
  // Without off-diagonal entries nothing coarsens: a single level, whose
  // direct solve was factored from the old values.
  Csr small;
  small.n = 12;
  for (int i = 0; i < small.n; ++i) {
    small.add(i, 2.0 + 0.5 * i);
    small.endRow();
  }
  const std::vector<double> f = rhsOf(small.n);
  std::vector<int> ig(static_cast<std::size_t>(20 * small.n));
  Amg1r5Call call;
  call.run(small, f, ig);
  ASSERT_EQ(call.ierr, 0);
  int ierr = -1;
  platform::AMG1R5_REFRESH(small.a.data(), small.ia.data(), small.ja.data(), small.n, ig.data(), ierr);
  EXPECT_EQ(ierr, 3);
  platform::AMG1R5_RELEASE(ig.data());
}

TEST(Amg1r5, TwelveRowSystemOfTenCellsAndTwoWells) {
  // A 10-cell line with two well rows coupled to cells 0 and 9, as a pressure
  // system with wells as rows has; solved to a tight tolerance.
  Csr m;
  m.n = 12;
  for (int i = 0; i < 10; ++i) {
    m.add(i, 2.0 + 0.1 * i + (i == 0 || i == 9 ? 0.5 : 0.0));
    if (i > 0) m.add(i - 1, -1.0);
    if (i < 9) m.add(i + 1, -1.0);
    if (i == 0) m.add(10, -0.5);
    if (i == 9) m.add(11, -0.5);
    m.endRow();
  }
  m.add(10, 0.5);
  m.add(0, -0.5);
  m.endRow();
  m.add(11, 0.7);
  m.add(9, -0.5);
  m.endRow();
  const std::vector<double> f = rhsOf(m.n);
  std::vector<int> ig(static_cast<std::size_t>(20 * m.n));
  Amg1r5Call call;
  call.ncyc = 10230;
  call.eps = 1e-12;
  const std::vector<double> u = call.run(m, f, ig);
  ASSERT_EQ(call.ierr, 0);
  EXPECT_LT(residualNorm(m, u, f), 1e-10);
  platform::AMG1R5_RELEASE(ig.data());
}

TEST(Amg1r5, ArgumentErrors) {
  const std::vector<double> f = rhsOf(12);
  struct Case {
    const char* what;
    int expected;
    void (*spoil)(Csr&, Amg1r5Call&);
  };
  const Case cases[] = {
      {"diagonal not first", 2, [](Csr& m, Amg1r5Call&) { std::swap(m.ja[0], m.ja[1]); }},
      {"column out of range", 2, [](Csr& m, Amg1r5Call&) { m.ja[1] = 99; }},
      {"column twice", 2, [](Csr& m, Amg1r5Call&) { m.ja[2] = m.ja[1]; }},
      {"row starts too small", 1, [](Csr&, Amg1r5Call& c) { c.ndia = 5; }},
      {"values too small", 1, [](Csr&, Amg1r5Call& c) { c.nda = 10; }},
      {"matrix code", 2, [](Csr&, Amg1r5Call& c) { c.matrix = 13; }},
      {"switch", 3, [](Csr&, Amg1r5Call& c) { c.iswtch = 2; }},
      {"reuse without hierarchy", 3, [](Csr&, Amg1r5Call& c) { c.iswtch = 3; }},
      {"cycle digits", 4, [](Csr&, Amg1r5Call& c) { c.ncyc = 101; }},
      {"no cycles", 4, [](Csr&, Amg1r5Call& c) { c.ncyc = 10100; }},
  };
  for (const Case& k : cases) {
    Csr m = poisson(4, 3);
    Amg1r5Call call;
    k.spoil(m, call);
    std::vector<int> ig(240);
    call.run(m, f, ig);
    EXPECT_EQ(call.ierr, k.expected) << k.what;
    platform::AMG1R5_RELEASE(ig.data());
  }
}

TEST(Samg, SetUpReuseKeptCoarseLevelsAndMeasures) {
  platform::resetSamgSettings();
  platform::SAMG_SET_LEVELX(25);
  platform::SAMG_SET_NPTMN(20);
  platform::SAMG_SET_ECG(21.25);
  Csr m = poisson(30, 30);
  const std::vector<double> f = rhsOf(m.n);
  std::vector<double> u(static_cast<std::size_t>(m.n), 0.0);
  int dummy = 0;
  double resIn = 0.0, resOut = 0.0;
  int cycles = 0, ierr = -1;
  auto call = [&](int iswtch, int ncyc, double eps) {
    platform::SAMG(m.n, m.nnz(), 1, m.ia.data(), m.ja.data(), m.a.data(), f.data(), u.data(), &dummy, 1, &dummy, 1,
                   22, &dummy, resIn, resOut, cycles, ierr, 2, 1, eps, ncyc, iswtch, 3.0, 1.7, 0.0, 2.4, -1.0, -1,
                   -1);
  };
  call(41, 10050, 1e-8);
  ASSERT_EQ(ierr, 0);
  EXPECT_NEAR(resIn, residualNorm(m, std::vector<double>(u.size(), 0.0), f), 1e-9 * resIn);
  EXPECT_NEAR(resOut, residualNorm(m, u, f), 1e-6 * resIn);
  EXPECT_LE(resOut, 1e-8 * resIn);
  EXPECT_GT(cycles, 1);
  EXPECT_LT(cycles, 50);
  const int fullCycles = cycles;

  int count = 0;
  double c[8];
  platform::SAMG_GET_COMPLEXITIES(count, c);
  EXPECT_EQ(count, 8);
  EXPECT_GT(c[0], 1.0);  // operator complexity
  EXPECT_LT(c[0], 4.0);
  EXPECT_GE(c[1], 2.0);  // levels
  EXPECT_LE(c[2], 20.0);  // coarsest rows at most NPTMN
  EXPECT_GT(c[5], 1.0);  // grid complexity
  EXPECT_LT(c[5], c[0]);
  EXPECT_GE(c[7], 1.0);  // interpolation weights per row

  call(11, 1001, 0.1);  // one cycle with the kept hierarchy
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(cycles, 1);
  EXPECT_LT(resOut, 0.3 * resIn);

  // New values on the same pattern: the kept coarse levels still make a
  // convergent (lagged) cycle; a changed pattern needs a fresh set-up.
  for (std::size_t k = 0; k < m.a.size(); ++k) m.a[k] *= 1.0 + 0.05 * std::sin(1.3 * static_cast<double>(k));
  call(31, 10050, 1e-8);
  ASSERT_EQ(ierr, 0);
  EXPECT_LE(resOut, 1e-8 * resIn);
  EXPECT_LT(cycles, 2 * fullCycles + 5);

  call(10, 1001, 0.1);  // solve-only switch without a solve does nothing
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(cycles, 0);
  platform::SAMG_RELEASE(m.ia.data());
  call(11, 1001, 0.1);
  EXPECT_EQ(ierr, 3);
  platform::SAMG_RELEASE(m.ia.data());
  platform::resetSamgSettings();
}

TEST(Samg, RejectsSystemsAndBadSizes) {
  Csr m = poisson(3, 3);
  const std::vector<double> f = rhsOf(m.n);
  std::vector<double> u(static_cast<std::size_t>(m.n), 0.0);
  int dummy = 0, cycles = 0, ierr = 0;
  double resIn = 0.0, resOut = 0.0;
  platform::SAMG(m.n, m.nnz(), 3, m.ia.data(), m.ja.data(), m.a.data(), f.data(), u.data(), &dummy, 1, &dummy, 1, 22,
                 &dummy, resIn, resOut, cycles, ierr, 2, 1, 0.1, 1001, 41, 3.0, 1.7, 0.0, 2.4, -1.0, -1, -1);
  EXPECT_EQ(ierr, 7);
  platform::SAMG(m.n, m.nnz() - 1, 1, m.ia.data(), m.ja.data(), m.a.data(), f.data(), u.data(), &dummy, 1, &dummy, 1,
                 22, &dummy, resIn, resOut, cycles, ierr, 2, 1, 0.1, 1001, 41, 3.0, 1.7, 0.0, 2.4, -1.0, -1, -1);
  EXPECT_EQ(ierr, 1);
  platform::SAMG_RELEASE(m.ia.data());
}

TEST(MpiSession, LazyInitialisationHappensOnce) {
  EXPECT_TRUE(platform::ensureMpi());
  EXPECT_TRUE(platform::ensureMpi());
}

// MPI started before the first hierarchy: a hierarchy built and kept after
// it is released at the end of the process without touching freed memory
// (the table of kept hierarchies outlives the exit handler).
TEST(MpiSessionDeathTest, StartedBeforeTheFirstHierarchyEndsCleanly) {
  const auto run = [] {
    if (!platform::ensureMpi()) std::exit(2);
    Csr m = poisson(12, 9);
    const std::vector<double> f = rhsOf(m.n);
    std::vector<int> ig(static_cast<std::size_t>(20 * m.n));
    Amg1r5Call call;
    (void)call.run(m, f, ig);
    std::exit(call.ierr == 0 ? 0 : 3);  // the hierarchy stays kept until exit
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}
