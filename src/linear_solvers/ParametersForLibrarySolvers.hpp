#pragma once
// Settings of the direct solvers, read from "../input/LibrarySolverParameters"
// (name = value lines). The PARDISO settings are read from a file only when
// its librarysolver is "PARDISO" or "PARDISO_TRANSPOSE"; which solver is
// built follows from the deck's linear-solver word, not from this file.
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

#include "common/ReadData.hpp"

namespace kova {

// An entry of PARDISO's iparm that the parameter files set: its number n
// (1-based), its default and its text in a template.
struct PardisoIparmKey {
  int n;
  std::int32_t value;
  const char* heading;
  const char* description;
};
// The entries with a key, by increasing n; their keys are "pardiso_iparm[n]".
std::span<const PardisoIparmKey> pardisoIparmKeys();
std::string pardisoIparmKey(int n);
// The PARDISO part of a parameter-file template (its heading, the four scalar
// settings and the iparm entries with their values) on standard output, as
// the solver parameter files share it. A file whose default of an entry
// differs gives that entry's description (the default marked "*") in
// descriptions: pairs of n and text.
struct PardisoIparmDescription {
  int n;
  const char* text;
};
void writePardisoTemplate(std::int32_t maxfct, std::int32_t mnum, std::int32_t mtype, std::int32_t msglvl,
                          const std::int32_t* iparm, std::span<const PardisoIparmDescription> descriptions = {});

class ParametersForLibrarySolvers : public ReadData {
 public:
  // Defaults only.
  ParametersForLibrarySolvers();
  // "DEFAULT" writes the template with the defaults and reads nothing;
  // any other name is read as a file (a missing file ends the process).
  explicit ParametersForLibrarySolvers(const std::string& name);
  ~ParametersForLibrarySolvers() override;

  void setDefaults() override;
  void writeTemplate() override;
  void readFile(const std::string& fileName) override;
  // Reads every key whatever the value of librarysolver.
  void readStream(std::istream& in) override;

  // Entry n (1-based) of iparm.
  std::int32_t iparmAt(int n) const { return iparm[n - 1]; }

  std::string librarySolver;
  std::int32_t maxfct = 1;
  std::int32_t mnum = 1;
  std::int32_t mtype = 11;
  std::int32_t msglvl = 0;
  std::int32_t iparm[64] = {};

 private:
  void readPardisoKeys();
  bool m_readingFile = false;
};

}  // namespace kova
