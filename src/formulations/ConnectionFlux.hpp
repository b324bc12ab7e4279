#pragma once
// Flux of one connection: its stencil applied to a cell function (a phase
// pressure, a depth), for every connection kind, in one kernel written over
// the value type:
//   computeFlux(connection, accumulator, scale, cellFunction)
// adds multiplier x scale x F to the accumulator, F the kind's flux below.
// With T = ADScalar the derivatives of the coefficients and of the multiplier,
// and those of the cell values, carry into the accumulator's gradient; with
// any other T (double, the two-cell dense form LocalScalar) only the values of
// the coefficients and of the multiplier enter, so a dense caller hands in
// connections whose coefficients are constants.
//
// The cell function is called once per stencil cell, in stencil order, either
// as f(cell, out) writing a T, or as f(cell) giving a double (a depth: stored
// into an ADScalar it is a constant).
//
// Kinds (n stencil cells u_0 .. u_n-1, u_0 the first and u_1 the second cell;
// list sums run over (position p_j, coefficient T_j) pairs):
//   0 linear:  F = sum trans_k u_k; for (-T, +T): T (u_1 - u_0).
//   1 NTPFA-C: S_m = 1e-9 + sum_m T_j u_pj (m = 1..4); w1 = S1/(S1+S2), w2 = S2/(S1+S2),
//              w3 = S3/(S3+S4), w4 = S4/(S3+S4); alpha = t0 w1 + t1 w2, beta = t2 w2 + t3 w1,
//              gamma = t4 w3 + t5 w4, delta = t6 w4 + t7 w3;
//              F = (u_1 gamma beta - u_0 alpha delta) / (delta + beta).
//   2 NTPFA-B: S_A = 1e-9 + sum_A T_j u_pj, S_B = 1e-9 - sum_B T_j u_pj;
//              F = ((t3 S_A + t2 S_B) u_1 - (t0 S_A + t1 S_B) u_0) / (S_A + S_B).
//   3 NTPFA-A: tL (u_1 - u_0) + the kind-2 flux of t0..t3 = trans[1..4].
//   4 NMPFA-B: S_A = sum_A T_j (u_pj - u_0), S_B = sum_B T_j (u_pj - u_1);
//              a = S_A^2 / sqrt(S_A^2 + 1e-4), b likewise; D = a + b + 2e-5;
//              w_A = (b + 1e-5) / D, w_B = (a + 1e-5) / D;
//              F = w_A S_A + w_B S_B + (t0 w_A + t1 w_B) (u_1 - u_0).
//   5 NMPFA-A: as kind 4 with w_A = b / D, w_B = a / D and F = w_A S_A + w_B S_B + t0 (u_1 - u_0);
//              t0 > 0, A-list coefficients >= 0 and B-list coefficients <= 0 are checked on
//              every evaluation ("T>0.0", "trans[pidaoff_t+mp] >= 0.0",
//              "trans[pidboff_t+mp] <= 0.0"; status 1).
// Kinds 4 and 5 on AD values halve every derivative of w_A and w_B before F is
// formed (their values stay): the Jacobian carries half of the weights'
// sensitivity, which damps the Newton steps of these strongly nonlinear
// weights. Kinds 1-3 keep exact derivatives.
//
// Scratch: the cell values go to fixed arrays of 14 (kind 1) and 8 (kinds 2-5)
// entries; a longer stencil is refused (checkFluxStencils at set-up, and the
// kernel itself before it writes). Not re-entrant: one evaluation at a time.
#include <array>
#include <cstdint>
#include <span>
#include <type_traits>

#include "input/InputConnection.hpp"
#include "tanglo/LocalScalar.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

// Cell-value capacity of the nonlinear kinds.
inline constexpr int kNtpfaCCapacity = 14;
inline constexpr int kNonlinearCapacity = 8;

// Largest stencil of a kind (0: no limit).
int fluxStencilCapacity(int kind);

// Refuses, with a message naming the connection and exit status 1, a
// connection whose kind is outside 0-5, whose stencil exceeds its kind's
// capacity, whose lists are shorter than its counts ask for, or whose list
// positions fall outside its stencil.
void checkFluxStencils(std::span<const InputConnection> connections);

