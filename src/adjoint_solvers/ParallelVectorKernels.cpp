/*
 * Element-wise loops and two reductions, split over OpenMP threads; an iteration reads and writes
 * index i only, so the threads need no locking.
 */
#include "adjoint_solvers/ParallelVectorKernels.hpp"

#include <cmath>

namespace kova::adjoint {

void parallelFill(int n, double value, double* x) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) x[i] = value;
}

// x and y may be the same array, since entry i depends on entry i alone.
void parallelAxpy(int n, double a, const double* x, double* y) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) y[i] = a * x[i] + y[i];
}

double parallelDot(int n, const double* x, const double* y) {
  double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
  for (int i = 0; i < n; ++i) sum += x[i] * y[i];
  return sum;
}

// The squares are summed unscaled, so an entry beyond about 1e154 overflows to an infinite norm.
double parallelNorm2(int n, const double* x) {
  double sum = 0.0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
  for (int i = 0; i < n; ++i) sum += x[i] * x[i];
  return std::sqrt(sum);
}

void parallelCopy(int n, const double* source, double* destination) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) destination[i] = source[i];
}

void parallelCopyInts(int n, const std::int32_t* source, std::int32_t* destination) {
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) destination[i] = source[i];
}

}  // namespace kova::adjoint
