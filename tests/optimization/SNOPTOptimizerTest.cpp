// The SQP driver over the SQP layer, on the analytic program of
// AnalyticProgramFixture.hpp: the constrained optimum in both senses, the
// single objective row without constraints, the specs file against the
// built-in options, failures of the forward run, the simulation limit and
// the problem checks that end the run.
#include "optimization/SNOPTOptimizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "optimization/AnalyticProgramFixture.hpp"
#include "optimization/OptimizationRun.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

// Fixture for driving the SQP layer through the analytic program. A test calls inject() first,
// adjusts the returned program or the settings, then calls run() and reads the outcome from the
// program's recorded points, the settings singletons and the print file.
class SnoptDriverTest : public test::AnalyticProgramTest {
 protected:
  // Selects SNOPT in the shared settings, builds the objectives in the given sense and returns
  // what the driver logged at the given level. The sense has to match the one given to inject(),
  // as the loop over both senses below does.
  std::string run(bool maximize = false, int level = 0) {
    OptimizationSettings::instance().optimizer = "SNOPT";
    Objectives& o = makeObjectives(maximize);
    return test::captureConsoleAt(level,
                                  [&] { OptimizationRun(*sim, *problem, SimulationData::instance()).optimizeWithSnopt(o); });
  }
  // Reads the print file whole. It exists only once an optimizer has been built, so call this
  // after run().
  std::string printFile() { return test::readFile(scratch.file("run.opt.prnt")); }
};

TEST_F(SnoptDriverTest, ReachesTheConstrainedOptimumInBothSenses) {
  // Maximizing the negated objective has to end at the same point (0.5, 1.5) as minimizing, with
  // only the sign of the reported objective changed: 0.5 against -0.5.
  for (const bool maximize : {false, true}) {
    SCOPED_TRACE(maximize ? "maximizing the negation" : "minimizing");
    test::AnalyticProgram& program = inject(maximize);
    const std::string console = run(maximize);
    // Guards the back() below, which is undefined on an empty vector.
    ASSERT_FALSE(program.simulatedPoints.empty());
    const std::vector<double>& last = program.simulatedPoints.back();
    EXPECT_NEAR(last[0], 0.5, 1e-3);
    EXPECT_NEAR(last[1], 1.5, 1e-3);
    EXPECT_NEAR(ControlSpaceReduction::instance().lastOptimalObjective, maximize ? -0.5 : 0.5, 1e-3);
    EXPECT_NE(console.find("       Optimizing using  SNOPT ...  \n"), std::string::npos);
    EXPECT_NE(console.find("    Optimal objective value: "), std::string::npos) << console;
    // The settings must hold no solver pointer once the run is over; one left behind would still
    // be there in the second pass of this loop.
    EXPECT_EQ(OptimizationSettings::instance().nlpSolver, nullptr);
    // The built-in options and the sense reached the layer.
    const std::string print = printFile();
    EXPECT_NE(print.find(maximize ? " Maximize\n" : " Minimize\n"), std::string::npos);
    EXPECT_NE(print.find(" Major Iterations Limit 200  (the limit of function evaluations)"), std::string::npos)
        << print;
    // Listed although it has no effect. The specs file test below relies on this line to tell the
    // built-in options from those of a file.
    EXPECT_NE(print.find(" Verify level -1  (ignored by the SQP layer)"), std::string::npos);
    EXPECT_NE(print.find("problem     KOVA"), std::string::npos);
    EXPECT_NE(print.find("inform 1 "), std::string::npos);
  }
}

TEST_F(SnoptDriverTest, WithoutConstraintsTheObjectiveIsTheOnlyRow) {
  test::AnalyticProgram& program = inject();
  // Switched off after inject() and before run(): the reference is to the program the run
  // evaluates, so the change takes effect without another injection.
  program.constrained = false;
  run();
  EXPECT_EQ(program.constraintEvaluations, 0);
  EXPECT_NE(printFile().find("variables 2, function rows 1, inequality sides 0, equalities 0"), std::string::npos);
  EXPECT_NEAR(program.simulatedPoints.back()[0], 1.0, 1e-3);
  EXPECT_NEAR(program.simulatedPoints.back()[1], 2.0, 1e-3);
}