namespace flux_detail {

// Ends the run after a failed check of the kernel (status 1).
[[noreturn]] void failedCheck(const char* condition, int kind, int ncells);

template <class T>
struct Scratch {
  std::array<T, kNtpfaCCapacity> u{};
  std::array<T, 4> S{};
  std::array<T, 4> w{};
  T alpha{}, beta{}, gamma{}, delta{}, a{}, b{}, D{}, wA{}, wB{}, F{}, term{};
};

template <class T>
Scratch<T>& scratch() {
  static Scratch<T> s;
  return s;
}

// Coefficient k as the kernel's value type (its value unless T is ADScalar).
template <class T>
decltype(auto) coefficient(const InputConnection& c, std::size_t k) {
  if constexpr (std::is_same_v<T, tanglo::ADScalar>)
    return (c.coefficients[k]);
  else
    return c.coefficients[k].value();
}
template <class T>
decltype(auto) multiplierOf(const InputConnection& c) {
  if constexpr (std::is_same_v<T, tanglo::ADScalar>)
    return (c.multiplier);
  else
    return c.multiplier.value();
}

// Scales the derivatives of w by 0.5, keeping its value.
inline void halveDerivatives(double&) {}
inline void halveDerivatives(tanglo::ADScalar& w) {
  const double v = w.value();
  w *= 0.5;
  w.setValue(v);
}
template <int N>
void halveDerivatives(tanglo::LocalScalar<N>& w) {
  for (double& x : w.d) x *= 0.5;
}

// s = start + sign x sum over the list entries of T_j u_(p_j) (or of
// T_j (u_(p_j) - base) when base is given).
template <class T>
void listSum(T& s, const InputConnection& c, std::size_t firstPosition, std::size_t firstCoefficient, int count,
             double start, double sign, const std::array<T, kNtpfaCCapacity>& u, const T* base, T& term) {
  s = start;
  for (int j = 0; j < count; ++j) {
    const std::int32_t position = c.cells[firstPosition + static_cast<std::size_t>(j)];
    if (position < 0 || position >= c.ncells) failedCheck("list position within the stencil", c.kind, c.ncells);
    const std::size_t p = static_cast<std::size_t>(position);
    const auto& t = coefficient<T>(c, firstCoefficient + static_cast<std::size_t>(j));
    if (base == nullptr)
      term = t * u[p];
    else
      term = t * (u[p] - *base);
    if (sign > 0.0)
      s += term;
    else
      s -= term;
  }
}

// True for a cell function f(cell) that hands out a reference to a stored value.
template <class F, class = void>
struct ReturnsStoredValue : std::false_type {};
template <class F>
struct ReturnsStoredValue<F, std::enable_if_t<std::is_invocable_v<F&, std::int32_t>>>
    : std::is_lvalue_reference<std::invoke_result_t<F&, std::int32_t>> {};

// The cell function's value at cell into out.
template <class T, class CellFunction>
void evaluate(CellFunction& f, std::int32_t cell, T& out) {
  if constexpr (std::is_invocable_v<CellFunction&, std::int32_t, T&>)
    f(cell, out);
  else if constexpr (ReturnsStoredValue<std::remove_reference_t<CellFunction>>::value)
    out = f(cell);
  else
    out = static_cast<double>(f(cell));
}

}  // namespace flux_detail

namespace flux_detail {

// accumulator += t x (mult x scale x f(cell)): one cell of a linear stencil.
template <class T, class Multiplier, class Coefficient, class CellFunction>
void addStencilCell(T& accumulator, Scratch<T>& s, const Multiplier& mult, double scale, const Coefficient& t,
                    std::int32_t cell, CellFunction& f) {
  if constexpr (ReturnsStoredValue<std::remove_reference_t<CellFunction>>::value) {
    // A cell function that hands out stored values: no copy.
    s.term = mult * scale * f(cell);
  } else if constexpr (!std::is_same_v<T, tanglo::ADScalar>) {
    // Plain and dense values live in registers: no trip through the scratch
    // (whose term may hold what an earlier nonlinear stencil left there).
    T u;
    evaluate(f, cell, u);
    accumulator += t * (mult * scale * u);
    return;
  } else {
    evaluate(f, cell, s.u[0]);
    s.term = mult * scale * s.u[0];
  }
  accumulator += t * s.term;
}

}  // namespace flux_detail

// A two-point connection in compact form: its two cells, the values of its
// two coefficients and of its multiplier (constants), for passes that visit
// many connections out of their stored order.
struct TwoPointStencil {
  std::array<std::int32_t, 2> cells{};
  std::array<double, 2> coefficients{};
  double multiplier = 1.0;

