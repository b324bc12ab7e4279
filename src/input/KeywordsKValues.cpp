// K-value table keywords of the fluid group: KVTABLIM (pressure and
// temperature axes), GASLIQKV and LIQLIQKV (the K-values at every axis node).
// The K-value generator writes the same three keywords into
// "KvalsGenerated.dat", which a deck can include.
//
// Table values are ordered component by component; within a component one row
// per temperature, one value per pressure: value (c*nT + t)*nP + p. After each
// table keyword the gas-liquid and liquid-liquid tables are combined into
// kvTable, nP x nT x ((np-1)*nc).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/KeywordStream.hpp"
#include "common/MemoryLimit.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"

namespace kova {

namespace {

// Largest axis length accepted (guards the table sizes against garbage counts).
constexpr double kMaxAxisPoints = 1.0e6;

using Table = KValueTables::Table;

bool sameShape(const Table& a, const Table& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t p = 0; p < a.size(); ++p) {
    if (a[p].size() != b[p].size()) return false;
    for (std::size_t t = 0; t < a[p].size(); ++t)
      if (a[p][t].size() != b[p][t].size()) return false;
  }
  return true;
}

}  // namespace

void Keywords::setKValueAxes_(const std::vector<double>& v, const std::string& keyword) {
  KValueTables& kv = m_current->fluid.kValues;
  const double nPValue = std::trunc(v[0]);
  const double nTValue = std::trunc(v[1]);
  // Axes need at least one point each; zero or negative counts have no
  // reading and would leave tables that later steps index out of range.
  if (!(nPValue >= 1.0 && nPValue <= kMaxAxisPoints) || !(nTValue >= 1.0 && nTValue <= kMaxAxisPoints))
    fatal(keyword + " keyword: the numbers of pressures and temperatures must be between 1 and 1000000; " +
              std::to_string(v[0]) + " and " + std::to_string(v[1]) + " were given. Exit...\n",
          1);
  const auto nP = static_cast<std::size_t>(nPValue);
  const auto nT = static_cast<std::size_t>(nTValue);
  const double pStep = nP >= 2 ? (v[3] - v[2]) / static_cast<double>(nP - 1) : 0.0;
  const double tStep = nT >= 2 ? (v[5] - v[4]) / static_cast<double>(nT - 1) : 0.0;
  kv.pressureGrid.resize(nP);
  for (std::size_t i = 0; i < nP; ++i) kv.pressureGrid[i] = static_cast<double>(i) * pStep + v[2];
  kv.temperatureGrid.resize(nT);
  for (std::size_t j = 0; j < nT; ++j) kv.temperatureGrid[j] = static_cast<double>(j) * tStep + v[4];
}

void Keywords::KVTABLIMKeyword() {
  std::vector<double> v;
  stream().readDoubles(v);
  if (v.size() < 6) fatal("KVTABLIM is specified incorrectly. Exit...\n", 1);
  setKValueAxes_(v, "KVTABLIM");
  m_current->fluid.kvTabLimGiven = true;
}

void Keywords::readKValueTable_(const std::string& keyword, Table& table, double lowest, double highest) {
  FluidData& fluid = m_current->fluid;
  KValueTables& kv = fluid.kValues;
  if (kv.pressureGrid.empty() || kv.temperatureGrid.empty()) fatal("KVTABLIM is not specified. Exit...\n", 1);
  const std::size_t nc = countOf(fluid.nc);
  const std::size_t nT = kv.temperatureGrid.size();
  const std::size_t nP = kv.pressureGrid.size();
  // The table takes nc values at each of the nP x nT axis nodes: the record
  // may not expand past them, and a table the machine cannot hold is refused
  // before anything is read.
  const std::uint64_t nodes = static_cast<std::uint64_t>(nP) * nT;
  requireMemory(keyword + " keyword in file " + stream().fileName() + ", table nodes", nodes,
                sizeof(std::vector<double>) + 2 * nc * sizeof(double));
  stream().setMaxItems(std::max<std::size_t>(static_cast<std::size_t>(nodes) * nc, 1));
  std::vector<double> v;
  stream().readDoubles(v);
  if (v.size() < nc * nT * nP) fatal(keyword + " is specified incorrectly. Exit...\n", 1);
  table.assign(nP, std::vector<std::vector<double>>(nT, std::vector<double>(nc, 0.0)));
  for (std::size_t p = 0; p < nP; ++p)
    for (std::size_t t = 0; t < nT; ++t)
      for (std::size_t c = 0; c < nc; ++c) {
        double value = v[(c * nT + t) * nP + p];
        if (value < lowest) value = lowest;
        if (value > highest) value = highest;
        table[p][t][c] = value;
      }
}

void Keywords::GASLIQKVKeyword() {
  KValueTables& kv = m_current->fluid.kValues;
  readKValueTable_("GASLIQKV", kv.gasLiquidKv, 1e-50, 1e50);
  // Every liquid-liquid value is marked as not given.
  kv.liquidLiquidKv = kv.gasLiquidKv;
  for (auto& byTemperature : kv.liquidLiquidKv)
    for (auto& values : byTemperature)
      for (double& value : values) value = -1.0;
  combineKValueTables_("GASLIQKV");
  m_current->fluid.kvTabLimGiven = true;
}

