// Dense row sums of the connection-flux derivatives against adding the same
// fluxes as AD values to the residual rows.
#include "reservoir/FluxRowAccumulator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formulations/ConnectionSamples.hpp"
#include "reservoir/ReservoirBlock.hpp"

namespace kova {
namespace {

using Flux = tanglo::LocalScalar<12>;

// Four cells; connections listed out of cell order, one repeated pair, one
// connection to itself (no slots), one between the two cells as wide as the
// slots, and ownership of both, the first and the second cell. N: the dense
// form; with N / 2 equal to the slot width the connection of two full cells
// takes the fixed-size sums.
template <int N>
void expectRowSumsEqualTheADSums() {
  using Flux = tanglo::LocalScalar<N>;
  constexpr std::size_t half = static_cast<std::size_t>(N / 2);
  std::vector<InputConnection> conns;
  const std::vector<std::pair<std::int32_t, std::int32_t>> pairs = {{2, 3}, {0, 1}, {3, 0}, {1, 2},
                                                                    {0, 1}, {2, 2}, {2, 0}};
  for (const auto& [a, b] : pairs) conns.push_back(test::makeConnection(TwoPointConnection, {a, b}, {}, {-1.0, 1.0}));
  const std::vector<OwnedConnection> list = {{0, 0}, {1, -1}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 1}};
  const std::vector<std::uint64_t> counts = {3, 2, 3, 1};
  const std::vector<std::int32_t> rowMap = {1, 0};  // flux row 0 goes to residual row 1 of the cell
  const std::size_t stride = 3;
  struct Numbering {
    const char* name;
    std::vector<std::uint64_t> first;
  };
  const Numbering numberings[] = {{"ascending with the cells", {0, 3, 5, 8}},
                                  {"out of cell order", {6, 0, 2, 9}}};
  for (const bool writeOrder : {false, true})
  for (const Numbering& numbering : numberings) {
    SCOPED_TRACE(std::string(numbering.name) + (writeOrder ? ", slots in write order" : ", slots cell by cell"));
    FluxRowAccumulator rows;
    rows.setWriteOrder(writeOrder);
    rows.build(conns, list, 4, 2, 3);
    // Two assemblies in a row: the merge leaves the sums zero for the next.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first assembly" : "second assembly");
      std::vector<tanglo::ADScalar> dense(4 * stride), reference(4 * stride);
      // Cell terms already in the rows: by the cell's own variables, and in
      // row 3 (cell 1) also by a variable of no cell (a well's, say).
      for (std::size_t c = 0; c < 4; ++c)
        for (std::size_t row = 0; row < 2; ++row) {
          tanglo::ADScalar& x = reference[c * stride + row];
          x = 10.0 * static_cast<double>(c) + static_cast<double>(row);
          for (std::size_t j = 0; j < counts[c]; ++j)
            x += tanglo::ADScalar(0.0, numbering.first[c] + j) * (1.5 + static_cast<double>(c + 2 * row + 3 * j));
        }
      reference[3] += tanglo::ADScalar(0.0, 20) * 4.25;
      for (std::size_t k = 0; k < dense.size(); ++k) dense[k] = reference[k];
      double seed = 0.37;
      for (std::size_t i = 0; i < list.size(); ++i) {
        const InputConnection& c = conns[static_cast<std::size_t>(list[i].connection)];
        const auto a = static_cast<std::size_t>(c.cells[0]), b = static_cast<std::size_t>(c.cells[1]);
        if (a == b) continue;
        std::vector<Flux> flux(2);
        std::vector<tanglo::ADScalar> ad(2);
        for (std::size_t r = 0; r < 2; ++r) {
          for (std::size_t j = 0; j < counts[a]; ++j) {
            flux[r].d[j] = seed;
            ad[r] += tanglo::ADScalar(0.0, numbering.first[a] + j) * seed;
            seed = std::fmod(seed * 7.3 + 0.11, 5.0) - 2.0;
          }
          for (std::size_t j = 0; j < counts[b]; ++j) {
            flux[r].d[half + j] = seed;
            ad[r] += tanglo::ADScalar(0.0, numbering.first[b] + j) * seed;
            seed = std::fmod(seed * 7.3 + 0.11, 5.0) - 2.0;
          }
        }
        const bool first = list[i].owner <= 0, second = list[i].owner >= 0;
        rows.template add<N>(i, std::span<const Flux>(flux), first, second, counts[a], counts[b]);
        for (std::size_t r = 0; r < 2; ++r) {
          const auto row = static_cast<std::size_t>(rowMap[r]);
          if (first) reference[a * stride + row] += ad[r];
          if (second) reference[b * stride + row] -= ad[r];
        }
      }
      rows.mergeInto(dense, stride, rowMap, numbering.first, counts);
      for (std::size_t k = 0; k < dense.size(); ++k) {
        EXPECT_EQ(dense[k].value(), reference[k].value()) << "row " << k;
        for (std::uint64_t v = 0; v < 24; ++v)
          EXPECT_NEAR(dense[k].derivative(v), reference[k].derivative(v), 1e-13) << "row " << k << " variable " << v;
      }
      EXPECT_EQ(dense[3].derivative(20), 4.25);
      EXPECT_NE(reference[1].derivative(numbering.first[1]), 0.0);  // the fixture reaches the rows
      EXPECT_TRUE(dense[2].isConstant());                           // the spare row of the stride
    }
  }
}

