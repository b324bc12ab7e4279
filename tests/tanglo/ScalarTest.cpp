// One kernel for values and derivatives: a flux written once over kova::Scalar,
// instantiated with double and with ADScalar.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ADCheck.hpp"
#include "tanglo/ADWorkspace.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {
namespace {

// Water flux between two cells: upstream density and mobility (Corey
// exponent 2.4 above a residual saturation of 0.15), transmissibility trans.
template <Scalar T>
T waterFlux(const T& p0, const T& p1, const T& sw0, const T& sw1, double trans) {
  const T dp = p1 - p0;
  const bool fromCell1 = value(dp) >= 0.0;
  const T& pu = fromCell1 ? p1 : p0;
  const T& swu = fromCell1 ? sw1 : sw0;
  const T rho = 1000.0 * exp(4.5e-5 * (pu - 200.0));
  const T kr = pow((swu - 0.15) / 0.7, 2.4);
  const T mobility = kr / (0.5 + 0.01 * sqrt(abs(pu)));
  return trans * rho * mobility * dp;
}

struct FluxState {
  const char* name;
  double p0, p1, sw0, sw1;
};

TEST(ScalarKernel, OneTemplateAgreesAsDoubleAndAsAD) {
  tanglo::resetWorkspace();
  static_assert(!Scalar<std::string>);
  for (const FluxState& s : {FluxState{"flow from cell 1", 180.0, 195.5, 0.42, 0.61},
                             FluxState{"flow from cell 0", 230.0, 212.25, 0.58, 0.33}}) {
    SCOPED_TRACE(s.name);
    const double plain = waterFlux<double>(s.p0, s.p1, s.sw0, s.sw1, 0.37);
    const tanglo::ADScalar ad =
        waterFlux<tanglo::ADScalar>(tanglo::ADScalar(s.p0, 0), tanglo::ADScalar(s.p1, 5), tanglo::ADScalar(s.sw0, 10),
                                    tanglo::ADScalar(s.sw1, 15), 0.37);
    EXPECT_NEAR(ad.value(), plain, 1e-13 * std::abs(plain));
    EXPECT_EQ(value(ad), ad.value());
    EXPECT_EQ(value(plain), plain);
    EXPECT_TRUE(isConstant(plain));
    EXPECT_FALSE(isConstant(ad));
    EXPECT_TRUE(isConstant(tanglo::ADScalar(2.0)));
    // The upstream cell's pressure and saturation carry the mobility terms; the
    // downstream saturation does not enter at all.
    const bool fromCell1 = s.p1 > s.p0;
    EXPECT_EQ(ad.derivative(fromCell1 ? 10 : 15), 0.0);
    EXPECT_NE(ad.derivative(fromCell1 ? 15 : 10), 0.0);

    // Default tolerance: the pressures (order 200) get steps relative to their
    // size, and the flux (order 1e3) keeps the rounding error near 1e-9.
    test::expectMatchesCentralDifferences(
        []<class T>(const std::vector<T>& x) -> T { return waterFlux(x[0], x[1], x[2], x[3], 0.37); },
        {s.p0, s.p1, s.sw0, s.sw1});
  }
}

}  // namespace
}  // namespace kova
