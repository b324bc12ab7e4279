#pragma once
// Reference answers for the block-matrix tests: the Newton update of an AD
// residual by the CSR system with SuperLU, a block system workspace over a
// residual, and dense forms of compressed rows.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "linear_solvers/CSRLinearSystem.hpp"
#include "linear_solvers/CompressedRowMatrix.hpp"
#include "linear_solvers/MatrixBlock.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova::test {

// solution = J⁻¹ r over the rows with equations, 0 on the others.
inline std::vector<double> csrUpdate(const tanglo::ADVector& residual, int rows) {
  CSRLinearSystem s(2, rows, 1, 1, "no_such_program_folder/");
  s.buildStructure(SystemStructure{rows, 0, 0});
  EXPECT_EQ(s.assemble(1, residual, nullptr), 1);
  LinearSolveResult linear;
  EXPECT_EQ(s.solve(linear), 1);
  return s.solution();
}

// A workspace over residual with rows rows, primaryRows packed primary
// entries and v, p per-item counts; the solution and work vectors are owned
// by the fixture.
struct WorkspaceFixture {
  std::vector<double> solution;
  std::vector<double> primaryWork;
  BlockSystemWorkspace ws;
  WorkspaceFixture(const tanglo::ADVector& residual, int rows, int primaryRows, int v, int p)
      : solution(static_cast<std::size_t>(rows), 0.0), primaryWork(static_cast<std::size_t>(primaryRows), 0.0) {
    ws.solution = &solution;
    ws.primaryWork = &primaryWork;
    ws.schur.resize(v, p);
    ws.fill.residual = &residual;
    ws.fill.residualRows = 0;
    ws.fill.solutionBase = 0;
    ws.fill.derivativeCursors.assign(static_cast<std::size_t>(rows), 0);
  }
};

// Row-major dense form of compressed rows; checks that every row's columns ascend.
inline std::vector<double> dense(const CompressedRowMatrix& m) {
  std::vector<double> a(static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols), 0.0);
  for (int r = 0; r < m.rows; ++r)
    for (int k = m.rowStarts[r]; k < m.rowStarts[r + 1]; ++k) {
      if (k > m.rowStarts[r]) {
        EXPECT_LT(m.columns[k - 1], m.columns[k]) << "row " << r;
      }
      a[static_cast<std::size_t>(r) * static_cast<std::size_t>(m.cols) + static_cast<std::size_t>(m.columns[k])] +=
          m.values[k];
    }
  return a;
}

inline double maxDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::fmax(d, std::fabs(a[i] - b[i]));
  return a.size() == b.size() ? d : 1e300;
}

}  // namespace kova::test