  // The compact form of c: false unless c is a linear stencil of two
  // distinct cells whose coefficients and multiplier carry no derivatives.
  static bool of(const InputConnection& c, TwoPointStencil& out) {
    if (c.kind != TwoPointConnection || c.ncells != 2 || c.cells.size() < 2 || c.coefficients.size() < 2 ||
        c.cells[0] == c.cells[1] || !c.multiplier.isConstant() || !c.coefficients[0].isConstant() ||
        !c.coefficients[1].isConstant())
      return false;
    out.cells = {c.cells[0], c.cells[1]};
    out.coefficients = {c.coefficients[0].value(), c.coefficients[1].value()};
    out.multiplier = c.multiplier.value();
    return true;
  }
};

// computeFlux of the connection c is the compact form of (the same values).
template <Scalar T, class CellFunction>
void computeFlux(const TwoPointStencil& c, T& accumulator, double scale, CellFunction&& f) {
  flux_detail::Scratch<T>& s = flux_detail::scratch<T>();
  for (std::size_t k = 0; k < 2; ++k)
    flux_detail::addStencilCell(accumulator, s, c.multiplier, scale, c.coefficients[k], c.cells[k], f);
}

template <Scalar T, class CellFunction>
void computeFlux(const InputConnection& c, T& accumulator, double scale, CellFunction&& f) {
  using namespace flux_detail;
  const int n = c.ncells;
  const auto& mult = multiplierOf<T>(c);
  Scratch<T>& s = scratch<T>();
  if (c.kind == TwoPointConnection) {
    for (int k = 0; k < n; ++k)
      addStencilCell(accumulator, s, mult, scale, coefficient<T>(c, static_cast<std::size_t>(k)),
                     c.cells[static_cast<std::size_t>(k)], f);
    return;
  }
  if (c.kind < NTPFA_C || c.kind > NMPFA_A) failedCheck("false", c.kind, n);
  if (n < 2 || n > fluxStencilCapacity(c.kind)) failedCheck("stencil within the flux scratch", c.kind, n);
  for (int k = 0; k < n; ++k) evaluate(f, c.cells[static_cast<std::size_t>(k)], s.u[static_cast<std::size_t>(k)]);
  const T& u0 = s.u[0];
  const T& u1 = s.u[1];
  const std::size_t lists = static_cast<std::size_t>(n + InputConnection::groupCountNumber(c.kind));
  const std::size_t header = static_cast<std::size_t>(InputConnection::headerCount(c.kind));
  const auto t = [&c](std::size_t k) -> decltype(auto) { return coefficient<T>(c, k); };

  switch (c.kind) {
    case NTPFA_C: {
      std::size_t position = lists, coef = header;
      for (int m = 0; m < 4; ++m) {
        const int count = c.cells[static_cast<std::size_t>(n + m)];
        listSum(s.S[static_cast<std::size_t>(m)], c, position, coef, count, 1e-9, 1.0, s.u, static_cast<const T*>(nullptr), s.term);
        position += static_cast<std::size_t>(count);
        coef += static_cast<std::size_t>(count);
      }
      s.D = s.S[0] + s.S[1];
      s.w[0] = s.S[0] / s.D;
      s.w[1] = s.S[1] / s.D;
      s.D = s.S[2] + s.S[3];
      s.w[2] = s.S[2] / s.D;
      s.w[3] = s.S[3] / s.D;
      s.alpha = t(0) * s.w[0] + t(1) * s.w[1];
      s.beta = t(2) * s.w[1] + t(3) * s.w[0];
      s.gamma = t(4) * s.w[2] + t(5) * s.w[3];
      s.delta = t(6) * s.w[3] + t(7) * s.w[2];
      s.term = u1 * s.gamma * s.beta;
      s.F = s.term - u0 * s.alpha * s.delta;
      s.D = s.delta + s.beta;
      s.F /= s.D;
      break;
    }
    case NTPFA_B:
    case NTPFA_A: {
      const std::size_t o = c.kind == NTPFA_A ? 1 : 0;  // tL first for kind 3
      const int cA = c.cells[static_cast<std::size_t>(n)], cB = c.cells[static_cast<std::size_t>(n + 1)];
      listSum(s.S[0], c, lists, header, cA, 1e-9, 1.0, s.u, static_cast<const T*>(nullptr), s.term);
      listSum(s.S[1], c, lists + static_cast<std::size_t>(cA), header + static_cast<std::size_t>(cA), cB, 1e-9, -1.0,
              s.u, static_cast<const T*>(nullptr), s.term);
      s.alpha = t(o + 3) * s.S[0] + t(o + 2) * s.S[1];
      s.beta = t(o + 0) * s.S[0] + t(o + 1) * s.S[1];
      s.term = s.alpha * u1;
      s.F = s.term - s.beta * u0;
      s.D = s.S[0] + s.S[1];
      s.F /= s.D;
      if (c.kind == NTPFA_A) s.F += t(0) * (u1 - u0);
      break;
    }
    case NMPFA_B:
    case NMPFA_A: {
      const bool a = c.kind == NMPFA_A;
      if (a && !(value(t(0)) > 0.0)) failedCheck("T>0.0", c.kind, n);
      const int cA = c.cells[static_cast<std::size_t>(n)], cB = c.cells[static_cast<std::size_t>(n + 1)];
      const std::size_t pidaoff = header, pidboff = header + static_cast<std::size_t>(cA);
      if (a) {
        for (int mp = 0; mp < cA; ++mp)
          if (!(value(t(pidaoff + static_cast<std::size_t>(mp))) >= 0.0))
            failedCheck("trans[pidaoff_t+mp] >= 0.0", c.kind, n);
        for (int mp = 0; mp < cB; ++mp)
          if (!(value(t(pidboff + static_cast<std::size_t>(mp))) <= 0.0))
            failedCheck("trans[pidboff_t+mp] <= 0.0", c.kind, n);
      }
      listSum(s.S[0], c, lists, pidaoff, cA, 0.0, 1.0, s.u, &u0, s.term);
      listSum(s.S[1], c, lists + static_cast<std::size_t>(cA), pidboff, cB, 0.0, 1.0, s.u, &u1, s.term);
      s.D = sqrt(s.S[0] * s.S[0] + 1e-4);
      s.a = s.S[0] * s.S[0] / s.D;
      s.D = sqrt(s.S[1] * s.S[1] + 1e-4);
      s.b = s.S[1] * s.S[1] / s.D;
      s.D = s.a + s.b + 2e-5;
      const double eps = a ? 0.0 : 1e-5;
      s.wA = (s.b + eps) / s.D;
      s.wB = (s.a + eps) / s.D;
      halveDerivatives(s.wA);
      halveDerivatives(s.wB);
      s.F = s.wA * s.S[0] + s.wB * s.S[1];
      if (a) {
        s.F += t(0) * (u1 - u0);
      } else {
        s.term = t(0) * s.wA + t(1) * s.wB;
        s.F += s.term * (u1 - u0);
      }
      break;
    }
    default:
      break;
  }
  accumulator += mult * scale * s.F;
}

