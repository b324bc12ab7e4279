// Word -> code tables of the run-control keywords and their "unknown word"
// messages.
#include <gtest/gtest.h>

#include <string>

#include "DeckTestSupport.hpp"
#include "input/RunControlEnumerations.hpp"

namespace kova {
namespace {

// A parser with its result read as the code.
template <auto parse>
int codeOfWord(std::string_view word) {
  // The parsers return different enumeration types. Passing the parser as a template argument
  // gives each one a wrapper with the same signature, so they fit into one table of plain function
  // pointers.
  return static_cast<int>(codeOf(parse(word)));
}

struct WordCase {
  // Takes either a codeOfWord wrapper or, as with parseVerbosity, a parser that already returns
  // int.
  int (*parser)(std::string_view);
  const char* word;
  int code;
};

TEST(KeywordsEnumerationTest, EveryWordGivesItsCode) {
  // The codes are fixed numbers, not positions in the list: formulations go from NATURAL 0 to
  // MOLAR 2, and STD is -1. Reordering an enumeration without explicit values would break these
  // rows.
  const WordCase cases[] = {
      {codeOfWord<parseFormulation>, "NATURAL", 0},        {codeOfWord<parseFormulation>, "MOLAR", 2},
      {codeOfWord<parseFormulation>, "GAMMA", 3},          {codeOfWord<parseFormulation>, "DEAD_OIL", 4},
      {codeOfWord<parseFormulation>, "TOTAL_VELOCITY", 5}, {codeOfWord<parseFormulation>, "TOTAL_VELOCITY_FT", 6},
      {codeOfWord<parseFluidType>, "COMPOSITIONAL", 0},    {codeOfWord<parseFluidType>, "BLACKOIL", 1},
      {codeOfWord<parseFluidType>, "DEADOIL", 2},          {codeOfWord<parseFluidType>, "KVALUE", 3},
      {codeOfWord<parseFluidType>, "CVFLASH", 4},          {codeOfWord<parseFluidType>, "RVFLASH", 5},
      {codeOfWord<parseFluidType>, "MFLASH", 6},           {codeOfWord<parseFluidType>, "GHCFLASH", 7},
      {codeOfWord<parseFluidType>, "GAMMAFLASH", 8},       {codeOfWord<parseNonlinearUpdate>, "APPL", 0},
      {codeOfWord<parseNonlinearUpdate>, "TRUSTREGION", 1}, {codeOfWord<parseNonlinearUpdate>, "STD", -1},
      {codeOfWord<parseOutputFormat>, "ASCII", 0},         {codeOfWord<parseOutputFormat>, "HDF5", 1},
      {codeOfWord<parseOutputFormat>, "NO", 2},            {codeOfWord<parseReportFrequency>, "TIME", 1},
      {codeOfWord<parseReportFrequency>, "REPORT", 2},     {codeOfWord<parseReportFrequency>, "NEWTON", 3},
      {parseVerbosity, "SILENT", 0},           {parseVerbosity, "BRIEF", 1},
      {parseVerbosity, "ALL", 2},              {parseVerbosity, "DEBUG", 3},
      {codeOfWord<parseWindowMode>, "AUTO", 2},            {codeOfWord<parseWindowMode>, "MANUAL", 1},
  };
  for (const WordCase& c : cases) EXPECT_EQ(c.parser(c.word), c.code) << c.word;
  EXPECT_TRUE(parseThermalOption("THERMAL"));
  EXPECT_FALSE(parseThermalOption("ISOTHERMAL"));
}

TEST(KeywordsEnumerationTest, LinearSolverCodesAndKinds) {
  const char* direct[] = {"PARDISO", "PARDISO_TRANSPOSE", "SUPERLU", "SUPERLU_TRANSPOSE"};
  // The array position is the expected code, so the order of the names matters here and in the two
  // lists below.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(codeOf(parseLinearSolver(direct[i])), i);
  const char* gmres[] = {"GMRES_BILU0", "GMRES_CPR0", "GMRES_CPRS0", "GMRES_BILU1",
                         "GMRES_CPR1",  "GMRES_CPRS1", "GMRES_CPRNF", "GMRES_CPRCNF"};
  // The eight GMRES names follow directly on the direct solvers and take codes 4 to 11.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(codeOf(parseLinearSolver(gmres[i])), 4 + i);
  const char* geo[] = {"GMRES_GEO_SLU_SLU",    "GMRES_GEO_CPR0_SLU",   "GMRES_GEO_CPR1_SLU",  "GMRES_GEO_CPR0_AMG",
                       "GMRES_GEO_CPR1_AMG",   "GMRES_GEO_CPR0_SAMG",  "GMRES_GEO_CPR1_SAMG", "GMRES_GEO_CPRS0_SAMG",
                       "GMRES_GEO_CPRS1_SAMG", "GMRES_GEO_BILU0_SLU",  "GMRES_GEO_BILU1_SLU", "GMRES_GEO_BILU0_AMG",
                       "GMRES_GEO_BILU1_AMG",  "GMRES_GEO_BILU0_SAMG", "GMRES_GEO_BILU1_SAMG"};
  // The GEO names start a separate range: the first is 101 and the last of the fifteen is 115.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(codeOf(parseLinearSolver(geo[i])), 101 + i);

  for (int code : {0, 3}) EXPECT_EQ(linearSolverKind(static_cast<LinearSolverType>(code)), 0);
  // These values sit at the ends of the two iterative ranges, 4 to 11 and 100 to 150. Codes 100
  // and 150 count as iterative although no word tested above yields them.
  for (int code : {4, 11, 100, 101, 150}) EXPECT_EQ(linearSolverKind(static_cast<LinearSolverType>(code)), 1);
  // These lie just outside the ranges. The test only asks that they are neither direct (0) nor
  // iterative (1), and leaves open which value marks them.
  for (int code : {-1, 12, 99, 151}) {
    EXPECT_NE(linearSolverKind(static_cast<LinearSolverType>(code)), 0);
    EXPECT_NE(linearSolverKind(static_cast<LinearSolverType>(code)), 1);
  }
}

TEST(KeywordsEnumerationTest, ImplicitLevelDependsOnPrimaryUnknowns) {
  const struct {
    const char* word;
    int scheme, vars;
  } cases[] = {{"FIM", 2, 3}, {"AIM", 0, 1}, {"IMPES", 1, 1}, {"IMPSAT", 1, 2}, {"FAIM", 3, 2}};
  for (const auto& c : cases) {
    // With three primary unknowns FIM treats all 3 implicitly, AIM and IMPES 1, IMPSAT and FAIM 2.
    // IMPES and IMPSAT share scheme 1, so only the variable count tells them apart.
    const ImplicitLevel level = parseImplicitLevel(c.word, 3);
    EXPECT_EQ(codeOf(level.scheme), c.scheme) << c.word;
    EXPECT_EQ(level.implicitVariables, c.vars) << c.word;
  }
  // Starts at a value different from the expected one, so the check for 1 proves that the parser
  // wrote its output argument.
  BoundaryFlow code = static_cast<BoundaryFlow>(7);
  EXPECT_TRUE(parseBoundaryFlow("OUTFLOW", code));
  EXPECT_EQ(codeOf(code), 1);
  EXPECT_FALSE(parseBoundaryFlow("OUTFLOWX", code));  // reported, not fatal
  // A refused word returns false and leaves the earlier result, 1, in place.
  EXPECT_EQ(codeOf(code), 1);
}

TEST(KeywordsEnumerationDeathTest, UnknownWordsListTheAcceptedOnes) {
  // The full list of words is part of the message, in this order, so adding a word to a parser
  // means changing the expected text too.
  KOVA_EXPECT_EXIT(parseFluidType("FLASH"), 1,
                   "You should not enter FLASH but one of the following:\n\tCOMPOSITIONAL\n\tBLACKOIL\n\tDEADOIL\n"
                   "\tKVALUE\n\tCVFLASH\n\tRVFLASH\n\tMFLASH\n\tGHCFLASH\n\tGAMMAFLASH\n");
  // Exact comparison: a trailing character or a prefix is unknown.
  KOVA_EXPECT_EXIT(parseNonlinearUpdate("TRUSTREGIONX"), 1,
                   "You should not enter TRUSTREGIONX but one of the following:\n\tAPPL\n\tTRUSTREGION\n\tSTD\n");
  // HDF is a prefix of the accepted word HDF5 and must still be refused.
  KOVA_EXPECT_EXIT(parseOutputFormat("HDF"), 1, "You should not enter HDF but one");
  KOVA_EXPECT_EXIT(parseThermalOption("WARM"), 1,
                   "MODEL Keyword: You should not enter WARM but one of the following\n\tTHERMAL\n\tISOTHERMAL\n"
                   "\tExit...\n");
  KOVA_EXPECT_EXIT(parseWindowMode("AUTOMATIC"), 1,
                   "You should not enter AUTOMATIC but one of the following\nAUTO\nMANUAL\n");
  KOVA_EXPECT_EXIT(parseLinearSolver("GMRES"), 1,
                   "You should not enter GMRES but one of the following:\n\tPARDISO\\(_TRANSPOSE\\)\n"
                   "\tSUPERLU\\(_TRANSPOSE\\)\n\tGMRES\\(_BILU#/CPR#/CPRS#/CPRNF/CPRCNF\\)\n"
                   "\tGMRES_GEO_\\(SLU/BILU#/CPR#/CPRS#\\)_\\(SLU/AMG/SAMG\\)\n");
  KOVA_EXPECT_EXIT(parseImplicitLevel("FULL", 3), 1,
                   "You should not enter FULL but one of the following:\n\tFIM\n\tAIM\n\tIMPES\n\tIMPSAT\n\tFAIM\n");
  // Only the list at the end is compared here; the pattern may match anywhere in the output.
  KOVA_EXPECT_EXIT(parseVerbosity("LOUD"), 1, "\tSILENT\n\tBRIEF\n\tALL\n\tDEBUG\n");
  KOVA_EXPECT_EXIT(parseReportFrequency("DAILY"), 1, "\tTIME\n\tREPORT\n\tNEWTON\n");
}

}  // namespace
}  // namespace kova
