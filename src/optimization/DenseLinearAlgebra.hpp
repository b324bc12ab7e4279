#pragma once
// Dense column-major linear algebra over LAPACK and BLAS for the control-space
// reduction and the regularization: thin SVD (left vectors only), the general
// product and the inverse. Every failure ends the run with status 1.
#include <cstdint>
#include <vector>

namespace kova {

// S receives the min(m, n) singular values of the m x n matrix A in descending
// order and U its first min(m, n) left singular vectors (leading dimension m).
void computeSvd(std::int32_t m, std::int32_t n, std::vector<double> A, std::vector<double>& S,
                std::vector<double>& U);

// C = alpha A B + beta C with A (M x K), B (K x N) and C (M x N, already sized).
void matrixMultiply(double alpha, double beta, std::int32_t M, std::int32_t N, std::int32_t K, std::vector<double> A,
                    std::vector<double> B, std::vector<double>& C);

// out = A^-1 for the n x n matrix A; out is resized to n*n.
void invertMatrix(std::int32_t n, std::vector<double> A, std::vector<double>& out);

// Shared component count rule: the number of leading singular values (at most
// limit) whose squared sum reaches the share fraction of the total; fraction is
// rewritten to the share kept. A fraction outside (0, 1] ends the run with
// fractionError followed by the fraction and fractionErrorTail.
std::int32_t keepComponents(const std::vector<double>& singularValues, std::int32_t limit, double& fraction,
                            const char* fractionError, const char* fractionErrorTail);

// C = op(A) op(B) scaled, with either operand optionally transposed (no copies):
// the raw DGEMM for callers that own their buffers.
void gemm(bool transA, bool transB, std::int32_t M, std::int32_t N, std::int32_t K, double alpha, const double* A,
          std::int32_t lda, const double* B, std::int32_t ldb, double beta, double* C, std::int32_t ldc);

}  // namespace kova
