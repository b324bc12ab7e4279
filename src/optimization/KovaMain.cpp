#include "optimization/KovaMain.hpp"

#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "common/Fatal.hpp"
#include "common/InputDeckReader.hpp"
#include "common/Logger.hpp"
#include "common/OutputSettings.hpp"
#include "common/RandomGenerator.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "output/OutputFiles.hpp"
#include "optimization/OptimizationFileReader.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationRun.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "optimization/RunFolderLock.hpp"
#include "platform/Files.hpp"
#include "simulator/Simulator.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ADWorkspace.hpp"

namespace kova {

std::string caseNameOf(std::string_view optimizationFile) {
  // Folders are not part of the case name: "./cases/OPT.txt" gives "OPT".
  const std::size_t slash = optimizationFile.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? optimizationFile : optimizationFile.substr(slash + 1);
  return std::string(last.substr(0, last.find('.')));
}

int runGuarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (const FatalExit&) {
    throw;  // returning mode: the caller of the run takes it
  } catch (const std::bad_alloc& e) {
    fatal(std::string("Out of memory (") + e.what() + "): the input asks for more memory than this machine has. Exit...\n",
          1);
  } catch (const std::exception& e) {
    fatal(std::string("Run stopped by an unexpected error: ") + e.what() + ". Exit...\n", 1);
  } catch (...) {
    fatal("Run stopped by an unexpected error of unknown type. Exit...\n", 1);
  }
}

namespace {

constexpr const char* kRunLog = "input_errors.log";

void printUsage(const char* program) {
  std::cout << "usage: " << program << " inputfile (wherever it is located) num_threads cuda_devices\n"
            << "example: " << program << " OPT.txt 4 0,1\n";
}

}  // namespace

}  // namespace kova

namespace {

int kovaRun(int argc, char** argv) {
  using namespace kova;
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "kova";
  if (argc < 2) {
    printUsage(program);
    return 1;
  }

  // 1. The optimization file name, as typed (further arguments are not read).
  const std::string optimizationFile = argv[1];

  // 2. Automatic-differentiation workspace, before any AD value exists.
  tanglo::setupWorkspace();

  // 3. Process-wide objects, in their construction order.
  SimulationData& data = SimulationData::instance();
  OptimizationSettings& settings = OptimizationSettings::instance();
  Logger& logger = Logger::instance();

  // 4. The optimization file reader, opened on the file (a missing file ends
  //    the run with status -1; no log file is open yet, so console only).
  OptimizationFileReader optimizationReader;
  optimizationReader.open(optimizationFile);

  // 5. Executable folder: the solver parameter files are found relative to it
  //    (from argv[0], or from the running executable when argv[0] holds no folder).
  data.executableFolder = platform::executableFolder(program);

  // 6. Case name and output prefix (used until the set-up replaces it).
  data.solverControl.output.outputPrefix = caseNameOf(optimizationFile) + ".log";

  // The folder is this run's before any of its files is opened or renamed:
  // a second run in it ends here, naming the run that holds it.
  const RunFolderLock folderLock(data.logFolder, optimizationFile);

  // 7. The run log, created empty in the working folder.
  logger.setBaseName(data.solverControl.output.outputPrefix);
  logger.openLog(kRunLog, false, data.logFolder);

  // 8. Read the optimization file.
  optimizationReader.parse();

  // 9. Seed the program's random generator (all random numbers come from it).
  RandomGenerator::instance().seed(static_cast<std::uint32_t>(std::time(nullptr)));

  // 10. Read the simulator deck into the input regions.
  Keywords deckReader(settings.simulatorFile.c_str(), data);
  deckReader.parse();

  // 11. Data set-up from the first input region.
  ModelAssembly(data).setup();

  // 12. The deck's verbosities.
  logger.setFileVerbosity(data.solverControl.verbosity.fileVerbosity);
  logger.setConsoleVerbosity(data.solverControl.verbosity.consoleVerbosity);

  // 13. Continue the run log under the deck's settings (deleted at file verbosity 0).
  logger.setBaseName(data.solverControl.output.outputPrefix);
  logger.openLog(kRunLog, true, data.logFolder);

  // 14. The first input region's data, to the log.
  if (data.inputRegions.empty()) fatal("The simulator deck " + settings.simulatorFile + " gave no input region\n", 1);
  data.inputRegions.front()->print();

  // 15. The simulator, over the process-wide run objects.
  Simulator simulator(RunObjects{data, CellPropertyLayout::instance(), Statistics::instance(),
                                 SimulationClock::instance(), OutputSettings::instance(), OutputFiles::instance()});

  // 16. The optimization problem over it (sets up its controls).
  OptimizationProblem problem(simulator, data);

  // 17-18. Regularization, then the control-space reduction, each given the problem.
  Regularization& regularization = Regularization::instance();
  regularization.setProblem(problem);
  regularization.setup();
  ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  reduction.setProblem(problem);
  reduction.setup();

  // 19. Exactly one run mode.
  OptimizationRun run(simulator, problem, data);
  const int status = run.runMode();

  // 20-22. Run totals (none after the noise templates: nothing was
  // simulated), logs closed, the closing word on standard output.
  if (!run.wroteNoiseTemplates())
    simulator.statistics().printTotals(simulator.data().fluid.bypass, simulator.data().fluid.isCSAT);
  logger.closeAll(true);
  // A forward run that did not converge is not a finished run: its results
  // stay written, and the status says it failed.
  if (status != 0) return status;
  std::cout << "finished\n\n" << std::flush;
  return 0;
}

}  // namespace

int kovaMain(int argc, char** argv) {
  return kova::runGuarded([&] { return kovaRun(argc, argv); });
}
