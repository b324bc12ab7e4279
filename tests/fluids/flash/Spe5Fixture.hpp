#pragma once
// Peng-Robinson fluids of the flash tests and benchmarks: the oil of the
// fifth comparative solution project (C1 C3 C6 C10 C15 C20) at 160 F =
// 344.26 K, and a twelve-component reservoir oil (N2, CO2, C1 to C6 and two
// heavy pseudo-components) for the cost of a larger mixture.
#include <cstddef>
#include <vector>

#include "fluids/CompositionalPhaseModel.hpp"
#include "fluids/flash/FugacityModel.hpp"
#include "input/EosData.hpp"

namespace kova::test {

inline constexpr int kSpe5Gas = 0;
inline constexpr int kSpe5Oil = 1;
inline constexpr double kSpe5Temperature = 344.26;  // K
inline constexpr double kPsia = 0.0689475729;        // bar

// The oil's feed.
inline const std::vector<double> kSpe5Feed = {0.5, 0.03, 0.07, 0.2, 0.15, 0.05};

// Critical data in degrees Rankine and psia as published; k(C1, C15/C20) =
// 0.05, k(C3, C15/C20) = 0.005, critical volumes from Zc = 0.29.
inline EosData spe5Fluid() {
  EosData eos(6);
  eos.type = EosData::kPR;
  const double tcRankine[] = {343.0, 665.7, 913.4, 1111.8, 1270.0, 1380.0};
  const double pcPsia[] = {667.8, 616.3, 436.9, 304.0, 200.0, 162.0};
  eos.acentric = {0.0130, 0.1524, 0.3007, 0.4885, 0.6500, 0.8500};
  eos.mw = {16.04, 44.10, 86.18, 142.29, 206.0, 282.0};
  for (std::size_t i = 0; i < 6; ++i) {
    eos.tc[i] = tcRankine[i] / 1.8;
    eos.pc[i] = pcPsia[i] * kPsia;
    eos.vc[i] = 0.29 * EosData::kGasConstant * eos.tc[i] / eos.pc[i];
  }
  eos.bic.assign(36, 0.0);
  for (const std::size_t heavy : {std::size_t{4}, std::size_t{5}}) {
    eos.bic[0 * 6 + heavy] = eos.bic[heavy * 6 + 0] = 0.05;
    eos.bic[1 * 6 + heavy] = eos.bic[heavy * 6 + 1] = 0.005;
  }
  eos.lbcCoefficients = {0.1023, 0.023364, 0.058533, -0.040758, 0.0093324};
  eos.setEosConstants();
  return eos;
}

// Twelve components: N2, CO2, C1, C2, C3, iC4, nC4, iC5, nC5, C6, C7-C12,
// C13+ (critical data in K and bar), with interactions of N2 and CO2 with
// the hydrocarbons and of methane with the heavy ends.
inline const std::vector<double> kTwelveFeed = {0.005, 0.01,  0.40,  0.07, 0.05, 0.01,
                                                0.025, 0.01, 0.015, 0.03, 0.2,  0.175};

inline EosData twelveComponentFluid() {
  EosData eos(12);
  eos.type = EosData::kPR;
  eos.tc = {126.2, 304.2, 190.6, 305.4, 369.8, 408.1, 425.2, 460.4, 469.6, 507.4, 590.0, 760.0};
  eos.pc = {33.94, 73.76, 46.0, 48.84, 42.46, 36.48, 38.0, 33.84, 33.74, 29.69, 26.0, 15.5};
  eos.acentric = {0.040, 0.225, 0.008, 0.098, 0.152, 0.176, 0.193, 0.227, 0.251, 0.296, 0.42, 0.90};
  eos.mw = {28.01, 44.01, 16.04, 30.07, 44.10, 58.12, 58.12, 72.15, 72.15, 86.18, 125.0, 300.0};
  for (std::size_t i = 0; i < 12; ++i) eos.vc[i] = 0.28 * EosData::kGasConstant * eos.tc[i] / eos.pc[i];
  eos.bic.assign(144, 0.0);
  const auto set = [&](std::size_t i, std::size_t j, double k) { eos.bic[i * 12 + j] = eos.bic[j * 12 + i] = k; };
  for (std::size_t j = 2; j < 12; ++j) {
    set(0, j, 0.1);
    set(1, j, 0.12);
  }
  set(0, 1, -0.02);
  set(2, 10, 0.03);
  set(2, 11, 0.05);
  eos.lbcCoefficients = {0.1023, 0.023364, 0.058533, -0.040758, 0.0093324};
  eos.setEosConstants();
  return eos;
}

// A fluid with its gas-phase model and the fugacities the flash solvers use.
struct EosFluid {
  explicit EosFluid(EosData data) : eos(std::move(data)) {}
  EosData eos;
  CompositionalPhaseModel model{eos, kSpe5Gas};
  CubicEosFugacities fugacities{eos, model};
};

}  // namespace kova::test