// Phase potential of one connection (an InputConnection or its
// TwoPointStencil), from its first to its second cell, for
// the residual (AD values) and for the throughput of a converged step
// (doubles) alike: the gravity head, the connection's gravity term times the
// mean mass density of the two cells when both hold the phase (the density of
// the one that holds it otherwise), plus the connection's stencil applied to
// the phase pressures (phasePressure, a cell function of computeFlux).
// Returns the value of the gravity head. Call it only when a cell holds the phase.
template <Scalar T, class Connection, class PhasePressure>
double phasePotential(const Connection& c, bool inFirst, bool inSecond, const T& firstDensity,
                      const T& secondDensity, const T& gravity, T& potential, PhasePressure&& phasePressure) {
  // The potential starts as the head and gathers the pressure differences in
  // place (no copy of the head's gradient).
  if (inFirst && inSecond)
    potential = (firstDensity + secondDensity) * gravity * 0.5;
  else
    potential = gravity * (inFirst ? firstDensity : secondDensity);
  const double head = value(potential);
  computeFlux(c, potential, 1.0, phasePressure);
  return head;
}

// Upstream cell of a phase potential: the second cell for a positive
// potential, else (zero or NaN) the first.
template <Scalar T, class Connection>
std::int32_t upstreamCell(const Connection& c, const T& potential) {
  return value(potential) > 0.0 ? c.cells[1] : c.cells[0];
}

}  // namespace kova
