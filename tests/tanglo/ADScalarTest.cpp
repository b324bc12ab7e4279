/*
 * Checks automatic differentiation, first by comparing operators and functions with central
 * differences, then by fixing the storage rules behind them. Operators on scalars build an
 * expression whose nodes lie in a shared arena; storing it in a scalar sums the nodes into that
 * scalar's gradient and gives them back. A gradient is a list of entries, one per block of four
 * variables, so variable v sits in block v / 4, slot v % 4. The arena outlives a single test, so
 * tests that look at its state reset the workspace first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tanglo/ADScalar.hpp"
#include "tanglo/ADWorkspace.hpp"
#include "support/ADCheck.hpp"

using tanglo::ADExpression;
using tanglo::ADScalar;
using tanglo::ExpressionArena;

namespace kova::test {
namespace {

// Every case is one template over the scalar type, run as AD and as doubles.
struct FdCase {
  // In the names, a and b are stored scalars, u and v are unfinished expressions, c is a plain
  // double and x is the target of a compound assignment.
  const char* name;
  // The point must lie inside the domain of the function: acos and asin of x use 0.3, while the
  // cube root and abs are also run at negative x. The power with a negative base takes a constant
  // exponent, because a derivative with respect to the exponent would need the logarithm of the
  // base.
  double x0, y0;
  ScalarFunction f;
};

// A function of two scalars as a function of an input vector.
template <class F>
ScalarFunction binary(F f) {
  // Both inputs are passed even to functions that ignore y, whose derivative with respect to y
  // must then come out as zero.
  return scalarFunction([f]<class T>(const std::vector<T>& v) -> T { return f(v[0], v[1]); });
}

// Stored scalars and expressions are covered separately in each operand position, since they can
// take different overloads. The inputs of the expression cases are scaled to stay in range:
// acos(u) sees 1.3 * 0.7 / 2 = 0.455, and abs(u) sees 1.3 - 2.1 = -0.8, the negative side.
std::vector<FdCase> cases() {
  return {
      {"a*c", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return x * 2.5; })},
      {"c*a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return 2.5 * x; })},
      {"a/c", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return x / 3.0; })},
      {"c/a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return 3.0 / x; })},
      {"a+c", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return x + 4.0; })},
      {"c+a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return 4.0 + x; })},
      {"a-c", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return x - 4.0; })},
      {"c-a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return 4.0 - x; })},
      {"-a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return -x; })},
      {"+a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return +x; })},
      {"sqrt(a)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return sqrt(x); })},
      {"cbrt(a)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return cbrt(x); })},
      {"cbrt(a<0)", -0.4, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return cbrt(x); })},
      {"cos(a)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return cos(x); })},
      {"sin(a)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return sin(x); })},
      {"exp(a)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return exp(x); })},
      {"log(a)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return log(x); })},
      {"acos(a)", 0.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return acos(x); })},
      {"abs(a>0)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return abs(x); })},
      {"abs(a<0)", -1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return abs(x); })},
      {"pow(a,c)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return pow(x, 2.7); })},
      {"tan(a)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return tan(x); })},
      {"asin(a)", 0.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return asin(x); })},
      {"atan(a)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return atan(x); })},
      {"log10(a)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return log10(x); })},
      {"pow(a,b)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return pow(x, y); })},
      {"pow(a,b), a<0", -1.3, 2.0, binary([]<class T>(const T& x, const T& y) -> T { return pow(x, T(2.0)); })},
      {"a+b", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return x + y; })},
      {"a-b", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return x - y; })},
      {"a*b", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return x * y; })},
      {"a/b", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return x / y; })},
      {"a*a*a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return x * x * x; })},
      {"u+v", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return (x * y) + (x / y); })},
      {"u-v", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return (x * y) - (x / y); })},
      {"u*v", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return (x + y) * (x - y * y); })},
      {"u/v", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return (x + y) / (x - y * y); })},
      {"u+a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return (x * y) + x; })},
      {"a+u", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return x + (x * y); })},
      {"u-a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return (x * y) - y; })},
      {"a-u", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return y - (x * y); })},
      {"u*a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return (x + y) * x; })},
      {"a*u", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return y * (x + y); })},
      {"u/a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return (x + y) / y; })},
      {"a/u", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return y / (x + y); })},
      {"u*c", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return (x * y) * 1.5; })},
      {"c*u", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return 1.5 * (x * y); })},
      {"u/c", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return (x * y) / 1.5; })},
      {"c/u", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return 1.5 / (x * y); })},
      {"u+c", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return (x * y) + 1.5; })},
      {"c+u", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return 1.5 + (x * y); })},
      {"u-c", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return (x * y) - 1.5; })},
      {"c-u", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return 1.5 - (x * y); })},
      {"-u", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return -(x * y); })},
      {"sqrt(u)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return sqrt(x * y); })},
      {"cbrt(u)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return cbrt(x * y); })},
      {"cos(u)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return cos(x * y); })},
      {"sin(u)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return sin(x * y); })},
      {"acos(u)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return acos(x * y / 2.0); })},
      {"exp(u)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return exp(x * y); })},
      {"log(u)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return log(x * y); })},
      {"abs(u)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return abs(x - y * 3.0); })},
      {"pow(u,c)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return pow(x * y, 1.7); })},
      {"tan(u)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return tan(x * y); })},
      {"asin(u)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return asin(x * y / 2.0); })},
      {"atan(u)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return atan(x * y); })},
      {"log10(u)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T { return log10(x * y); })},
      {"x += u", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         // Multiplying by 1.0 starts r with the gradient of x, so the addition has to merge into
         // entries that already exist: d/dx is 1 + y = 1.7.
         T r = x * 1.0;
         r += x * y + y;
         return r;
       })},
      {"x += u (1 node)", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         // r starts with y's block alone, and the single node brings x from another block, so a
         // new entry has to be added and not just a slot changed.
         T r = y * 1.0;
         r += x * 3.0;
         return r;
       })},
      {"x += a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         T r = y * 1.0;
         r += x;
         return r;
       })},
      {"x += x", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         T r = x * y;
         // Source and target are the same gradient here. The result is 2xy, so d/dx must be 2y =
         // 1.4.
         r += r;
         return r;
       })},
      {"x += x*c", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         T r = x * y;
         // The node refers to the gradient that is being updated. The sum has to use its old
         // content, giving 3.5xy.
         r += r * 2.5;
         return r;
       })},
      {"x -= x*c", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         T r = x * y;
         // The same overlap with a minus sign: r - 0.25r leaves 0.75xy.
         r -= r * 0.25;
         return r;
       })},
      {"x -= x", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         T r = x * y;
         // The value and both derivatives must cancel to zero.
         r -= r;
         return r;
       })},
      {"x -= u", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         T r = x * 1.0;
         // The minus sign applies to each node of the expression, not just the first: d/dy is -(x
         // + 1) = -2.3.
         r -= x * y + y;
         return r;
       })},
      {"x -= a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         T r = x * y;
         r -= y;
         return r;
       })},
      {"x += c, x -= c", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         T r = x * y;
         // Constants shift the value alone; the gradient stays that of x * y.
         r += 2.0;
         r -= 0.5;
         return r;
       })},
      {"x *= c", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         T r = x * y;
         // Unlike an added constant, a factor scales the gradient together with the value.
         r *= 3.0;
         return r;
       })},
      {"x /= c", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         T r = x * y;
         r /= 4.0;
         return r;
       })},
      {"x *= a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         T r = x + y;
         // The product rule needs the value r had before the update: d/dx = x + (x + y) = 3.3.
         // Writing the new value first would spoil the second term.
         r *= x;
         return r;
       })},
      {"x /= a", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         T r = x + y;
         // The quotient is x / y + 1, so the y terms of r and of the divisor must combine to d/dy
         // = -x / y^2.
         r /= y;
         return r;
       })},
      {"x = x*x", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         T r = x + y;
         // Both nodes read the gradient that the store overwrites, so the sum must be complete
         // before the old entries are lost.
         r = r * r;
         return r;
       })},
      {"long chain", 1.3, 0.7, binary([]<class T>(const T& x, const T& y) -> T {
         // Mixes shared operands, constants and nested functions in one store. The arguments of
         // sqrt and log are positive at this point: 0.7 + 2.6 = 3.3 and 0.7.
         return exp(x * y) / (1.0 + x * x) - sqrt(y + x * 2.0) * cos(x) + log(y) * (x - y);
       })},
  };
}

}  // namespace
}  // namespace kova::test

// Every operator and function: derivatives against central differences
// (variables 0 and 5: different blocks).
TEST(ADScalarFD, EveryOperatorMatchesCentralDifferences) {
  // Starts from a fresh workspace, so nothing left by an earlier test takes part.
  tanglo::resetWorkspace();
  for (const kova::test::FdCase& c : kova::test::cases()) {
    SCOPED_TRACE(c.name);
    kova::test::expectMatchesCentralDifferences(c.f, {c.x0, c.y0});
  }
}

TEST(ADScalar, SeedingAndDerivativeLookup) {
  // Variable 6 is block 1, slot 2. Variable 7 shares that block but has a zero slot, and variable
  // 3 belongs to a block without an entry; both lookups give 0.
  ADScalar a(2.5, 6);
  EXPECT_EQ(a.value(), 2.5);
  ASSERT_EQ(a.gradient().size(), 1u);
  EXPECT_EQ(a.gradient()[0].block, 1u);
  EXPECT_EQ(a.derivative(6), 1.0);
  EXPECT_EQ(a.derivative(7), 0.0);
  EXPECT_EQ(a.derivative(3), 0.0);

  // Variables 0, 9 and 20 fall in blocks 0, 2 and 5, hence three entries.
  ADScalar b = ADScalar(1.0, 0) + ADScalar(1.0, 9) + ADScalar(1.0, 20);
  ASSERT_EQ(b.gradient().size(), 3u);
  const auto* buffer = b.gradient().data();
  // Seeding replaces the whole gradient by one unit entry and leaves the value at 3.
  b.seed(0);
  EXPECT_EQ(b.gradient().size(), 1u);
  EXPECT_EQ(b.gradient().data(), buffer);  // seeding reuses the buffer
  EXPECT_EQ(b.value(), 3.0);
  EXPECT_EQ(b.derivative(0), 1.0);

  ADScalar c(1.0, 2);
  // Writes the slot directly: variable 2 is block 0, slot 2. The division must scale this 2.0 to
  // 0.5 along with the value.
  c.gradient()[0].slots[2] = 2.0;
  c /= 4.0;
  EXPECT_EQ(c.value(), 0.25);
  EXPECT_EQ(c.derivative(2), 0.5);

  const ADScalar k;
  EXPECT_TRUE(k.isConstant());
  for (std::uint64_t v = 0; v < 10; ++v) EXPECT_EQ(k.derivative(v), 0.0);

  ADScalar s(1.0, 1), t(2.0, 9);
  // The gradient has to travel with its value, so each scalar answers for the other's variable
  // afterwards.
  swap(s, t);
  EXPECT_EQ(s.value(), 2.0);
  EXPECT_EQ(s.derivative(9), 1.0);
  EXPECT_EQ(t.derivative(1), 1.0);
}

TEST(DerivativeVector, AssignScaledCopiesBlocksOrScalesInPlace) {
  // Three entries in blocks 0, 2 and 5, with distinct slots.
  ADScalar a = ADScalar(1.0, 1) + 3.0 * ADScalar(1.0, 9) - ADScalar(1.0, 22);
  // Entry 1 is block 2, so slot 3 is variable 11. It gives one block two filled slots.
  a.gradient()[1].slots[3] = 0.5;
  // Blocks 0, 1, 3 and 7: one more entry than the source and mostly other blocks, so block numbers
  // as well as slots have to be replaced.
  ADScalar wide = ADScalar(1.0, 0) + ADScalar(1.0, 5) + ADScalar(1.0, 13) + ADScalar(1.0, 30);
  ASSERT_EQ(wide.gradient().size(), 4u);

  wide.gradient().assignScaled(a.gradient(), -2.0);  // shrinks a longer gradient
  ASSERT_EQ(wide.gradient().size(), 3u);
  // The range reaches past variable 30, so the old entries for 5, 13 and 30 are seen to be gone.
  for (std::uint64_t v = 0; v < 32; ++v) EXPECT_EQ(wide.derivative(v), -2.0 * a.derivative(v)) << v;
  EXPECT_EQ(wide.derivative(9), -6.0);
  EXPECT_EQ(wide.derivative(11), -1.0);
  EXPECT_EQ(wide.derivative(22), 2.0);

  // Source and target are one object, so each slot may be scaled just once: 3 * 4 = 12 for
  // variable 9.
  a.gradient().assignScaled(a.gradient(), 4.0);  // in place
  ASSERT_EQ(a.gradient().size(), 3u);
  EXPECT_EQ(a.derivative(1), 4.0);
  EXPECT_EQ(a.derivative(9), 12.0);
  EXPECT_EQ(a.derivative(11), 2.0);
  EXPECT_EQ(a.derivative(22), -4.0);
  EXPECT_EQ(a.derivative(0), 0.0);

  ADScalar k(7.0, 3);
  // Scaling touches the gradient alone: the value stays 7 although the source holds 2.
  k.gradient().assignScaled(ADScalar(2.0).gradient(), 5.0);  // from a constant: constant
  EXPECT_TRUE(k.isConstant());
  EXPECT_EQ(k.value(), 7.0);
}

TEST(ADExpressionRules, EdgeCases) {
  tanglo::resetWorkspace();
  const ExpressionArena& arena = ExpressionArena::instance();
  // abs at zero: value -0.0, slope -1.
  const ADScalar z(0.0, 0);
  const ADScalar a = abs(z);
  EXPECT_EQ(a.value(), 0.0);
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is checked separately. Zero takes the
  // negative branch of abs, which fixes the slope at -1.
  EXPECT_TRUE(std::signbit(a.value()));
  EXPECT_EQ(a.derivative(0), -1.0);
  // c / a at 2 with c = 3: 1.5 and coefficient -0.75.
  const ADScalar two(2.0, 0);
  {
    ADExpression e = 3.0 / two;
    EXPECT_EQ(e.value, 1.5);
    // Stops the test before a null head is read on the next line.
    ASSERT_NE(e.head, nullptr);
    // The coefficient is the partial derivative -c / a^2 = -3 / 4.
    EXPECT_EQ(e.head->coefficient, -0.75);
    // Storing the expression consumes it, so its node is not left in the arena for the cursor
    // comparison further down.
    ADScalar stored = std::move(e);
  }
  // Constants only: empty gradient, arena untouched.
  const ADScalar c1 = 2.0, c2 = 3.0;
  // An unchanged cursor shows that constant operands create no nodes at all, not merely nodes that
  // are given back.
  const auto* before = arena.cursor();
  ADScalar r = c1 * c2 + sqrt(c1) - c2 / c1;
  EXPECT_EQ(arena.cursor(), before);
  EXPECT_TRUE(r.isConstant());
  EXPECT_DOUBLE_EQ(r.value(), 6.0 + std::sqrt(2.0) - 1.5);
  // x * x with x = variable 5 (value 3): 9 and one entry, block 1 slot 1 = 6.
  const ADScalar x(3.0, 5);
  // Both factors contribute 3 to the same slot, and the sum must be one entry with 6, not two
  // entries for the same block.
  ADScalar y = x * x;
  EXPECT_EQ(y.value(), 9.0);
  ASSERT_EQ(y.gradient().size(), 1u);
  EXPECT_EQ(y.gradient()[0].block, 1u);
  EXPECT_EQ(y.gradient()[0].slots[1], 6.0);
  // += with one node adds k x gradient; with no node only the value changes.
  ADScalar acc(1.0, 0);
  acc += x * 2.0;
  EXPECT_EQ(acc.value(), 7.0);
  EXPECT_EQ(acc.derivative(5), 2.0);
  EXPECT_EQ(acc.derivative(0), 1.0);
  // A product of constants has no nodes: 7 + 6 = 13, and the two entries for blocks 0 and 1 remain
  // as they were.
  acc += c1 * c2;
  EXPECT_EQ(acc.value(), 13.0);
  EXPECT_EQ(acc.gradient().size(), 2u);
  // Storing a constant keeps the buffer but empties the gradient.
  acc = c1 * 2.0;
  EXPECT_TRUE(acc.isConstant());
  EXPECT_EQ(acc.value(), 4.0);
}

TEST(ADExpressionRules, ExpressionsLongerThanTheArenaAreStoredWhole) {
  tanglo::resetWorkspace();
  const int n = 2500;  // more nodes than the first arena chunk holds
  std::vector<ADScalar> xs;
  xs.reserve(n);
  for (int i = 0; i < n; ++i) xs.emplace_back(1.0, static_cast<std::uint64_t>(i));
  ADExpression e = xs[0] * 1.0;
  // The running expression is moved into each sum, so the chain grows by one term a step. Term i
  // has coefficient i + 1, which lets each derivative identify its own variable.
  for (int i = 1; i < n; ++i) e = std::move(e) + xs[i] * static_cast<double>(i + 1);
  EXPECT_GT(ExpressionArena::instance().chunkCount(), 1u);
  const ADScalar s = std::move(e);
  // The terms 1 to 2500 add up to 2500 * 2501 / 2 = 3126250, which a double holds exactly, so the
  // comparison needs no tolerance.
  EXPECT_EQ(s.value(), n * (n + 1) / 2.0);
  // A stride of 97 samples the whole range and, as 97 % 4 is 1, moves to the next slot each time.
  for (int i = 0; i < n; i += 97) EXPECT_EQ(s.derivative(static_cast<std::uint64_t>(i)), i + 1.0);
  // The store must return to the start of the first chunk, even though the nodes ran over several.
  EXPECT_EQ(ExpressionArena::instance().cursor(), ExpressionArena::instance().base());
  // The chained chunks are reused: a second long expression allocates nothing new.
  const std::size_t chunks = ExpressionArena::instance().chunkCount();
  // Has as many terms as the first expression, so it needs the added chunks again; an arena that
  // forgot them would raise the count.
  ADExpression f = xs[0] * 1.0;
  for (int i = 1; i < n; ++i) f = std::move(f) + xs[i] * 1.0;
  ADScalar t = std::move(f);
  EXPECT_EQ(ExpressionArena::instance().chunkCount(), chunks);
  EXPECT_EQ(t.value(), n);
}

TEST(ADVector, ElementsAreZeroConstantsAndKeepGradients) {
  tanglo::ADVector v(4, 4);
  EXPECT_EQ(v[3].value(), 0.0);
  EXPECT_TRUE(v[3].isConstant());
  v[1].seed(9);
  // The copy carries the gradient of the seeded element, not just its value.
  tanglo::ADVector w(v);
  EXPECT_EQ(w[1].derivative(9), 1.0);
  // The fill value is copied with its gradient into every element.
  tanglo::ADVector f(3, ADScalar(2.0, 1), 8);
  EXPECT_EQ(f.size(), 3u);
  EXPECT_EQ(f[2].derivative(1), 1.0);
  // Assigning replaces the seeded elements and grows the vector from 3 to 5, so index 4 is a new
  // element that must be constant.
  f.assign(5, ADScalar(1.0));
  EXPECT_TRUE(f[4].isConstant());
}