TEST_F(SnoptDriverTest, BothFiniteBoundsOfAConstraintAreKept) {
  test::AnalyticProgram& program = inject();
  // The expected point (1.5, 2.5) adds up to 4, the first bound, while the optimum without
  // constraints, (1, 2), adds up to 3. With both bounds finite, the single constraint counts as
  // two inequality sides in the print file.
  program.bounds = {4.0, 8.0};
  run();
  EXPECT_NEAR(program.simulatedPoints.back()[0], 1.5, 1e-3);
  EXPECT_NEAR(program.simulatedPoints.back()[1], 2.5, 1e-3);
  EXPECT_NE(printFile().find("inequality sides 2"), std::string::npos);
}

TEST_F(SnoptDriverTest, AFailingRegionEndsWithinTheLimitAtAFinitePoint) {
  test::AnalyticProgram& program = inject();
  program.constrained = false;
  // Where the search stops among failed evaluations is not fixed, so the checks ask only for a
  // finite objective below 1.0, a simulation count within the limit and the failure note in the
  // log.
  program.failAbove = 0.7;
  const std::string console = run();
  const OptimizationSettings& s = OptimizationSettings::instance();
  EXPECT_LE(s.simulationCount, s.maxIterations);
  const double best = ControlSpaceReduction::instance().lastOptimalObjective;
  EXPECT_TRUE(std::isfinite(best));
  EXPECT_LT(best, 1.0);
  EXPECT_NE(console.find(" evaluations failed (simulation not converged)"), std::string::npos);
}

TEST_F(SnoptDriverTest, TheSimulationLimitStopsTheRun) {
  // With a limit of 2, the evaluations find counts of 0, 1, 2 and 3. The 3 is the first past the
  // limit, so the fourth evaluation asks for the stop and, still being run, brings the count to 4.
  OptimizationSettings::instance().maxSimulations = 2;
  inject();
  run();
  // The user function asks for the stop at the evaluation that finds the
  // count past the limit, and that evaluation still runs.
  EXPECT_EQ(OptimizationSettings::instance().simulationCount, 4);
  EXPECT_NE(printFile().find("inform 71 (terminated by the user function)"), std::string::npos);
}

TEST_F(SnoptDriverTest, ASpecsFileReplacesTheBuiltInOptions) {
  OptimizationSettings& s = OptimizationSettings::instance();
  test::writeFile(scratch.file("opts/run.spc"), "Begin\n  Major iterations limit 3\nEnd\n");
  s.optimizerOptionsFile = scratch.file("opts/run.spc");
  inject();
  const std::string console = run(false, 1);
  EXPECT_NE(console.find("-- SNOPT: Specs file read successfully ! \n"), std::string::npos);
  // The limit of 3 from the file is in force here, not the built-in 200.
  EXPECT_EQ(s.simulationCount, 3);
  // The file does not mention this option, so finding it would mean that the built-in list had
  // been applied as well.
  EXPECT_EQ(printFile().find("Verify level"), std::string::npos);

  // A file that is not there: the built-in options, with a level-3 note.
  s.optimizerOptionsFile = scratch.file("missing.spc");
  // The settings outlive the run; without the reset the second run would start from the 3
  // simulations of the first.
  s.simulationCount = 0;
  inject();
  const std::string fallback = run(false, 3);
  EXPECT_NE(fallback.find("-- SNOPT: Couldn't open file: " + scratch.file("missing.spc") +
                          "\n-- SNOPT: Using default options for SNOPT\n"),
            std::string::npos);
  EXPECT_NE(printFile().find("Verify level"), std::string::npos);
}

