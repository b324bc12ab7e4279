#pragma once
// The Jacobian of a simulation block's residuals at one state, kept after the
// state has moved on: the derivatives with respect to the state's unknowns as
// a square compressed-row matrix J (one row per residual with an equation,
// one column per unknown), the derivatives with respect to the variables
// numbered after the unknowns (the seeds of parameters such as well controls)
// as a side matrix S, and the residual values.
//
// The pattern is laid out once per structure change (the unknowns' layout:
// level numbering, cell graph, well rows; it is every slot of the gradients'
// blocks) and each fill writes only the values into it. A fill whose
// residuals do not fit (another unknown count, rows that gained or lost
// their equation, a derivative block outside the pattern) lays it out anew.
//
// Products and solves take k vectors at once, stored one after the other:
// J x and Jᵀ y, Sᵀ y, J x = b and Jᵀ y = c by a sparse direct solver. The
// stored matrix is never changed by a product or a solve.
#include <cstdint>
#include <memory>
#include <vector>

#include "tanglo/ADScalar.hpp"
#include "tanglo/Jacobian.hpp"

namespace kova {

class CSRMatrix;
class SuperLUSolver;

class LinearizedSystem {
 public:
  LinearizedSystem();
  ~LinearizedSystem();
  LinearizedSystem(const LinearizedSystem&) = delete;
  LinearizedSystem& operator=(const LinearizedSystem&) = delete;

  // Takes the values (and when needed the pattern) from residuals over
  // `unknowns` state unknowns; a negative count takes as many unknowns as
  // there are rows with an equation.
  void fill(const tanglo::ADVector& residuals, std::int64_t unknowns = -1);
  // The next fill lays the pattern out anew (the unknowns were laid out again).
  void markStructureChanged() { m_patternValid = false; }

  int rows() const { return static_cast<int>(m_pattern.rows()); }
  int unknowns() const { return static_cast<int>(m_pattern.unknowns); }
  int seedCount() const { return m_pattern.sideColumnCount; }
  // How many times the pattern has been laid out.
  int patternBuilds() const { return m_patternBuilds; }
  const tanglo::JacobianPattern& pattern() const { return m_pattern; }
  // Entries of J and of S in the pattern's order, residual value of each row.
  const std::vector<double>& values() const { return m_values; }
  const std::vector<double>& seedValues() const { return m_seedValues; }
  const std::vector<double>& residualValues() const { return m_residualValues; }
  // Residual index of each row.
  const std::vector<int>& residualRows() const { return m_pattern.residualRows; }

  // y = J x: x holds k vectors of unknowns() entries, y k vectors of rows().
  void multiply(int k, const double* x, double* y) const;
  // y = Jᵀ x: x holds k vectors of rows() entries, y k vectors of unknowns().
  void multiplyTransposed(int k, const double* x, double* y) const;
  // y = Sᵀ x: x holds k vectors of rows() entries, y k vectors of seedCount().
  void multiplySeedsTransposed(int k, const double* x, double* y) const;
  // J x = b (b, x: k vectors of rows() entries); false when J is not square
  // or the factorization or solve failed (x then holds no solution).
  bool solve(int k, const double* b, double* x);
  // Jᵀ y = c, the same way.
  bool solveTransposed(int k, const double* c, double* y);

 private:
  bool directSolve(SuperLUSolver& solver, int k, const double* b, double* x);

  tanglo::JacobianPattern m_pattern;
  std::vector<double> m_values;
  std::vector<double> m_seedValues;
  std::vector<double> m_residualValues;
  bool m_patternValid = false;
  int m_patternBuilds = 0;
  std::unique_ptr<CSRMatrix> m_record;
  std::unique_ptr<SuperLUSolver> m_direct;
  std::unique_ptr<SuperLUSolver> m_transposedDirect;
};

}  // namespace kova
