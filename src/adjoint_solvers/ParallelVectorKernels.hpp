#pragma once
// Vector kernels of the adjoint solver library's Krylov solvers and
// preconditioners, each an OpenMP parallel loop with a static schedule over
// the n entries. For n < 1 they do nothing and the reductions give 0. The
// reductions sum per-thread partial sums, so their last bits depend on the
// thread count.
#include <cstdint>

namespace kova::adjoint {

void parallelFill(int n, double value, double* x);
// y = a x + y
void parallelAxpy(int n, double a, const double* x, double* y);
double parallelDot(int n, const double* x, const double* y);
double parallelNorm2(int n, const double* x);
void parallelCopy(int n, const double* source, double* destination);
void parallelCopyInts(int n, const std::int32_t* source, std::int32_t* destination);

}  // namespace kova::adjoint