TEST(FluxRowAccumulatorTest, RowSumsEqualTheADSumsForEveryOwnershipAndNumbering) {
  {
    SCOPED_TRACE("form wider than the slots");
    expectRowSumsEqualTheADSums<12>();
  }
  {
    SCOPED_TRACE("form as wide as the slots");
    expectRowSumsEqualTheADSums<6>();
  }
}

// The one-pass merge against gathering each row's sums into an AD value and
// adding it with the AD merge: equal bits in every value and derivative
// block. Five cells whose variables share blocks (cells 1 and 2 in block 1,
// 2 and 3 in block 2), rows already holding terms by their own variables,
// by variables of no cell between and beyond the cells, or nothing.
TEST(FluxRowAccumulatorTest, OnePassMergeGivesTheBitsOfGatherAndMergeAdd) {
  std::vector<InputConnection> conns;
  const std::vector<std::pair<std::int32_t, std::int32_t>> pairs = {{0, 1}, {2, 1}, {2, 3}, {3, 4}, {0, 2}, {1, 2}, {4, 0}};
  for (const auto& [a, b] : pairs) conns.push_back(test::makeConnection(TwoPointConnection, {a, b}, {}, {-1.0, 1.0}));
  const std::vector<OwnedConnection> list = {{0, 0}, {1, -1}, {2, 0}, {3, 1}, {4, 0}, {5, 0}, {6, -1}};
  const std::vector<std::uint64_t> counts = {3, 2, 3, 1, 2};
  const std::vector<std::uint64_t> first = {1, 4, 6, 11, 12};
  const std::vector<std::int32_t> rowMap = {1, 0};
  const std::size_t stride = 3, cells = 5;
  for (const bool writeOrder : {false, true}) {
  FluxRowAccumulator onePass, reference;
  reference.setOnePassMerge(false);
  for (FluxRowAccumulator* acc : {&onePass, &reference}) {
    acc->setWriteOrder(writeOrder);
    acc->build(conns, list, 5, 2, 3);
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(std::string(round == 0 ? "first assembly" : "second assembly") +
                 (writeOrder ? ", slots in write order" : ", slots cell by cell"));
    std::vector<tanglo::ADScalar> rows(cells * stride);
    for (std::size_t c = 0; c < cells; ++c)
      for (std::size_t row = 0; row < 2; ++row) {
        tanglo::ADScalar& x = rows[c * stride + row];
        x = 3.0 * static_cast<double>(c) - 0.5 * static_cast<double>(row) + round;
        if (c == 3 && row == 1) continue;  // a constant row
        for (std::size_t j = 0; j < counts[c]; ++j)
          x += tanglo::ADScalar(0.0, first[c] + j) * (1.25 + static_cast<double>(c + 2 * row + 3 * j) / 7.0);
      }
    rows[2 * stride] += tanglo::ADScalar(0.0, 9) * 0.625;   // a variable of no cell between cells 2 and 3
    rows[1 * stride + 1] += tanglo::ADScalar(0.0, 40) * -2.5;  // a well's, beyond every cell
    std::vector<tanglo::ADScalar> merged(rows), expected(rows);
    double seed = 0.41 + 0.1 * round;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const InputConnection& c = conns[static_cast<std::size_t>(list[i].connection)];
      const auto a = static_cast<std::size_t>(c.cells[0]), b = static_cast<std::size_t>(c.cells[1]);
      std::vector<Flux> flux(2);
      for (std::size_t r = 0; r < 2; ++r) {
        for (std::size_t j = 0; j < counts[a]; ++j, seed = std::fmod(seed * 7.3 + 0.11, 5.0) - 2.0) flux[r].d[j] = seed;
        for (std::size_t j = 0; j < counts[b]; ++j, seed = std::fmod(seed * 7.3 + 0.11, 5.0) - 2.0)
          flux[r].d[6 + j] = seed;
      }
      const bool toFirst = list[i].owner <= 0, toSecond = list[i].owner >= 0;
      onePass.add<12>(i, flux, toFirst, toSecond, counts[a], counts[b]);
      reference.add<12>(i, flux, toFirst, toSecond, counts[a], counts[b]);
    }
    onePass.mergeInto(merged, stride, rowMap, first, counts);
    reference.mergeInto(expected, stride, rowMap, first, counts);
    for (std::size_t k = 0; k < merged.size(); ++k) {
      SCOPED_TRACE("row " + std::to_string(k));
      const double v = merged[k].value(), e = expected[k].value();
      EXPECT_EQ(std::memcmp(&v, &e, sizeof v), 0);
      const tanglo::DerivativeVector &g = merged[k].gradient(), &h = expected[k].gradient();
      ASSERT_EQ(g.size(), h.size());
      for (std::size_t n = 0; n < g.size(); ++n) {
        EXPECT_EQ(g.data()[n].block, h.data()[n].block);
        EXPECT_EQ(std::memcmp(g.data()[n].slots.p_data, h.data()[n].slots.p_data, 4 * sizeof(double)), 0)
            << "block " << h.data()[n].block;
      }
    }
    // The fixture reaches what it means to: sums and terms of the row in
    // shared blocks, the variable between the cells and the well's.
    EXPECT_NE(expected[2 * stride + 1].derivative(5), 0.0);   // cell 2, by cell 1's, block 1
    EXPECT_NE(expected[2 * stride + 1].derivative(11), 0.0);  // cell 2, by cell 3's, block 2
    EXPECT_EQ(expected[2 * stride].derivative(9), 0.625);
    EXPECT_EQ(expected[1 * stride + 1].derivative(40), -2.5);
    EXPECT_NE(expected[3 * stride + 1].derivative(6), 0.0);   // the constant row took sums
    EXPECT_TRUE(expected[2].isConstant());                    // the spare row of the stride
  }
  }
}

TEST(FluxRowAccumulatorTest, OrderVisitsTheConnectionsByCell) {
  std::vector<InputConnection> conns;
  const std::vector<std::pair<std::int32_t, std::int32_t>> pairs = {{5, 4}, {0, 1}, {3, 0}, {1, 2}, {2, 2}, {0, 2}};
  for (const auto& [a, b] : pairs) conns.push_back(test::makeConnection(TwoPointConnection, {a, b}, {}, {-1.0, 1.0}));
  std::vector<OwnedConnection> list;
  for (std::int32_t k = 0; k < 6; ++k) list.push_back({k, 0});
  FluxRowAccumulator rows;
  rows.build(conns, list, 6, 1, 1);
  const std::vector<std::uint32_t> order(rows.order().begin(), rows.order().end());
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 5, 2, 3, 0, 4}));  // (0,1) (0,2) (0,3) (1,2) (4,5), then (2,2)
}

}  // namespace
}  // namespace kova
