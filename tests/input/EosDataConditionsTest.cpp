#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include "input/EosData.hpp"
#include "support/ADCheck.hpp"

namespace kova {
namespace {

// Three components with unequal data in every slot and an asymmetric-looking
// interaction table (only the upper triangle is read).
EosData threeComponents(std::int32_t type) {
  EosData eos(3);
  eos.type = type;
  eos.tc = {190.56, 425.12, 617.7};
  eos.pc = {45.99, 37.96, 21.1};
  eos.acentric = {0.011, 0.2, 0.49};
  eos.volumeShift = {-0.15, -0.06, 0.08};
  eos.bic = {0.01, 0.02, 0.05,  //
             0.02, 0.03, 0.007,  //
             0.05, 0.007, 0.04};
  EXPECT_EQ(eos.setEosConstants(), 0);
  return eos;
}

TEST(EosDataConditionsTest, ReducedStatesGiveTheConstants) {
  // RK at T = Tc, p = Pc: A = Omega_a, B = Omega_b. SRK and PR at Tr = 1:
  // alpha = 1 whatever m, so A = Omega_a Pr.
  struct Case {
    std::int32_t type;
    double omegaA, omegaB;
  };
  for (const Case c : {Case{EosData::kRK, 0.4274802, 0.08664035}, Case{EosData::kSRK, 0.4274802, 0.08664035},
                       Case{EosData::kPR, 0.4572355, 0.07779607}}) {
    SCOPED_TRACE(EosData::typeName(c.type));
    EosData eos = threeComponents(c.type);
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(eos.setConditions(eos.pc[i], eos.tc[i]));
      EXPECT_NEAR(eos.aI[i].value(), c.omegaA, 1e-14);
      EXPECT_NEAR(eos.bI[i].value(), c.omegaB, 1e-14);
      // Tr = 1 at another pressure: A scales with Pr alone.
      ASSERT_TRUE(eos.setConditions(0.37 * eos.pc[i], eos.tc[i]));
      EXPECT_NEAR(eos.aI[i].value(), 0.37 * c.omegaA, 1e-14);
      EXPECT_NEAR(eos.bI[i].value(), 0.37 * c.omegaB, 1e-14);
      // Away from Tr = 1 the alpha function (or Tr^-2.5) matters.
      ASSERT_TRUE(eos.setConditions(eos.pc[i], 0.8 * eos.tc[i]));
      const double alpha = c.type == EosData::kRK
                               ? std::pow(0.8, -0.5)
                               : std::pow(1.0 + eos.mFactor[i] * (1.0 - std::sqrt(0.8)), 2.0);
      EXPECT_NEAR(eos.aI[i].value(), c.omegaA * alpha / 0.64, 1e-13);
      EXPECT_NEAR(eos.bI[i].value(), c.omegaB / 0.8, 1e-14);
    }
  }
}

TEST(EosDataConditionsTest, MixtureMatrixCoVolumeAndShift) {
  EosData eos = threeComponents(EosData::kPR);
  ASSERT_TRUE(eos.setConditions(123.0, 351.0));
  for (std::size_t j = 0; j < 3; ++j) {
    const double b = eos.tc[j] * 0.07779607 * 0.083143 / eos.pc[j];
    EXPECT_NEAR(eos.bCov[j].value(), b, 1e-15);
    EXPECT_NEAR(eos.shiftVolume[j], eos.volumeShift[j] * b, 1e-15);
    for (std::size_t k = 0; k < 3; ++k) {
      const double kjk = eos.bic[std::min(j, k) * 3 + std::max(j, k)];
      const double expected = std::sqrt(eos.aI[j].value() * eos.aI[k].value()) * (1.0 - kjk);
      EXPECT_NEAR(eos.aIJ[j * 3 + k].value(), expected, 1e-14) << j << "," << k;
      EXPECT_EQ(eos.aIJ[j * 3 + k].value(), eos.aIJ[k * 3 + j].value());
    }
  }
}

TEST(EosDataConditionsTest, UnevaluatedTypesWriteNothing) {
  for (std::int32_t type : {EosData::kGHCRK, EosData::kPRE, EosData::kSRKPlus}) {
    SCOPED_TRACE(EosData::typeName(type));
    EosData eos = threeComponents(EosData::kPR);
    ASSERT_TRUE(eos.setConditions(80.0, 300.0));
    const double a0 = eos.aI[0].value(), b2 = eos.bI[2].value(), a12 = eos.aIJ[5].value();
    eos.type = type;
    EXPECT_FALSE(eos.setConditions(150.0, 400.0));
    EXPECT_FALSE(eos.setConditionsAD(tanglo::ADScalar(150.0, 0), tanglo::ADScalar(400.0, 1)));
    EXPECT_EQ(eos.aI[0].value(), a0);
    EXPECT_EQ(eos.bI[2].value(), b2);
    EXPECT_EQ(eos.aIJ[5].value(), a12);
    EXPECT_TRUE(eos.aI[0].isConstant());
  }
}

TEST(EosDataConditionsTest, ADFormMatchesValuesAndCentralDifferences) {
  for (std::int32_t type : {EosData::kRK, EosData::kSRK, EosData::kPR}) {
    SCOPED_TRACE(EosData::typeName(type));
    EosData eos = threeComponents(type);
    // Constant p and T: the values of the value form, no derivatives.
    ASSERT_TRUE(eos.setConditions(97.0, 333.0));
    std::vector<double> plain;
    for (std::size_t i = 0; i < 9; ++i) plain.push_back(eos.aIJ[i].value());
    ASSERT_TRUE(eos.setConditionsAD(tanglo::ADScalar(97.0), tanglo::ADScalar(333.0)));
    for (std::size_t i = 0; i < 9; ++i) {
      // The AD operators may order a product differently: equal to rounding.
      EXPECT_NEAR(eos.aIJ[i].value(), plain[i], 1e-15 * plain[i]);
      EXPECT_TRUE(eos.aIJ[i].isConstant());
    }
    // Derivatives in p and T of every A_i, B_i and A_jk.
    const auto coefficients = [&eos]<class T>(const std::vector<T>& v) -> std::vector<T> {
      if constexpr (std::is_same_v<T, double>) {
        eos.setConditions(v[0], v[1]);
      } else {
        eos.setConditionsAD(v[0], v[1]);
      }
      std::vector<T> out;
      for (std::size_t i = 0; i < 3; ++i) out.push_back(eosCoefficient<T>(eos.aI[i]));
      for (std::size_t i = 0; i < 3; ++i) out.push_back(eosCoefficient<T>(eos.bI[i]));
      for (std::size_t i = 0; i < 9; ++i) out.push_back(eosCoefficient<T>(eos.aIJ[i]));
      return out;
    };
    test::expectMatchesCentralDifferences(coefficients, {97.0, 333.0});
    // Without the attraction matrix's gradients: the same values, A_i and
    // B_i with their gradients, the matrix constant.
    ASSERT_TRUE(eos.setConditionsAD(tanglo::ADScalar(97.0, 0), tanglo::ADScalar(333.0, 1)));
    std::vector<tanglo::ADScalar> full(eos.aIJ.begin(), eos.aIJ.end());
    const tanglo::ADScalar a1 = eos.aI[1], b2 = eos.bI[2];
    ASSERT_TRUE(eos.setConditionsAD(tanglo::ADScalar(97.0, 0), tanglo::ADScalar(333.0, 1), false));
    for (std::size_t i = 0; i < 9; ++i) {
      EXPECT_EQ(eos.aIJ[i].value(), full[i].value());
      EXPECT_TRUE(eos.aIJ[i].isConstant());
      EXPECT_NE(full[i].derivative(1), 0.0);
    }
    EXPECT_EQ(eos.aI[1].derivative(1), a1.derivative(1));
    EXPECT_NE(eos.aI[1].derivative(1), 0.0);
    EXPECT_EQ(eos.bI[2].derivative(0), b2.derivative(0));
    EXPECT_NE(eos.bI[2].derivative(0), 0.0);
  }
}

}  // namespace
}  // namespace kova
