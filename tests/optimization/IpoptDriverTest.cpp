// The interior-point driver on an analytic program: minimize
// (x − 1)² + (y − 2)² subject to x + y ≤ 2 in the box [−10, 10]², whose
// optimum is (0.5, 1.5) with f = 0.5; the built-in options, a user's options
// file and the statuses that end the run.
#include "optimization/IpoptDriver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using Ipopt::Index;
using Ipopt::Number;

// Maximize = true hands IPOPT the negated function with a negative objective
// scaling, as the program does for a maximized objective.
class AnalyticProgram : public Ipopt::TNLP {
 public:
  explicit AnalyticProgram(bool maximize) : m_sign(maximize ? -1.0 : 1.0) {}

  bool get_nlp_info(Index& n, Index& m, Index& nnz_jac_g, Index& nnz_h_lag, IndexStyleEnum& style) override {
    n = 2;
    m = 1;
    nnz_jac_g = 2;
    nnz_h_lag = 0;
    style = C_STYLE;
    return true;
  }
  bool get_bounds_info(Index n, Number* x_l, Number* x_u, Index m, Number* g_l, Number* g_u) override {
    for (Index i = 0; i < n; ++i) {
      x_l[i] = -10.0;
      x_u[i] = 10.0;
    }
    g_l[0] = -1e20;
    g_u[0] = 2.0;
    return true;
  }
  bool get_scaling_parameters(Number& obj_scaling, bool& use_x, Index n, Number* x_scaling, bool& use_g, Index m,
                              Number* g_scaling) override {
    obj_scaling = m_sign;
    use_x = use_g = false;
    return true;
  }
  bool get_starting_point(Index n, bool init_x, Number* x, bool, Number*, Number*, Index, bool, Number*) override {
    x[0] = -3.0;
    x[1] = 4.0;
    return true;
  }
  bool eval_f(Index n, const Number* x, bool new_x, Number& f) override {
    f = m_sign * ((x[0] - 1.0) * (x[0] - 1.0) + (x[1] - 2.0) * (x[1] - 2.0));
    return true;
  }
  bool eval_grad_f(Index n, const Number* x, bool new_x, Number* g) override {
    g[0] = m_sign * 2.0 * (x[0] - 1.0);
    g[1] = m_sign * 2.0 * (x[1] - 2.0);
    return true;
  }
  bool eval_g(Index n, const Number* x, bool new_x, Index m, Number* g) override {
    g[0] = x[0] + x[1];
    return true;
  }
  bool eval_jac_g(Index n, const Number* x, bool new_x, Index m, Index nele, Index* iRow, Index* jCol,
                  Number* values) override {
    if (values == nullptr) {
      iRow[0] = iRow[1] = 0;
      jCol[0] = 0;
      jCol[1] = 1;
    } else {
      values[0] = values[1] = 1.0;
    }
    return true;
  }
  void finalize_solution(Ipopt::SolverReturn, Index n, const Number* x, const Number*, const Number*, Index,
                         const Number*, const Number*, Number, const Ipopt::IpoptData*,
                         Ipopt::IpoptCalculatedQuantities*) override {
    solution.assign(x, x + n);
  }

  std::vector<double> solution;

 private:
  double m_sign;
};

class IpoptDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.reset();
    s.maxIterations = 100;
    s.printFileName = scratch.file("run.opt.prnt");
    Logger::instance().setConsoleVerbosity(0);
  }
  void TearDown() override {
    OptimizationSettings::instance().reset();
    Logger::instance().setConsoleVerbosity(1);
  }
  test::ScratchFolder scratch;
};

