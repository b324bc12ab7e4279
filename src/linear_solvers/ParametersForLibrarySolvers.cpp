/*
 * Keeps one table of PARDISO iparm entries and lets it drive the defaults, the printed template
 * and the reading of a parameter file, so the three agree on entry numbers and key names. A
 * settings object first fills itself with defaults, then either prints the template or overwrites
 * single fields with the keys found in a file. Reading a file passes through the base class, which
 * calls back into the stream reader here; a flag tells that reader whether to pick the keys itself
 * or leave the choice to the file reader.
 */
#include "linear_solvers/ParametersForLibrarySolvers.hpp"

#include <iostream>
#include <string>

#include "common/Logger.hpp"

namespace kova {

namespace {

using IparmKey = PardisoIparmKey;

// Each row holds the 1-based entry number, the default, the heading and the description. The texts
// are printed verbatim: a heading has no line end because the writer adds one, while a description
// must bring its own and start every line with "#". The "*" in a description marks the default, so
// it has to change together with the value. A new row gets its key, default and template text from
// the loops below, but Pardiso4 hands on only the entries in its own list of numbers.
constexpr IparmKey kIparmKeys[] = {
    {1, 1, "# IPARM(1) Use default options.",
     "# 0  Set all entries to their default values except IPARM(3)\n# 1* Use the values given here\n"},
    {2, 2, "# IPARM(2) Use METIS reordering.",
     "# 0  Do not use METIS.\n# 2* Use METIS nested dissection reordering\n"},
    {3, 1, "# IPARM(3) Number of processors.", "# p  Number of threads of the solver (1* by default)\n"},
    {4, 0, "# IPARM(4) Do preconditioned CGS iterations. Default is 0.",
     "# 0* No iterations\n# 10*L+K  Stop at residual 10^-L, K = 1: LU, 2: Cholesky preconditioner\n"},
    {5, 0, "# IPARM(5) Use user permutation", "# 0* Do not use a user permutation\n# 1  Use the user permutation\n"},
    {8, 0, "# IPARM(8) Max. numbers of iterative refinement steps.",
     "# 0* The solver's own choice\n# k  At most k steps\n"},
    {10, 13, "# IPARM(10) eps pivot (perturbation 10^-k)", "# 13* Perturb small pivots to 10^-13\n"},
    {11, 1, "# IPARM(11) Use (non-) symmetric scaling vectors.", "# 0  Do not scale\n# 1* Scale\n"},
    {12, 0, "# IPARM(12) solve a system A^T x = b using the factorization of A",
     "# 0* Solve Ax = b\n# 1  Solve A^T x = b\n"},
    {13, 0, "# IPARM(13) Improved accuracy using (non-)symmetric matchings",
     "# 0* Do not use matchings\n# 1  Use matchings\n"},
    {18, 0, "# IPARM(18) Number of nonzeros in LU.", "# 0* Do not report\n# -1 Report the count in IPARM(18)\n"},
    {19, 0, "# IPARM(19) Mflops for LU factorization.", "# 0* Do not report\n# -1 Report the count in IPARM(19)\n"},
    {21, 1, "# IPARM(21) Pivoting for symmetric indefinite matrices. Default is 1.",
     "# 0  1x1 diagonal pivoting\n# 1* 1x1 and 2x2 Bunch-Kaufman pivoting\n"},
    {28, 0, "# IPARM(28) Parallel Reordering for METIS.", "# 0* Sequential reordering\n# 1  Parallel reordering\n"},
    {29, 0, "# IPARM(29) Solve in 32bit mode Real*4 or float instead of double.",
     "# 0* Double precision\n# 1  Single precision\n"},
    {32, 0, "# IPARM(32) Use the multirecursive iterative solver in pardiso.",
     "# 0*   Use the sparse direct solver in pardiso (standard choice)\n"
     "# 1    Use the multi-recursive iterative solver in pardiso\n"},
};

std::string iparmKey(int n) { return pardisoIparmKey(n); }

// "# ", 70 dashes and the line end give a rule of 72 visible characters, as wide as the rows of
// hashes.
const std::string kRule = "# " + std::string(70, '-') + "\n";
const std::string kHashes = std::string(72, '#') + "\n";

}  // namespace

std::span<const PardisoIparmKey> pardisoIparmKeys() { return kIparmKeys; }

// The one place where the key is spelled, used for printing as well as reading: entry 10 becomes
// "pardiso_iparm[10]".
std::string pardisoIparmKey(int n) { return "pardiso_iparm[" + std::to_string(n) + "]"; }

// Prints the values it is handed, not the defaults of the table. iparm must reach at least to the
// largest entry number in the table, that is 32 elements.
void writePardisoTemplate(std::int32_t maxfct, std::int32_t mnum, std::int32_t mtype, std::int32_t msglvl,
                          const std::int32_t* iparm, std::span<const PardisoIparmDescription> descriptions) {
  std::ostream& out = std::cout;
  out << kHashes << "# PARDISO Parameters                                                   #\n" << kHashes << "\n\n\n";
  out << "# MAXFCT           (Do not change it unless you know what you are doing)\n" << kRule
      << "# Maximal number of factors with the same pattern kept in memory.\n" << kRule;
  ReadData::printValue("pardiso_maxfct", maxfct);
  out << "# MNUM             (Do not change it unless you know what you are doing)\n" << kRule
      << "# Which factorization (1 .. MAXFCT) a phase works on.\n" << kRule;
  ReadData::printValue("pardiso_mnum", mnum);
  out << "# MTYPE\n" << kRule
      << "#  1. real and structurally symmetric\n#  2. real and symmetric positive definite\n"
         "# -2. real and symmetric indefinite\n#  3. complex and structurally symmetric\n"
         "#  4. complex and Hermitian positive definite\n# -4. complex and Hermitian indefinite\n"
         "#  6. complex and symmetric\n# 11. real and nonsymmetric\n# 13. complex and nonsymmetric\n"
      << kRule;
  ReadData::printValue("pardiso_mtype", mtype);
  out << "# MSGLVL\n" << kRule << "# 0  No statistics are printed\n# 1  The solver prints statistics\n" << kRule;
  ReadData::printValue("pardiso_msglvl", msglvl);
  out << "# IPARM\n" << kRule << "# Integer settings of the solver, entry n as pardiso_iparm[n].\n\n";
  for (const IparmKey& k : kIparmKeys) {
    const char* description = k.description;
    // The loop does not stop at a match, so the last of several texts for one entry wins; a text
    // for an entry outside the table is ignored.
    for (const PardisoIparmDescription& d : descriptions)
      if (d.n == k.n) description = d.text;
    out << k.heading << "\n" << kRule << description << kRule;
    // Entry numbers count from 1 and the array from 0, so IPARM(10) is read from iparm[9].
    ReadData::printValue(iparmKey(k.n), iparm[k.n - 1]);
  }
}

ParametersForLibrarySolvers::ParametersForLibrarySolvers() { ParametersForLibrarySolvers::setDefaults(); }

// The calls name this class explicitly because virtual dispatch cannot reach a derived override
// during construction. Defaults come first, since reading a file replaces only the PARDISO fields
// whose keys it finds.
ParametersForLibrarySolvers::ParametersForLibrarySolvers(const std::string& name) {
  ParametersForLibrarySolvers::setDefaults();
  if (name == "DEFAULT") {
    ParametersForLibrarySolvers::writeTemplate();
    return;
  }
  ParametersForLibrarySolvers::readFile(name);
}

ParametersForLibrarySolvers::~ParametersForLibrarySolvers() {
  LogChannel& log = Logger::instance().channel(3);
  log << "entered ParametersForLibrarySolvers::~ParametersForLibrarySolvers()\n";
  log << "ParametersForLibrarySolvers object destroyed.\n\n";
}

void ParametersForLibrarySolvers::setDefaults() {
  librarySolver = "PARDISO";
  maxfct = 1;
  mnum = 1;
  mtype = 11;
  msglvl = 0;
  // Clearing comes before the table values, so entries without a row end at 0: iparm[9] becomes 13
  // from the row of entry 10, while iparm[5] stays 0.
  for (std::int32_t& v : iparm) v = 0;
  for (const IparmKey& k : kIparmKeys) iparm[k.n - 1] = k.value;
}

// Works on the keys already parsed into the base class, so it must run after ReadData has read its
// input. It starts from the current field values and does not reset them, so a second read builds
// on the first.
void ParametersForLibrarySolvers::readPardisoKeys() {
  // An absent key keeps its default.
  auto read = [this](const std::string& key, std::int32_t& field) {
    if (find_(key) != nullptr) getValue(key, field);
  };
  read("pardiso_maxfct", maxfct);
  read("pardiso_mnum", mnum);
  read("pardiso_mtype", mtype);
  read("pardiso_msglvl", msglvl);
  for (const IparmKey& k : kIparmKeys) read(iparmKey(k.n), iparm[k.n - 1]);
}

void ParametersForLibrarySolvers::readFile(const std::string& fileName) {
  LogChannel& log = Logger::instance().channel(2);
  log << "####################################\n";
  log << "reading data from " << fileName << "\n";
  log << "####################################\n";
  // With the flag up, the nested readStream returns right after parsing. Without it, the PARDISO
  // keys would be taken before librarysolver had been looked at, even for a file that selects
  // another solver.
  m_readingFile = true;  // ReadData::readFile parses through the virtual readStream
  ReadData::readFile(fileName);
  // Lowered again so that a later direct call of readStream reads all its keys.
  m_readingFile = false;
  getValue("librarysolver", librarySolver);
  // The comparison is exact, including case. With any other name the PARDISO fields keep what they
  // held before the call.
  if (librarySolver == "PARDISO" || librarySolver == "PARDISO_TRANSPOSE") readPardisoKeys();
}

void ParametersForLibrarySolvers::readStream(std::istream& in) {
  ReadData::readStream(in);
  if (m_readingFile) return;  // readFile picks the keys itself
  getValue("librarysolver", librarySolver);
  readPardisoKeys();
}

void ParametersForLibrarySolvers::writeTemplate() {
  std::ostream& out = std::cout;
  out << kHashes << kHashes << "# Library Sparse Linear Solvers Parameters                             #\n"
      << kHashes << kHashes << "\n\n\n\n";
  out << "# librarysolver may be\n" << kRule << "# 1. PARDISO\n#\n"
      << "# DEFAULT                                                      (PARDISO)\n"
      << kRule;
  printValue("librarysolver", librarySolver);
  // No replacement descriptions are passed, because the defaults of this class are the table's own
  // values and its "*" marks already fit.
  writePardisoTemplate(maxfct, mnum, mtype, msglvl, iparm);
  out << "\n\n";
}

}  // namespace kova