TEST_F(SnoptDriverTest, SpecsStatusesAreLogged) {
  struct Case {
    const char* text;
    const char* message;
    // Tells whether a set of options was read, which is not the same as an error-free file: the
    // last case has two unknown keywords and still counts as found.
    bool found;
  };
  const Case cases[] = {
      {"Begin\nEnd\n", "-- SNOPT: Specs file read successfully ! \n", true},
      {"* nothing\n", "-- SNOPT: End-of-file encountered while looking for Specs file\n", false},
      {"Begin\n Minimize\n", "-- SNOPT: End-of-file encountered before finding End\n", false},
      {"Endrun\n", "-- SNOPT: Endrun found before any valid sets of options\n", false},
      {"Begin\n Foo\n Bar 2\nEnd\n", "-- SNOPT: There were 2 errors while reading Specs\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::writeFile(scratch.file("run.spc"), c.text);
    // Declared outside the lambda because the optimizer, and its flag with it, is destroyed before
    // the capture returns.
    bool found = false;
    const std::string console = test::captureConsoleAt(1, [&] {
      SNOPTOptimizer snopt(scratch.file("run.opt.prnt"), scratch.file("run.spc"));
      found = snopt.specsFound;
    });
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    // Checked in both directions: the warning appears exactly when the message lacks
    // "successfully". The case with 2 errors therefore expects the warning even though its options
    // were found.
    EXPECT_EQ(console.find("Warning: unable to find specs file") != std::string::npos,
              std::string(c.message).find("successfully") == std::string::npos);
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(SnoptDriverTest, IndicesConvertOnceEachWay) {
  SNOPTOptimizer snopt(scratch.file("run.opt.prnt"), ".");
  // The optimizer is given pointers into these vectors and converts in place, so the vectors show
  // the result directly.
  std::vector<int> iG{0, 0, 1}, jG{0, 1, 1};
  snopt.iGfun = iG.data();
  snopt.jGvar = jG.data();
  snopt.neG = 3;
  // Called twice in a row because the second call must change nothing; a repeated shift would turn
  // iG into {2, 2, 3}.
  snopt.toOneBasedIndices();
  snopt.toOneBasedIndices();
  EXPECT_EQ(snopt.ObjRow, 1);
  EXPECT_EQ(iG, (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(jG, (std::vector<int>{1, 2, 2}));
  snopt.toZeroBasedIndices();
  snopt.toZeroBasedIndices();
  EXPECT_EQ(snopt.ObjRow, 0);
  EXPECT_EQ(iG, (std::vector<int>{0, 0, 1}));
}

TEST_F(SnoptDriverTest, WorkspacesGrowToTheEstimateKeepingTheOptions) {
  SNOPTOptimizer snopt(scratch.file("run.opt.prnt"), ".");
  snopt.setOptionString("Maximize");
  // 200 variables times 3 rows give the 600 derivatives of a full Jacobian, enough to push the
  // real workspace past 500 while the integer one stays at 500.
  snopt.n = 200;
  snopt.neF = 3;
  snopt.neG = 600;
  snopt.prepareWorkspace();
  EXPECT_GE(snopt.lenrw, snopt.minrw);
  EXPECT_GT(snopt.lenrw, 500);
  EXPECT_EQ(snopt.leniw, 500);
  EXPECT_NE(test::readFile(scratch.file("run.opt.prnt")).find(" Total real workspace    " +
                                                               std::to_string(snopt.lenrw)),
            std::string::npos);
}

// Every argument but the derivative structure.
void setProblem(SNOPTOptimizer& snopt, double* values, char* names) {
  // One variable and one row let a single buffer stand for the point, the bounds and the
  // multipliers. The death tests end at the argument checks, so this sharing never meets a real
  // solve.
  snopt.n = snopt.neF = 1;
  snopt.x = snopt.xlow = snopt.xupp = snopt.xmul = values;
  snopt.F = snopt.Flow = snopt.Fupp = snopt.Fmul = values;
  snopt.xnames = snopt.Fnames = names;
  snopt.nxnames = snopt.nFnames = 1;
  snopt.usrfun = snoptUserFunction;
}

TEST_F(SnoptDriverTest, AProblemArgumentNotSetEndsTheRun) {
  const std::string print = scratch.file("run.opt.prnt");
  double values[2] = {0.0, 0.0};
  char names[8] = {};
  // The sizes are given but the index arrays are not, which takes the check past the counts and on
  // to iGfun.
  const auto noStructure = [&] {
    SNOPTOptimizer snopt(print, ".");
    setProblem(snopt, values, names);
    snopt.lenA = snopt.lenG = 1;
    snopt.neG = 1;
    snopt.checkArguments();
  };
  // A neA of -1 marks the count as unknown, so solve() itself has to end the run.
  const auto unsetCounts = [&] {
    SNOPTOptimizer snopt(print, ".");
    setProblem(snopt, values, names);
    snopt.lenA = snopt.lenG = 0;
    snopt.neA = -1;
    std::vector<double> x, F;
    snopt.solve(x, F);
  };
  const auto nothing = [&] {
    SNOPTOptimizer snopt(print, ".");
    snopt.checkArguments();
  };
  // With nothing set, n is the first argument reported.
  KOVA_EXPECT_EXIT(nothing(), 1,
                   "\\*+\nError: n must be set prior to call to \nSNOPTOptimizer::solve\\(\\) or "
                   "SNOPTOptimizer::computeJac\\(\\)!\n\\*+");
  KOVA_EXPECT_EXIT(noStructure(), 1, "Error: iGfun must be set");
  KOVA_EXPECT_EXIT(unsetCounts(), 1, "Warning: neA and neG must be set before callingSNOPTOptimizer::solve\\(\\)");
}

}  // namespace
}  // namespace kova
