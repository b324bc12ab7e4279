// The SQP layer over NLopt SLSQP on an analytic problem: minimize
// (x - 1)^2 + (y - 2)^2 in the box [-10, 10]^2 with the row x + y under
// chosen bounds (optimum (0.5, 1.5) with x + y <= 2, (1.5, 2.5) with
// x + y >= 4); the specs reader's statuses, the workspace checks, failed
// evaluations and the user's stop.
#include "platform/SqpKit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

// What the user function evaluates; the tests set it before a solve.
struct Program {
  double sign = 1.0;          // -1: the negated objective (maximized)
  bool linearRow = false;     // x + y given as the linear part A
  double failAbove = 1e300;   // Status -1 where x exceeds it
  int stopAfter = 0;          // Status -2 at that evaluation (0: never)
  int calls = 0;
};
Program program;

void userFunction(int& status, const int& n, const double* x, const int& needF, const int& neF, double* F,
                  const int& needG, const int& neG, double* G) {
  ++program.calls;
  if (program.stopAfter > 0 && program.calls == program.stopAfter) status = -2;
  if (x[0] > program.failAbove) {
    status = -1;
    return;
  }
  const double dx = x[0] - 1.0, dy = x[1] - 2.0;
  if (needF > 0) {
    F[0] = program.sign * (dx * dx + dy * dy);
    if (neF > 1) F[1] = program.linearRow ? 0.0 : x[0] + x[1];
  }
  if (needG > 0) {
    G[0] = program.sign * 2.0 * dx;
    G[1] = program.sign * 2.0 * dy;
    if (neG > 2) G[2] = G[3] = 1.0;
  }
}

class SqpLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    program = Program{};
    platform::sqpOpenFile(12, "sqp.prnt", 3, error);
    ASSERT_EQ(error, 0);
    platform::sqpInitialize(12, 0, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
  }
  void TearDown() override { platform::sqpCloseFile(12); }

  void option(const std::string& line) {
    platform::sqpSetOption(line.c_str(), errors, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
  }
  // Solves with neF rows (1: no constraint); the derivative structure is
  // dense for the rows the user function derives.
  void solve(int neF, double Flow1 = -1e20, double Fupp1 = 2.0) {
    const int n = 2;
    x = {-3.0, 4.0};
    F.assign(neF, 0.0);
    std::vector<double> xlow{-10.0, -10.0}, xupp{10.0, 10.0}, Flow{-1e20, Flow1}, Fupp{1e20, Fupp1};
    std::vector<int> iGfun{1, 1, 2, 2}, jGvar{1, 2, 1, 2}, iAfun{2, 2}, jAvar{1, 2};
    std::vector<double> A{1.0, 1.0};
    const int neA = neF > 1 && program.linearRow ? 2 : 0;
    const int neG = neF > 1 && !program.linearRow ? 4 : 2;
    std::vector<int> xstate(2), Fstate(neF);
    std::vector<double> xmul(2), Fmul(neF);
    int mincw = 0, miniw = 0, minrw = 0;
    platform::sqpSolve(0, neF, n, 0.0, 1, "analytic", userFunction, iAfun.data(), jAvar.data(), 2, neA, A.data(),
                       iGfun.data(), jGvar.data(), 4, neG, xlow.data(), xupp.data(), Flow.data(), Fupp.data(),
                       x.data(), xstate.data(), xmul.data(), F.data(), Fstate.data(), Fmul.data(), inform, mincw,
                       miniw, minrw, nInf, sInf, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
  }

  int lencw = 500, leniw = 500, lenrw = 500;
  std::vector<char> cw = std::vector<char>(8 * 500);
  std::vector<int> iw = std::vector<int>(500);
  std::vector<double> rw = std::vector<double>(500);
  std::vector<double> x, F;
  int error = 0, errors = 0, inform = 0, nInf = 0;
  double sInf = 0.0;
};

TEST_F(SqpLayer, ReachesTheOptimumOfEachKindOfRowInBothSenses) {
  struct Case {
    const char* what;
    double lower, upper;
    bool maximize, linear;
    double x, y;
  };
  const Case cases[] = {
      {"upper bound", -1e20, 2.0, false, false, 0.5, 1.5},
      {"upper bound, maximized negation", -1e20, 2.0, true, false, 0.5, 1.5},
      {"upper bound, linear row", -1e20, 2.0, false, true, 0.5, 1.5},
      {"both bounds finite: the lower one binds", 4.0, 8.0, false, false, 1.5, 2.5},
      {"both bounds finite: the upper one binds", -5.0, 2.0, false, false, 0.5, 1.5},
      {"equal bounds", 2.0, 2.0, false, false, 0.5, 1.5},
      {"bounds beyond the infinite bound", -1e21, 1e21, false, false, 1.0, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    program = Program{};
    program.sign = c.maximize ? -1.0 : 1.0;
    program.linearRow = c.linear;
    option(c.maximize ? "Maximize" : "Minimize");
    solve(2, c.lower, c.upper);
    EXPECT_EQ(inform, 1) << platform::sqpInformText(inform);
    EXPECT_NEAR(x[0], c.x, 1e-3);
    EXPECT_NEAR(x[1], c.y, 1e-3);
    // F holds the rows of the returned point.
    EXPECT_NEAR(F[0], program.sign * ((x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2)), 1e-12);
    EXPECT_NEAR(F[1], x[0] + x[1], 1e-12);
    EXPECT_EQ(nInf, 0);
    EXPECT_EQ(platform::sqpEvaluations(iw.data(), leniw), program.calls);
  }
  EXPECT_EQ(errors, 0);
}

TEST_F(SqpLayer, OptionsSetTheLimitAndTolerancesAndIgnoredOnesAreLogged) {
  option("Major Iterations Limit   3");
  option("Verify level -1");
  option("Hessian frequency 999999");
  EXPECT_EQ(errors, 0);
  option("Major iterations");        // no value
  option("Major optimality tolerance x");
  option("Cross over 3");            // unknown
  EXPECT_EQ(errors, 3);
  int e = 0;
  platform::sqpSetInteger("Total integer workspace", 600, e, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
  platform::sqpSetReal("Infinite bound", 1e15, e, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
  EXPECT_EQ(e, 0);
  solve(1);
  EXPECT_EQ(inform, 32) << platform::sqpInformText(inform);
  EXPECT_EQ(program.calls, 3);
  platform::sqpCloseFile(12);
  std::ifstream in("sqp.prnt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Major Iterations Limit   3  (the limit of function evaluations)"), std::string::npos) << text;
  EXPECT_NE(text.find("Verify level -1  (ignored by the SQP layer)"), std::string::npos);
  EXPECT_NE(text.find("Unknown option: Cross over 3"), std::string::npos);
  EXPECT_NE(text.find("inform 32 (the evaluation limit was reached)"), std::string::npos);
}

TEST_F(SqpLayer, SpecsFileStatuses) {
  struct Case {
    const char* text;
    int status;
  };
  const Case cases[] = {
      {"* options\nBegin  run\n  Major iterations limit 5  * five\n\nEnd\n", 101},
      {"* only comments\n\n", 132},
      {"Begin\n Minimize\n", 133},
      {"Endrun\nBegin\nEnd\n", 134},
      {"Begin\nEndrun\n", 134},
      {"Begin\n Foo bar\n Major optimality tolerance abc\n Minimize\nEnd\n", 136},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream("run.spc") << c.text;
    platform::sqpOpenFile(15, "run.spc", 1, error);
    ASSERT_EQ(error, 0);
    int status = 0;
    platform::sqpReadSpecs(15, status, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
    EXPECT_EQ(status, c.status);
    platform::sqpCloseFile(15);
  }
  // The limit of the first file is in force.
  solve(1);
  EXPECT_LE(program.calls, 5);
  // No open specs unit; a file that does not exist does not open.
  int status = 0;
  platform::sqpReadSpecs(15, status, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
  EXPECT_EQ(status, 131);
  platform::sqpOpenFile(15, "missing.spc", 1, error);
  EXPECT_NE(error, 0);
}

TEST_F(SqpLayer, WorkspaceEstimatesAndShortWorkspaces) {
  int status = 0, mincw = 0, miniw = 0, minrw = 0;
  platform::sqpEstimateWorkspace(status, 3, 200, 0, 600, mincw, miniw, minrw, cw.data(), lencw, iw.data(), leniw,
                                 rw.data(), lenrw);
  EXPECT_EQ(status, 104);
  EXPECT_GT(minrw, 500);  // a dense Jacobian of 3 x 200 does not fit 500 reals
  EXPECT_LE(miniw, 500);
  // The dense structure.
  std::vector<int> iGfun(6), jGvar(6);
  int neA = -1, neG = -1;
  platform::sqpEstimateJacobian(status, 2, 3, nullptr, nullptr, 0, neA, nullptr, iGfun.data(), jGvar.data(), 6, neG,
                                mincw, miniw, minrw, cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
  EXPECT_EQ(status, 102);
  EXPECT_EQ(neA, 0);
  EXPECT_EQ(neG, 6);
  EXPECT_EQ(iGfun, (std::vector<int>{1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(jGvar, (std::vector<int>{1, 2, 3, 1, 2, 3}));
  // Workspaces shorter than the estimate: nothing is evaluated.
  leniw = 12;
  solve(2);
  EXPECT_EQ(inform, 83);
  leniw = 500;
  lenrw = 12;
  solve(2);
  EXPECT_EQ(inform, 84);
  EXPECT_EQ(program.calls, 0);
}

TEST_F(SqpLayer, FailedEvaluationsAreCountedAndTheUsersStopEndsTheRun) {
  // Failing for x > 0.7, unconstrained: the optimum (0.7, 2) lies on the edge.
  option("Major iterations limit 200");
  program.failAbove = 0.7;
  solve(1);
  EXPECT_LE(program.calls, 200);
  EXPECT_GT(platform::sqpFailedEvaluations(iw.data(), leniw), 0);
  EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
  EXPECT_LE(x[0], 0.7);
  EXPECT_TRUE(std::isfinite(F[0]));
  EXPECT_LT(F[0], 1.0);

  // With the constraint x + y <= 2 as well: the optimum (0.3, 1.7) of the
  // region x <= 0.3 lies on both edges.
  program = Program{};
  program.failAbove = 0.3;
  solve(2);
  EXPECT_LE(program.calls, 200);
  EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]));
  EXPECT_LE(x[0], 0.3);
  EXPECT_LE(x[0] + x[1], 2.0 + 1e-6);
  EXPECT_LT(F[0], 20.0);  // below the start's value

  program = Program{};
  program.stopAfter = 4;
  solve(2);
  EXPECT_EQ(inform, 71) << platform::sqpInformText(inform);
  EXPECT_EQ(program.calls, 4);
  EXPECT_TRUE(std::isfinite(F[0]));
}

TEST_F(SqpLayer, InvalidInput) {
  // A start other than cold.
  int mincw = 0, miniw = 0, minrw = 0;
  double xx[2] = {0, 0}, lo[2] = {1, 1}, hi[2] = {0, 0}, fl[1] = {-1e20}, fu[1] = {1e20}, ff[1] = {0};
  int iG[2] = {1, 1}, jG[2] = {1, 2};
  for (const int start : {0, 2}) {
    platform::sqpSolve(start, 1, 2, 0.0, 1, "", userFunction, nullptr, nullptr, 0, 0, nullptr, iG, jG, 2, 2, lo, hi,
                       fl, fu, xx, nullptr, nullptr, ff, nullptr, nullptr, inform, mincw, miniw, minrw, nInf, sInf,
                       cw.data(), lencw, iw.data(), leniw, rw.data(), lenrw);
    EXPECT_EQ(inform, 91);  // start 2, and lower bounds above upper ones
  }
  EXPECT_EQ(program.calls, 0);
}

}  // namespace
