/*
 * Fills the solver settings in three layers: fixed defaults, then the text parsed by the ReadData
 * base, then a pass that fetches each known key into its field. Defaults must come first, because
 * they also clear the whole iparm array. The same settings can be printed as a commented template,
 * which reads nothing.
 */
#include "adjoint_solvers/SchurSolverParameters.hpp"

#include <iostream>
#include <string>

#include "common/Logger.hpp"
#include "linear_solvers/ParametersForLibrarySolvers.hpp"

namespace kova {

namespace {
// Two characters plus 70 dashes give 72 columns, the width of the hash line below.
const std::string kRule = "# " + std::string(70, '-') + "\n";
const std::string kHashes = std::string(72, '#') + "\n";
// The one iparm default that differs from the simulator's parameter file:
// METIS reorders in parallel.
constexpr int kParallelReordering = 28;
constexpr PardisoIparmDescription kDescriptions[] = {
    {kParallelReordering, "# 0  Sequential reordering\n# 1* Parallel reordering\n"}};
}  // namespace

SchurSolverParameters::SchurSolverParameters() { SchurSolverParameters::setDefaults(); }

SchurSolverParameters::SchurSolverParameters(const std::string& name) {
  SchurSolverParameters::setDefaults();
  // The match is exact and case-sensitive, so a file with this very name cannot be loaded here.
  if (name == "DEFAULT") {
    SchurSolverParameters::writeTemplate();
    return;
  }
  SchurSolverParameters::readFile(name);
}

SchurSolverParameters::~SchurSolverParameters() = default;

void SchurSolverParameters::setDefaults() {
  librarysolver = "PARDISO";
  verboselevel = 0;
  maxiterations = 100;
  tolerance = 1e-8;
  pardiso_maxfct = 1;
  pardiso_mnum = 1;
  pardiso_mtype = 11;
  pardiso_msglvl = 0;
  for (std::int32_t& v : pardiso_iparm) v = 0;
  // Keys count from 1 and the array from 0: entry 28 is stored at index 27.
  for (const PardisoIparmKey& k : pardisoIparmKeys()) pardiso_iparm[k.n - 1] = k.value;
  // Must follow the table loop, which could otherwise overwrite this entry.
  pardiso_iparm[kParallelReordering - 1] = 1;
}

void SchurSolverParameters::readKeys() {
  getString("librarysolver", librarysolver);
  getInt("verboselevel", verboselevel);
  getInt("maxiterations", maxiterations);
  getDouble("tolerance", tolerance);
  getInt("pardiso_maxfct", pardiso_maxfct);
  getInt("pardiso_mnum", pardiso_mnum);
  getInt("pardiso_mtype", pardiso_mtype);
  getInt("pardiso_msglvl", pardiso_msglvl);
  // Runs over the same table as the defaults, so an iparm entry absent from it keeps its
  // setDefaults value whatever the file says.
  for (const PardisoIparmKey& k : pardisoIparmKeys()) getInt(pardisoIparmKey(k.n), pardiso_iparm[k.n - 1]);
}

void SchurSolverParameters::readFile(const std::string& fileName) {
  LogChannel& log = Logger::instance().channel(3);
  log << "####################################\n";
  log << "reading data from " << fileName << "\n";
  log << "####################################\n";
  m_readingFile = true;  // ReadData::readFile parses through the virtual readStream
  ReadData::readFile(fileName);
  m_readingFile = false;
  readKeys();
}

void SchurSolverParameters::readStream(std::istream& in) {
  ReadData::readStream(in);
  // During readFile the keys wait until the base has finished, so they are fetched once per load;
  // a direct call fetches them here.
  if (!m_readingFile) readKeys();
}

void SchurSolverParameters::writeTemplate() {
  std::ostream& out = std::cout;
  out << kHashes << kHashes << "# Library Sparse Linear Solvers Parameters                             #\n"
      << kHashes << kHashes << "\n\n\n\n";
  out << "# librarysolver may be\n"
      << kRule << "# 1. PARDISO\n# 2. UMFPACK\n# 3. CHOLMOD\n# 4. ILUPACK\n#\n"
      << "# DEFAULT                                                      (PARDISO)\n"
      << kRule;
  printValue("librarysolver", librarysolver);
  printValue("verboselevel", verboselevel);
  printValue("maxiterations", maxiterations);
  printValue("tolerance", tolerance);
  writePardisoTemplate(pardiso_maxfct, pardiso_mnum, pardiso_mtype, pardiso_msglvl, pardiso_iparm, kDescriptions);
  out << "\n\n";
}

}  // namespace kova