void Keywords::LIQLIQKVKeyword() {
  KValueTables& kv = m_current->fluid.kValues;
  readKValueTable_("LIQLIQKV", kv.liquidLiquidKv, 1e-6, 1e6);
  combineKValueTables_("LIQLIQKV");
  m_current->fluid.kvTabLimGiven = true;
}

void Keywords::combineKValueTables_(const std::string& keyword) {
  FluidData& fluid = m_current->fluid;
  KValueTables& kv = fluid.kValues;
  if (kv.gasLiquidKv.empty() || kv.liquidLiquidKv.empty()) return;
  // Both tables must belong to the same axes and component count (KVTABLIM
  // or the component count may have changed between the two keywords).
  if (!sameShape(kv.gasLiquidKv, kv.liquidLiquidKv))
    fatal(keyword +
              " keyword: the gas-liquid and liquid-liquid K-value tables have different sizes; give KVTABLIM, "
              "GASLIQKV and LIQLIQKV again in that order. Exit...\n",
          1);
  const std::size_t nc = countOf(fluid.nc);
  if (fluid.np < 2)
    fatal(keyword + " keyword: K-value tables need at least two phases; np = " + std::to_string(fluid.np) +
              ". Exit...\n",
          1);
  const bool threePhase = fluid.np >= 3;
  if (threePhase) {
    // The last component's name decides the water treatment: every component
    // must be named.
    constexpr const char* kNamesMessage =
        "Processing kvalues failed. For 3-phase simulation, components names have to specified before the kvalue "
        "table. Exit...\n";
    if (fluid.compNames.empty()) fatal(kNamesMessage, 1);
    if (fluid.compNames.size() < nc)
      fatal(keyword + " keyword: " + std::to_string(fluid.compNames.size()) + " component names for " +
                std::to_string(nc) + " components. " + kNamesMessage,
            1);
    if (nc < 2)
      fatal(keyword + " keyword: three-phase K-value tables need at least two components. Exit...\n", 1);
  }
  const std::size_t nP = kv.gasLiquidKv.size();
  const std::size_t width = static_cast<std::size_t>(fluid.np - 1) * nc;
  kv.kvTable.assign(nP, {});
  for (std::size_t p = 0; p < nP; ++p) {
    const std::size_t nT = kv.gasLiquidKv[p].size();
    kv.kvTable[p].assign(nT, std::vector<double>(width, 0.0));
    for (std::size_t t = 0; t < nT; ++t) {
      const std::vector<double>& K = kv.gasLiquidKv[p][t];
      const std::vector<double>& L = kv.liquidLiquidKv[p][t];
      std::vector<double>& R = kv.kvTable[p][t];
      for (std::size_t c = 0; c < nc; ++c) R[c] = K[c];
      if (!threePhase) continue;
      for (std::size_t c = 0; c < nc; ++c) R[nc + c] = L[c];
    }
  }
  if (!threePhase) return;

  const std::string& last = fluid.compNames[nc - 1];
  const bool waterLast = last == "WATER" || last == "H2O";
  const double a = (1.0 - 0.999) / static_cast<double>(nc - 1);
  const double b = 0.999 / static_cast<double>(nc - 1);
  const double u = a / b;
  const double h = a * 0.5 / b;
  for (std::size_t p = 0; p < nP; ++p) {
    for (std::size_t t = 0; t < kv.kvTable[p].size(); ++t) {
      const std::vector<double>& K = kv.gasLiquidKv[p][t];
      const std::vector<double>& L = kv.liquidLiquidKv[p][t];
      std::vector<double>& R = kv.kvTable[p][t];
      if (waterLast) {
        R[nc - 1] = K[nc - 1] / L[nc - 1];
        R[2 * nc - 1] = 1.0 / L[nc - 1];
      }
      // Liquid-liquid values not given: spread around u by the gas-liquid
      // order of the hydrocarbon components.
      std::size_t smallest = 0;
      std::size_t largest = 0;
      for (std::size_t m = 1; m + 1 < nc; ++m) {
        if (K[m] < K[smallest]) smallest = m;
        if (K[m] > K[largest]) largest = m;
      }
      for (std::size_t m = 0; m + 1 < nc; ++m) {
        if (R[nc + m] >= 0.0) continue;
        double value = u;
        if (m == smallest) value += h;
        if (m == largest) value -= h;
        R[nc + m] = value;
      }
      if (R[2 * nc - 1] < 0.0) {
        R[2 * nc - 1] = 999.0;
        R[nc - 1] = K[nc - 1] < 1.0 ? K[nc - 1] * 999.0 : 999.0 * 0.99;
      }
      if (R[2 * nc - 1] == 1.0) R[2 * nc - 1] = 0.0;
    }
  }
}

}  // namespace kova
