#pragma once
// Settings of the adjoint solver library, read from "schur.parameters"
// (name = value lines): the library solver, its verbosity, iteration limit
// and tolerance, and the PARDISO settings. The adjoint solver overwrites the
// tolerance and the iteration limit from the run settings; the Schur
// complement solver overwrites librarysolver.
//
//   SchurSolverParameters p;               // defaults
//   SchurSolverParameters q("DEFAULT");    // writes the template, reads nothing
//   SchurSolverParameters r(path);         // reads the file (missing: status 1)
#include <cstdint>
#include <iosfwd>
#include <string>

#include "adjoint_solvers/ReadSolverData.hpp"

namespace kova {

class SchurSolverParameters : public ReadSolverData {
 public:
  SchurSolverParameters();
  explicit SchurSolverParameters(const std::string& name);
  ~SchurSolverParameters() override;

  void setDefaults() override;
  // The commented template of the file, with the current values, on standard
  // output.
  void writeTemplate() override;
  // Logs a banner naming the file, reads it, then every key.
  void readFile(const std::string& fileName) override;
  // Parses the stream, then reads every key.
  void readStream(std::istream& in) override;

  // Entry n (PARDISO's 1-based numbering) of iparm.
  std::int32_t iparmAt(int n) const { return pardiso_iparm[n - 1]; }

  std::string librarysolver;
  std::int32_t verboselevel = 0;
  std::int32_t maxiterations = 100;
  double tolerance = 1e-8;
  std::int32_t pardiso_maxfct = 1;
  std::int32_t pardiso_mnum = 1;
  std::int32_t pardiso_mtype = 11;
  std::int32_t pardiso_msglvl = 0;
  std::int32_t pardiso_iparm[64] = {};

 private:
  void readKeys();
  bool m_readingFile = false;
};

}  // namespace kova
