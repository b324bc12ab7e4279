// Format dispatch of the writers, the file names, and the files a run keeps:
// a second block or a reopening region appends, the restart file is never
// taken as the output file.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Fatal.hpp"
#include "output/BlockOutputWriter.hpp"
#include "output/OutputFixture.hpp"
#include "output/SimulatorOutput.hpp"

namespace kova::test {
namespace {

namespace fs = std::filesystem;

// A simulation block that only owns a writer.
class WriterBlock : public OutputBlock {
 public:
  WriterBlock(const std::string& name, const OutputContext& context, BlockOutputSource& source)
      : writer(name, context, source) {}
  OutputWriter& outputWriter() override { return writer; }
  int writeOutput(int32_t index) override {
    ++outputs;
    return 0;
  }
  BlockOutputWriter writer;
  int outputs = 0;
};

class OutputWriterTest : public OutputFixture {};

TEST_F(OutputWriterTest, FormatDecidesWhichFilesOpenCreates) {
  struct Case {
    int32_t format;
    int expected;
    bool ascii, hdf5, vars;
  };
  const Case cases[] = {{0, 0, true, false, true}, {1, 0, true, true, false}, {2, 0, false, false, false},
                        {7, -4, false, false, false}};
  for (const Case& c : cases) {
    fs::remove_all(scratch.path());
    fs::create_directories(scratch.path());
    OutputFiles::instance().clear();
    OutputSettings::instance().reset();
    OutputSettings::instance().setFormat(c.format);
    BlockOutputWriter writer("FLOW_TRANSPORT", context(), block);
    std::string console = captureConsole([&] { EXPECT_EQ(writer.open(prefix), c.expected) << c.format; });
    EXPECT_EQ(fs::exists(prefix + ".rates.txt"), c.ascii) << c.format;
    EXPECT_EQ(fs::exists(prefix + ".FIPS.txt"), c.ascii) << c.format;
    EXPECT_EQ(fs::exists(prefix + ".vars.txt"), c.vars) << c.format;
    EXPECT_EQ(fs::exists(prefix + ".vars.h5"), c.hdf5) << c.format;
    EXPECT_EQ(console.find("Dumping in others format than ASCII and HDF5 formats is not yet supported") !=
                  std::string::npos,
              c.format == 7);
    if (c.hdf5) {
      EXPECT_EQ(OutputSettings::instance().hdf5FileName, prefix + ".vars.h5");
    }
  }
}

TEST_F(OutputWriterTest, FormatNoWritesNothingAtAll) {
  data().solverControl.output.outputFormat = OutputFormat::No;
  OutputSettings::instance().setFormat(2);
  ReportPosition cursor;
  SimulatorOutput output(context(), cursor);
  WriterBlock flow("FLOW_TRANSPORT", context(), block);
  output.setBlocks({&flow});
  EXPECT_EQ(output.open(prefix), 0);
  EXPECT_EQ(output.createFiles(), 0);
  EXPECT_EQ(output.writeOutput(0), 0);
  EXPECT_EQ(output.writeStep(), 0);
  EXPECT_EQ(flow.outputs, 0);
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST_F(OutputWriterTest, ReopeningWithTheSamePrefixAppendsAndASecondBlockKeepsTheFirstBlocksRows) {
  data().solverControl.output.outputFormat = OutputFormat::Ascii;
  OutputSettings::instance().setFormat(0);
  ReportPosition cursor;
  SimulatorOutput output(context(), cursor);
  WriterBlock flow("FLOW", context(), block);
  WriterBlock transport("TRANSPORT", context(), block);
  output.setBlocks({&flow, &transport});
  ASSERT_EQ(output.open(prefix), 0);
  ASSERT_EQ(output.writeStep(), 0);
  // A region switch that changes only the format: HDF5 with the same prefix.
  OutputSettings::instance().setFormat(1);
  data().solverControl.output.outputFormat = OutputFormat::Hdf5;
  ASSERT_EQ(output.open(prefix), 0);
  ASSERT_EQ(output.writeStep(), 0);
  const std::string rates = readFile(prefix + ".rates.txt");
  // One header, two rows per output (one per block), nothing truncated.
  EXPECT_EQ(std::count(rates.begin(), rates.end(), '\n'), 1 + 2 * 2);
  EXPECT_EQ(rates.find("TS"), rates.rfind("TS"));
  const std::string fips = readFile(prefix + ".FIPS.txt");
  EXPECT_EQ(std::count(fips.begin(), fips.end(), '\n'), 1 + 2 * 2);

  // A new run (a new run-level writer) starts the files afresh.
  SimulatorOutput next(context(), cursor);
  next.setBlocks({&flow});
  ASSERT_EQ(next.open(prefix), 0);
  const std::string fresh = readFile(prefix + ".rates.txt");
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
  // So does the same writer told that a new run starts.
  ASSERT_EQ(next.writeStep(), 0);
  next.startNewRun();
  ASSERT_EQ(next.open(prefix), 0);
  const std::string again = readFile(prefix + ".rates.txt");
  EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 1);
}

TEST_F(OutputWriterTest, AFileThatCannotBeCreatedOrOpenedFailsNamingIt) {
  OutputSettings::instance().setFormat(0);
  BlockOutputWriter writer("FLOW_TRANSPORT", context(), block);
  const std::string missing = (scratch.path() / "no_such_folder" / "case").string();
  // The writer reports nothing itself: the caller stops the run with the
  // failure it keeps, which names the file.
  std::string console = captureConsole([&] { EXPECT_EQ(writer.open(missing), -1); });
  EXPECT_EQ(console, "");
  EXPECT_EQ(writer.failure(), "Could not create file: " + missing + ".rates.txt");
  EXPECT_EQ(writer.failedFile(), missing + ".rates.txt");
  // The first failure is kept; a new open starts afresh.
  EXPECT_FALSE(writer.writeRatesRow());
  EXPECT_EQ(writer.failure(), "Could not create file: " + missing + ".rates.txt");
  std::filesystem::create_directories(scratch.path() / "no_such_folder");
  EXPECT_EQ(writer.open(missing), 0);
  EXPECT_EQ(writer.failure(), "");
  // A table file that became a folder since cannot be opened for the row.
  const std::string rates = missing + ".rates.txt";
  std::filesystem::remove(rates);
  std::filesystem::create_directory(rates);
  EXPECT_FALSE(writer.writeRatesRow());
  EXPECT_EQ(writer.failure(), "Could not open file: " + rates);
  EXPECT_EQ(writer.failedFile(), rates);
}

using OutputWriterDeathTest = OutputWriterTest;

TEST_F(OutputWriterDeathTest, RestartFileAsOutputFileEndsTheRunBeforeTouchingIt) {
  // The restart file is named under another path: "<folder>/./case.vars.h5".
  const std::string restart = (scratch.path() / "." / "case.vars.h5").string();
  writeFile(prefix + ".vars.h5", "earlier run");
  for (const std::string& name : {prefix + ".vars.h5", restart}) {
    data().solverControl.restart.restartFile = name;
    OutputSettings::instance().setFormat(1);
    BlockOutputWriter writer("FLOW_TRANSPORT", context(), block);
    EXPECT_EXIT(
        {
          consoleToStderr();
          writer.open(prefix);
        },
        ::testing::ExitedWithCode(1), "Critical Error! Restart file and output file are the same.");
    EXPECT_EQ(readFile(prefix + ".vars.h5"), "earlier run");
  }
}

TEST_F(OutputWriterDeathTest, AnHdf5FileThatCannotBeCreatedEndsTheRun) {
  OutputSettings::instance().setFormat(1);
  BlockOutputWriter writer("FLOW_TRANSPORT", context(), block);
  const std::string missing = (scratch.path() / "no_such_folder" / "case").string();
  EXPECT_EXIT(
      {
        consoleToStderr();
        writer.open(missing);
      },
      ::testing::ExitedWithCode(1), "File .*no_such_folder/case.vars.h5 cannot be created.");
}

}  // namespace
}  // namespace kova::test