TEST_F(IpoptDriverTest, BuiltInOptionsSolveTheProgramMinimizedAndMaximized) {
  for (const bool maximize : {false, true}) {
    SCOPED_TRACE(maximize ? "maximized negation" : "minimized");
    Ipopt::SmartPtr<AnalyticProgram> program = new AnalyticProgram(maximize);
    const IpoptOutcome outcome = solveWithIpopt(Ipopt::SmartPtr<Ipopt::TNLP>(Ipopt::GetRawPtr(program)));
    EXPECT_EQ(outcome.status, Ipopt::Solve_Succeeded);
    EXPECT_TRUE(outcome.success);
    ASSERT_EQ(program->solution.size(), 2u);
    EXPECT_NEAR(program->solution[0], 0.5, 1e-6);
    EXPECT_NEAR(program->solution[1], 1.5, 1e-6);
    // The final value is the program's own, not the scaled one.
    EXPECT_NEAR(outcome.objective, maximize ? -0.5 : 0.5, 1e-6);
  }
  // The print file of the built-in options.
  EXPECT_NE(test::readFile(scratch.file("run.opt.prnt")).find("EXIT: Optimal Solution Found"), std::string::npos);
}

TEST_F(IpoptDriverTest, OptionsFileDecidesTheOptionsAndAStrayIpoptOptIsIgnored) {
  // A stray ipopt.opt in the working folder does not reach the built-in path.
  test::writeFile("ipopt.opt", "max_iter 1\n");
  Ipopt::SmartPtr<Ipopt::TNLP> program = new AnalyticProgram(false);
  EXPECT_EQ(solveWithIpopt(program).status, Ipopt::Solve_Succeeded);
  std::filesystem::remove("ipopt.opt");

  // A user's file, found by the path as given (in a sub-folder), decides
  // every option: one iteration is not enough.
  test::writeFile(scratch.file("opts/user.opt"), "max_iter 1\nhessian_approximation limited-memory\n");
  OptimizationSettings::instance().optimizerOptionsFile = scratch.file("opts/user.opt");
  IpoptOutcome outcome;
  test::captureConsole([&] { outcome = solveWithIpopt(new AnalyticProgram(false)); });
  EXPECT_EQ(outcome.status, Ipopt::Maximum_Iterations_Exceeded);
  EXPECT_FALSE(outcome.success);
}

TEST_F(IpoptDriverTest, AMissingNamedOptionsFileIsLoggedBeforeTheBuiltInOptionsApply) {
  OptimizationSettings::instance().optimizerOptionsFile = scratch.file("missing.opt");
  IpoptOutcome outcome;
  // Logged at the error level: seen even with the console at level 0.
  const std::string console =
      test::captureConsoleAt(0, [&] { outcome = solveWithIpopt(new AnalyticProgram(false)); });
  EXPECT_NE(console.find("Couldn't open file: " + scratch.file("missing.opt") + "\nUsing default options for IPOPT"),
            std::string::npos);
  EXPECT_EQ(outcome.status, Ipopt::Solve_Succeeded);
  // The default "." names no file: the same lines at level 1 only.
  OptimizationSettings::instance().optimizerOptionsFile = ".";
  EXPECT_EQ(test::captureConsoleAt(0, [&] { solveWithIpopt(new AnalyticProgram(false)); }).find("Couldn't open"),
            std::string::npos);
}

TEST_F(IpoptDriverTest, InvalidOptionAndInitializationFailureEndTheRunNamingTheStatus) {
  // The packaged IPOPT has no PARDISO: OptimizeTNLP rejects the option.
  EXPECT_EXIT(
      {
        test::consoleToStderr();
        OptimizationSettings::instance().ipoptLinearSolver = "pardiso";
        solveWithIpopt(new AnalyticProgram(false));
      },
      ::testing::ExitedWithCode(1), "Invalid_Option");
  // An options file with a value of the wrong kind fails the initialization.
  test::writeFile(scratch.file("bad.opt"), "max_iter many\n");
  EXPECT_EXIT(
      {
        test::consoleToStderr();
        OptimizationSettings::instance().optimizerOptionsFile = scratch.file("bad.opt");
        solveWithIpopt(new AnalyticProgram(false));
      },
      ::testing::ExitedWithCode(1), "failure during initialization! \\([A-Za-z_]+\\)");
}

}  // namespace
}  // namespace kova
