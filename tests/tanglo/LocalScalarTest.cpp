// The dense two-cell AD value against the sparse one: same values bit for
// bit, same derivatives up to round-off, for every operation kernels use.
#include "tanglo/LocalScalar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "tanglo/Scalar.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using Local = tanglo::LocalScalar<8>;

static_assert(Scalar<Local>);

// Cell A owns variables 5 .. 7 (straddling two blocks), cell B 12 .. 13.
constexpr std::uint64_t kFirstA = 5, kCountA = 3, kFirstB = 12, kCountB = 2;

ADScalar sparse(double value, const double (&da)[3], const double (&db)[2]) {
  ADScalar x = value;
  for (std::uint64_t j = 0; j < kCountA; ++j) x += ADScalar(0.0, kFirstA + j) * da[j];
  for (std::uint64_t j = 0; j < kCountB; ++j) x += ADScalar(0.0, kFirstB + j) * db[j];
  return x;
}

Local dense(const ADScalar& x) {
  Local out(x.value());
  for (std::uint64_t j = 0; j < kCountA; ++j) out.d[j] = x.derivative(kFirstA + j);
  for (std::uint64_t j = 0; j < kCountB; ++j) out.d[4 + j] = x.derivative(kFirstB + j);
  return out;
}

void expectSame(const Local& got, const ADScalar& want, const std::string& what) {
  EXPECT_EQ(got.value(), want.value()) << what;
  double scale = 1e-300;
  for (std::uint64_t v = 0; v < 16; ++v) scale = std::max(scale, std::abs(want.derivative(v)));
  for (std::uint64_t j = 0; j < kCountA; ++j)
    EXPECT_NEAR(got.d[j], want.derivative(kFirstA + j), 1e-15 * scale) << what << " A" << j;
  for (std::uint64_t j = 0; j < kCountB; ++j)
    EXPECT_NEAR(got.d[4 + j], want.derivative(kFirstB + j), 1e-15 * scale) << what << " B" << j;
  EXPECT_EQ(got.d[3], 0.0) << what;
  EXPECT_EQ(got.d[6], 0.0) << what;
}

TEST(LocalScalarTest, EveryOperationGivesTheValuesOfTheSparseForm) {
  const ADScalar a = sparse(3.7, {0.4, -1.3, 2.2}, {0.0, 0.9});
  const ADScalar b = sparse(-1.9, {-0.6, 0.0, 1.1}, {2.5, -0.35});
  const Local la = dense(a), lb = dense(b);
  const double c = 0.3;
  // The compound assignments, on either type.
  const auto compound = [](auto x, const auto& y) {
    const auto first = x;
    x += y;
    x *= y;
    x -= first;
    x /= y;
    x *= 2.5;
    x /= 0.7;
    return x;
  };
  struct Case {
    const char* name;
    std::function<Local()> local;
    std::function<ADScalar()> ad;
  };
  const Case cases[] = {
      {"a+b", [&] { return la + lb; }, [&] { return ADScalar(a + b); }},
      {"a-b", [&] { return la - lb; }, [&] { return ADScalar(a - b); }},
      {"a*b", [&] { return la * lb; }, [&] { return ADScalar(a * b); }},
      {"a/b", [&] { return la / lb; }, [&] { return ADScalar(a / b); }},
      {"a+c", [&] { return la + c; }, [&] { return ADScalar(a + c); }},
      {"c+a", [&] { return c + la; }, [&] { return ADScalar(c + a); }},
      {"a-c", [&] { return la - c; }, [&] { return ADScalar(a - c); }},
      {"c-a", [&] { return c - la; }, [&] { return ADScalar(c - a); }},
      {"-a", [&] { return -la; }, [&] { return ADScalar(-a); }},
      {"a*c", [&] { return la * c; }, [&] { return ADScalar(a * c); }},
      {"c*a", [&] { return c * la; }, [&] { return ADScalar(c * a); }},
      {"a/c", [&] { return la / c; }, [&] { return ADScalar(a / c); }},
      {"c/a", [&] { return c / la; }, [&] { return ADScalar(c / a); }},
      {"sqrt", [&] { return sqrt(la); }, [&] { return ADScalar(sqrt(a)); }},
      {"exp", [&] { return exp(la * 0.1); }, [&] { return ADScalar(exp(a * 0.1)); }},
      {"log", [&] { return log(la); }, [&] { return ADScalar(log(a)); }},
      {"pow", [&] { return pow(la, 1.7); }, [&] { return ADScalar(pow(a, 1.7)); }},
      {"abs of a negative", [&] { return abs(lb); }, [&] { return ADScalar(abs(b)); }},
      {"(a*b)*c+a/b chain", [&] { return (la * lb) * c + la / lb; },
       [&] { return ADScalar((a * b) * c + a / b); }},
      {"compound", [&] { return compound(la, lb); }, [&] { return compound(a, b); }},
  };
  for (const Case& k : cases) expectSame(k.local(), k.ad(), k.name);
}

TEST(LocalScalarTest, CopyDerivativesRefusesEveryNonZeroOutsideTheWindow) {
  // Zero slots of a shared block are not derivatives; a NaN or any value is.
  ADScalar x = sparse(1.0, {1.0, 2.0, 3.0}, {0.0, 0.0});
  double d[3] = {};
  EXPECT_TRUE(tanglo::copyDerivatives(x, kFirstA, kCountA, d));
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(d[2], 3.0);
  for (const double outside : {1e-300, -4.0, std::nan("")}) {
    // Variable 8, just past the window, set through its block's slot.
    ADScalar y = x;
    y += ADScalar(0.0, kFirstA + kCountA) * 1.0;
    for (tanglo::DerivativeEntry* e = y.gradient().p_bob; e != y.gradient().p_eos; ++e)
      if (e->block == (kFirstA + kCountA) >> 2) e->slots.p_data[(kFirstA + kCountA) & 3] = outside;
    double e[3] = {};
    EXPECT_FALSE(tanglo::copyDerivatives(y, kFirstA, kCountA, e)) << outside;
  }
  ADScalar below = x;
  below += ADScalar(0.0, kFirstA - 1) * 0.5;  // the variable before the window
  EXPECT_FALSE(tanglo::copyDerivatives(below, kFirstA, kCountA, d));
}

}  // namespace
}  // namespace kova
