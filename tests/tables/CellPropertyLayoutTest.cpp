/*
 * Pins where a cell's property blocks start and what their positions are called, for small
 * component and phase counts. Both tests use the one shared layout instance, so each new set-up or
 * reset shows through the reference already held. Names come from a separate call that follows the
 * set-up.
 */
#include <gtest/gtest.h>

#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

TEST(CellPropertyLayoutTest, WorkedValues) {
  CellPropertyLayout::reset();
  setCellPropertyLayout(CellPropertyLayout::instance(), 3, 2, 10, 0, 0, 0, 0, 0);
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  EXPECT_EQ(l.propertyCount, 53);
  // PRES and TEMP, three per-phase blocks, COMP_MOLES, XCP and COMP_AUX come before SAT: 2 + 3 x 2
  // + 3 + 3 x 2 + 3 = 20. Three phases give 2 + 9 + 3 + 9 + 3 = 26.
  EXPECT_EQ(l.SAT, 20);
  EXPECT_EQ(l.ZC, 28);
  EXPECT_EQ(l.PV, 36);
  EXPECT_EQ(l.EQUIL_PRES, 52);
  EXPECT_EQ(l.TEMP, 1);
  EXPECT_EQ(l.numCells, 10);
  setCellPropertyLayout(CellPropertyLayout::instance(), 3, 3, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(l.propertyCount, 71);
  EXPECT_EQ(l.SAT, 26);
  EXPECT_EQ(l.PV, 50);
  setCellPropertyLayout(CellPropertyLayout::instance(), 1, 1, 1, 0, 0, 0, 0, 0);
  // With one phase NU has one entry and GAMMA none, so PV follows directly.
  EXPECT_EQ(l.PV, l.NU + 1);
  EXPECT_EQ(l.extraItemWidth, 3);
  CellPropertyLayout::reset();
  EXPECT_EQ(l.propertyCount, 0);
}

TEST(CellPropertyLayoutTest, NamesOfEveryNamedPosition) {
  CellPropertyLayout::reset();
  CellPropertyLayout& l = CellPropertyLayout::instance();
  setCellPropertyLayout(CellPropertyLayout::instance(), 3, 2, 4, 0, 0, 1, 1, 1);
  setCellPropertyNames(l);
  // Fatal on mismatch, because the loops below index propertyNames without a bounds check.
  ASSERT_EQ(l.propertyNames.size(), static_cast<std::size_t>(l.propertyCount));
  const struct {
    int at;
    const char* name;
  } named[] = {{0, "PRES"},          {1, "TEMP"},           {2, "DENSITY_1"},   {3, "DENSITY_2"},
               {4, "MASS_DENSITY_1"}, {6, "MOBILITY_1"},   {7, "MOBILITY_2"},  {8, "COMP_MOLES_1"},
               {10, "COMP_MOLES_3"},  {11, "XCP_p1_c1"},   {13, "XCP_p1_c3"},  {14, "XCP_p2_c1"},
               {16, "XCP_p2_c3"},     {20, "SAT_1"},       {21, "SAT_2"},      {22, "FUG_1"},
               {24, "FUG_3"},         {28, "ZC_1"},        {31, "NU_1"},       {33, "GAMMA_1"},
               {35, "GAMMA_3"},       {36, "PV"},          {37, "PC_COEF_1"},  {39, "PC_1"},
               {41, "DENSITY_TOT"},   {42, "ENTHALPY_1"},  {44, "ENERGY_TOT"}, {45, "VISCOSITY_1"},
               {47, "VSTRAIN"},       {48, "VSTRAINP"},    {49, "VSTRESS"},    {52, "EQUIL_PRES"}};
  for (const auto& n : named) EXPECT_EQ(l.propertyNames[static_cast<std::size_t>(n.at)], n.name) << n.at;
  // Unnamed: COMP_AUX, the FUG positions past the first nc, the mechanics
  // coupling pair and the reaction blocks.
  for (int at : {17, 18, 19, 25, 26, 27, 50, 51, 53, 54, 55})
    EXPECT_EQ(l.propertyNames[static_cast<std::size_t>(at)], "") << at;
  // The three trailing ones add three positions after EQUIL_PRES: 53 + 3.
  EXPECT_EQ(l.propertyCount, 56);
  CellPropertyLayout::reset();
}

}  // namespace
}  // namespace kova
