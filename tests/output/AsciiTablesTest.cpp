// The text tables: well table, fluid-in-place table and state dump, checked
// against their exact text.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "output/BlockOutputWriter.hpp"
#include "output/OutputFixture.hpp"

namespace kova::test {
namespace {

// Splits at newlines. Empty lines inside the text are kept, but a final newline adds no extra
// element. A last line without its newline is returned like any other, so this function alone
// cannot reveal a row that was cut short.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Splits on runs of blanks, so two columns printed without a gap come back as one field and the
// count falls short.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

// Fixes the step, Newton count and time that start a table row, so that expected rows can be
// written out as literal text.
class AsciiTablesTest : public OutputFixture {
 protected:
  void SetUp() override {
    // The base builds the block and statistics first; the values below then replace what it set.
    OutputFixture::SetUp();
    statistics.stepsPerformed = 7;
    statistics.newtonIteration = 3;
    SimulationClock::instance().time = 12.5;
  }
};

// One expected table. The header and row carry no newline; the test adds them.
struct RatesCase {
  const char* name;
  bool thermal;
  const char* header;
  const char* row;
};

TEST_F(AsciiTablesTest, RatesHeaderAndRowsNameEveryWellColumnAndZeroAClosedWell) {
  // Columns are 16 characters wide. The thermal table adds TEMP after BHP and HEAT after the
  // rates. The closed well I2 keeps its columns so the row still lines up with the header; its
  // heat prints as a bare 0, unlike the other zeros in scientific form.
  const RatesCase cases[] = {
      {"isothermal", false,
       "    TS       Day   Newton          P1:BHP          P1:WPR          P1:GPR          P1:OPR"
       "          I2:BHP          I2:WIR          I2:GIR          I2:OIR",
       "    7   12.5000        3     2.50500e+02     1.50000e+00     2.02500e+01     3.00125e+02"
       "     0.00000e+00     0.00000e+00     0.00000e+00     0.00000e+00"},
      {"thermal", true,
       "    TS       Day   Newton          P1:BHP         P1:TEMP          P1:WPR          P1:GPR          P1:OPR"
       "         P1:HEAT          I2:BHP         I2:TEMP          I2:WIR          I2:GIR          I2:OIR         I2:HEAT",
       "    7   12.5000        3     2.50500e+02     3.50250e+02     1.50000e+00     2.02500e+01     3.00125e+02"
       "    -4.50000e+00     0.00000e+00     0.00000e+00     0.00000e+00     0.00000e+00     0.00000e+00"
       "               0"},
  };
  for (const RatesCase& c : cases) {
    // Both cases use the same path and compare the file whole, so the file opened by the previous
    // case has to be dropped first.
    OutputFiles::instance().clear();
    data().solverControl.model.thermal = c.thermal;
    BlockOutputWriter writer("FLOW_TRANSPORT", context(), block);
    ASSERT_EQ(writer.writeRatesHeader(prefix), 0) << c.name;
    EXPECT_EQ(OutputSettings::instance().ratesFileName, prefix + ".rates.txt");
    writer.writeRatesRow();
    EXPECT_EQ(readFile(prefix + ".rates.txt"), std::string(c.header) + "\n" + c.row + "\n") << c.name;
  }
}

TEST_F(AsciiTablesTest, WithoutWellsTheRateTableStaysEmptyAndWithoutFipnumTheFipsTableToo) {
  block.wellList.clear();
  data().grid.fipnum.clear();
  data().grid.maxFipnum = 0;
  // Format 0 selects the text state dump, whose .vars.txt file is checked at the end.
  OutputSettings::instance().setFormat(0);
  BlockOutputWriter writer("FLOW_TRANSPORT", context(), block);
  ASSERT_EQ(writer.open(prefix), 0);
  // Two steps, so that neither a first row nor a later one slips into the empty tables.
  writer.writeStep();
  writer.writeStep();
  EXPECT_EQ(readFile(prefix + ".rates.txt"), "");
  EXPECT_EQ(readFile(prefix + ".FIPS.txt"), "");
  EXPECT_TRUE(std::filesystem::exists(prefix + ".vars.txt"));
}

TEST_F(AsciiTablesTest, NoRowsWhileARestartLoads) {
  BlockOutputWriter writer("FLOW_TRANSPORT", context(), block);
  ASSERT_EQ(writer.writeRatesHeader(prefix), 0);
  // Set after the header is written: the writer looks at the restart option when a row is due, not
  // when it is built. The one line left in the file is the header.
  data().solverControl.restart.restartOption = RestartOption::Restart;
  writer.writeRatesRow();
  writer.dumpState(0, block.table());
  EXPECT_EQ(lines(readFile(prefix + ".rates.txt")).size(), 1u);
}

TEST_F(AsciiTablesTest, FipsHeaderAndRowSumComponentsAndFluidEnergyPerRegion) {
  // Cells 0 and 2 are region 1, cell 1 region 2. Phase 1 of cell 2 has no
  // density and adds no energy.
  const double moles[3][2] = {{1.0, 2.0}, {10.0, 20.0}, {100.0, 200.0}};
  // Values differ by cell and phase, so a sum over the wrong region or phase gives another number.
  // The moles of region 1 come to 1 + 100 = 101 and 2 + 200 = 202.
  for (int i = 0; i < 3; ++i) {
    block.at(i, layout.COMP_MOLES) = moles[i][0];
    block.at(i, layout.COMP_MOLES + 1) = moles[i][1];
    block.at(i, layout.PRES) = 50.0 * (i + 1);
    block.at(i, layout.PV) = 2.0 + i;
    for (int p = 0; p < 3; ++p) {
      block.at(i, layout.DENSITY + p) = 10.0 * (p + 1) + i;
      block.at(i, layout.SAT + p) = 0.1 * (p + 1);
      block.at(i, layout.ENTHALPY + p) = 1000.0 * (p + 1) + 7.0 * i;
    }
  }
  // Below the 1e-12 cutoff used in energy(). Without that cutoff the pressure term would not
  // vanish, because the density cancels: -150 * 0.2 * 4 = -120 would be added to region 1.
  block.at(2, layout.DENSITY + 1) = 1e-13;
  // Expected fluid energy of a cell, worked out apart from the writer: for each phase, the amount
  // in the pore volume times enthalpy less pressure over density, which is the internal energy.
  auto energy = [&](int i) {
    double e = 0.0;
    for (int p = 0; p < 3; ++p) {
      const double rho = block.at(i, layout.DENSITY + p);
      if (std::fabs(rho) <= 1e-12) continue;
      e += rho * block.at(i, layout.SAT + p) * block.at(i, layout.PV) *
           (block.at(i, layout.ENTHALPY + p) - block.at(i, layout.PRES) / std::fabs(rho));
    }
    return e;
  };
  BlockOutputWriter writer("FLOW_TRANSPORT", context(), block);
  ASSERT_EQ(writer.writeFipsHeader(prefix), 0);
  writer.writeFipsRow();
  const auto text = lines(readFile(prefix + ".FIPS.txt"));
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(text[0],
            "   TS       Day   Newton           R1:MOL1           R1:MOL2         R1:ENRG_F"
            "           R2:MOL1           R2:MOL2         R2:ENRG_F");
  // Step, day and Newton count take 6 + 10 + 9 = 25 characters; the step field is one wider than
  // in the rate table.
  EXPECT_EQ(text[1].substr(0, 25), "     7   12.5000        3");
  const auto f = fields(text[1]);
  ASSERT_EQ(f.size(), 9u);
  const double expected[6] = {101.0, 202.0, energy(0) + energy(2), 10.0, 20.0, energy(1)};
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(std::stod(f[3 + k]), expected[k], 1e-6 * std::fabs(expected[k])) << k;
    EXPECT_EQ(f[3 + k].find('e') != std::string::npos, true);
  }
  // Six value columns of 18 characters follow the 25 of the row's start, with nothing after them.
  EXPECT_EQ(text[1].size(), 25u + 6u * 18u);
}

TEST_F(AsciiTablesTest, Co2ColumnsClassifyCellsBySaturationAndAddTheFrontArea) {
  // SAT_0: 0.002 (class 1, at the lower bound), 0.0019 (class 0), 0.3 (class 2
  // above S_t + 0.002 = 0.202); cell 0 sits exactly at S_t + 0.002 in a second case.
  OutputSettings::instance().withCo2 = true;
  // A chain of three cells with unequal areas, so the front area shows which connections were
  // counted.
  data().grid.conns.resize(2);
  data().grid.conns[0].cells = {0, 1};
  data().grid.conns[0].area = 3.0;
  data().grid.conns[1].cells = {1, 2};
  data().grid.conns[1].area = 5.0;
  const double sat0[3] = {0.002, 0.0019, 0.3};
  for (int i = 0; i < 3; ++i) {
    block.at(i, layout.SAT) = sat0[i];
    block.at(i, layout.SAT + 1) = 0.5 + 0.1 * i;
    block.at(i, layout.DENSITY) = 40.0 + i;
    block.at(i, layout.DENSITY + 1) = 20.0 + i;
    block.at(i, layout.PV) = 2.0 + i;
    block.at(i, layout.XCP) = 0.9 - 0.1 * i;                        // phase 0, component 0
    block.at(i, layout.XCP + layout.numComponents) = 0.05 + 0.01 * i;  // phase 1, component 0
  }
  // Amount of component 0 in phase 0 of a cell: fraction, saturation, density and pore volume
  // multiplied. The lambda b does the same for phase 1, whose fractions start 2 entries later, one
  // for each component.
  auto a = [&](int i) { return block.at(i, layout.XCP) * sat0[i] * block.at(i, layout.DENSITY) * block.at(i, layout.PV); };
  auto b = [&](int i) {
    return block.at(i, layout.XCP + 2) * block.at(i, layout.SAT + 1) * block.at(i, layout.DENSITY + 1) * block.at(i, layout.PV);
  };
  BlockOutputWriter writer("FLOW_TRANSPORT", context(), block);
  writer.setCo2TrappingSaturation(0.2);
  ASSERT_EQ(writer.writeFipsHeader(prefix), 0);
  writer.writeFipsRow();
  const auto text = lines(readFile(prefix + ".FIPS.txt"));
  ASSERT_EQ(text.size(), 2u);
  // Six columns of 14 characters make up the 84 compared here; the regular region columns come
  // before them.
  EXPECT_EQ(text[0].substr(text[0].size() - 84),
            "       IMM_CO2       MOB_CO2       IMM_H2O       MOB_H2O       1PH_H2O       CO2AREA");
  const auto f = fields(text[1]);
  ASSERT_EQ(f.size(), 15u);
  // Connections 0-1 and 1-2 both join a class-0 cell to one that is not.
  const double expected[6] = {a(0), a(2), b(0), b(2), b(1), 8.0};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(std::stod(f[9 + k]), expected[k], 1e-5 * std::fabs(expected[k])) << k;

  // With S_t = 0.298 cell 2 (0.3 = S_t + 0.002) is class 1.
  OutputFiles::instance().clear();
  // The same writer is used again, so the new saturation must apply to rows written after the
  // call.
  writer.setCo2TrappingSaturation(0.298);
  ASSERT_EQ(writer.writeFipsHeader(prefix), 0);
  writer.writeFipsRow();
  const auto g = fields(lines(readFile(prefix + ".FIPS.txt"))[1]);
  // The upper limit itself belongs to class 1, so cell 2 joins cell 0 in the immobile sum and
  // nothing is left for the mobile column.
  EXPECT_NEAR(std::stod(g[9]), a(0) + a(2), 1e-5 * (a(0) + a(2)));
  EXPECT_EQ(g[10], "0");
}

// Past day 99999.9999 the day fills its field, a nine-digit Newton count
// fills its own and a long well name overflows its label: every column is
// still parted from the one before, so each line splits on blanks into as
// many fields as the header names.
TEST_F(AsciiTablesTest, ColumnsStayApartWhenAValueFillsItsField) {
  statistics.stepsPerformed = 123456;
  statistics.newtonIteration = 987654321;
  SimulationClock::instance().time = 123456.5;
  // With ":BHP" this label is 21 characters long, past the 16 of its column.
  block.wellList[0]->name = "PRODUCER_NORTH_17";
  BlockOutputWriter writer("FLOW_TRANSPORT", context(), block);
  ASSERT_EQ(writer.writeRatesHeader(prefix), 0);
  ASSERT_EQ(writer.writeFipsHeader(prefix), 0);
  // One call adds a row to both tables, whose headers were written just before.
  writer.writeStep();
  struct Table {
    const char* suffix;
    std::size_t columns;  // TS, Day, Newton and the value columns
  };
  // Two wells with four columns give 11 fields, and two regions with three give 9.
  for (const Table& t : {Table{".rates.txt", 3 + 2 * 4}, Table{".FIPS.txt", 3 + 2 * 3}}) {
    SCOPED_TRACE(t.suffix);
    const auto text = lines(readFile(prefix + t.suffix));
    ASSERT_EQ(text.size(), 2u);
    const auto header = fields(text[0]);
    const auto row = fields(text[1]);
    ASSERT_EQ(header.size(), t.columns);
    ASSERT_EQ(row.size(), t.columns);
    EXPECT_EQ(header[1], "Day");
    EXPECT_EQ(row[0], "123456");
    EXPECT_EQ(row[1], "123456.5000");
    EXPECT_EQ(row[2], "987654321");
  }
  // The name is printed in full rather than cut to fit, and the value in the same position still
  // belongs to it.
  EXPECT_EQ(fields(lines(readFile(prefix + ".rates.txt"))[0])[3], "PRODUCER_NORTH_17:BHP");
  EXPECT_EQ(std::stod(fields(lines(readFile(prefix + ".rates.txt"))[1])[3]), 250.5);
}

// 300 wells make rows of about 19 KB, beyond a stream's buffer. Each row
// is formatted whole and written with one write: a process stopped by a
// file-size limit in the middle of a row (as by a full disk) leaves the
// lines before it and no part row; without the limit the row arrives whole.
class WideRatesTableTest : public AsciiTablesTest {
 protected:
  // Widens the block to 300 wells. The base supplies the first two, so new ones are numbered from
  // 2; the states are resized to match because wells and states share an index.
  void SetUp() override {
    AsciiTablesTest::SetUp();
    block.wellStates.resize(kWells);
    for (int w = 2; w < kWells; ++w)
      block.wellList.push_back(std::make_shared<StdWell>("W" + std::to_string(w), -1, std::vector<int32_t>{1},
                                                         std::vector<double>{1000.0},
                                                         std::vector<tanglo::ADScalar>{tanglo::ADScalar(1.0)},
                                                         std::vector<WellControl>{}));
    // Starts at 1, leaving the first well as the base set it. Values follow from the index: the
    // last well, 299, has pressure 399 and a third rate of 3 * 299 = 897.
    for (int w = 1; w < kWells; ++w) {
      block.wellStates[static_cast<std::size_t>(w)].vPressures = {100.0 + w};
      block.wellStates[static_cast<std::size_t>(w)].vPhaseRatesAtSC = {1.0 * w, 2.0 * w, 3.0 * w};
    }
  }
  static constexpr int kWells = 300;
  static constexpr std::size_t kColumns = 3 + 4 * kWells;
};

TEST_F(WideRatesTableTest, ARowLongerThanAStreamBufferReachesTheFileWhole) {
  BlockOutputWriter writer("FLOW_TRANSPORT", context(), block);
  ASSERT_EQ(writer.writeRatesHeader(prefix), 0);
  writer.writeRatesRow();
  const auto text = lines(readFile(prefix + ".rates.txt"));
  ASSERT_EQ(text.size(), 2u);
  // Makes sure the row is long enough for the test to mean something: 24 + 1200 * 16 gives 19224
  // characters.
  EXPECT_GT(text[1].size(), 16384u);
  EXPECT_EQ(fields(text[0]).size(), kColumns);
  const auto row = fields(text[1]);
  ASSERT_EQ(row.size(), kColumns);
  EXPECT_EQ(fields(text[0]).back(), "W299:OPR");
  EXPECT_EQ(std::stod(row[kColumns - 4]), 399.0);  // bottom-hole pressure of the last well
  EXPECT_EQ(std::stod(row.back()), 897.0);          // its third rate
}

using WideRatesTableDeathTest = WideRatesTableTest;

TEST_F(WideRatesTableDeathTest, ARowCutShortByAFileSizeLimitLeavesNoPartLine) {
  BlockOutputWriter writer("FLOW_TRANSPORT", context(), block);
  ASSERT_EQ(writer.writeRatesHeader(prefix), 0);
  writer.writeRatesRow();
  // Header and first row, the state the file must still have after the child fails. In the child,
  // SIGXFSZ is ignored so that the write returns an error instead of ending the process, and _Exit
  // skips destructors and stream flushing that could write more. Exit code 2 means the limit could
  // not be set, 3 that the row was reported as written, 4 a wrong failure text and 9 the expected
  // outcome.
  const std::string twoLines = readFile(prefix + ".rates.txt");
  // The child may grow the file by 4 KB, a fifth of the next row.
  EXPECT_EXIT(
      {
        consoleToStderr();
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = static_cast<rlim_t>(twoLines.size() + 4096);
        rlimit size{};
        size.rlim_cur = limit;
        size.rlim_max = limit;
        if (setrlimit(RLIMIT_FSIZE, &size) != 0) std::_Exit(2);
        if (writer.writeRatesRow()) std::_Exit(3);
        // The failure kept for the caller names the file.
        std::_Exit(writer.failure() == "Could not write a row to file: " + prefix + ".rates.txt" ? 9 : 4);
      },
      ::testing::ExitedWithCode(9), "");
  const std::string after = readFile(prefix + ".rates.txt");
  EXPECT_EQ(after.size(), twoLines.size());
  // Compared as a plain condition, which keeps a mismatch from printing two very long strings; the
  // size check above gives the useful number.
  EXPECT_TRUE(after == twoLines);
  // Without the limit the next row is whole again.
  writer.writeRatesRow();
  const auto text = lines(readFile(prefix + ".rates.txt"));
  ASSERT_EQ(text.size(), 3u);
  // Nothing in the block changed between the two rows, so they must match exactly.
  EXPECT_EQ(text[2], text[1]);
}

TEST_F(AsciiTablesTest, StateDumpHasTheHeaderAndOneRowPerCell) {
  OutputSettings::instance().setFormat(0);
  BlockOutputWriter writer("FLOW_TRANSPORT", context(), block);
  ASSERT_EQ(writer.openAscii(prefix), 0);
  // The Newton frequency adds the iteration number to the time line; the Report frequency, set for
  // the second dump, leaves it out though 4 is passed both times.
  data().solverControl.output.reportFrequency = ReportFrequency::Newton;
  ASSERT_EQ(writer.writeState(4, block.table()), 0);
  data().solverControl.output.reportFrequency = ReportFrequency::Report;
  ASSERT_EQ(writer.writeState(4, block.table()), 0);
  const auto text = lines(readFile(prefix + ".vars.txt"));
  // A dump takes a time line, a column header, three cells and a blank line, so the second one
  // starts at index 6.
  ASSERT_EQ(text.size(), 2u * (2 + 3 + 1));
  EXPECT_EQ(text[0], "Time = 12.5, Newt = 4");
  EXPECT_EQ(text[6], "Time = 12.5");
  EXPECT_EQ(text[1],
            "      NB      NE             p             T          S1          S2          S3          Z1          Z2"
            "         X11         X21         X12         X22         X13         X23          E1          E2          E3");
  // Row of cell 1: its number, GRIDNUM, p and T with six digits, the rest with four, the status.
  const auto f = fields(text[3]);
  // Index 3 is cell 1, after the time line, the header and cell 0. The header names 18 columns and
  // the status is the unnamed 19th.
  ASSERT_EQ(f.size(), 19u);
  EXPECT_EQ(f[0], "1");
  EXPECT_EQ(f[1], "6");
  EXPECT_EQ(f[2], "200.25");
  EXPECT_EQ(f[3], "201.25");
  // The fixture's entries for this cell are 200.25 plus the column index, so four digits leave a
  // single decimal.
  EXPECT_EQ(f[4], std::to_string(200 + layout.SAT) + ".2");  // 2xx.25 in four digits
  EXPECT_EQ(f[18], "11");
  // Two integer fields of 8, two of 14 for p and T, 14 values of 12 and a status of 9 make 221
  // characters.
  EXPECT_EQ(text[3].size(), 8u + 8u + 2u * 14u + 14u * 12u + 9u);
  EXPECT_EQ(text[5], "");
}

}  // namespace
}  // namespace kova::test
