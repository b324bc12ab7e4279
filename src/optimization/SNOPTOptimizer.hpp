#pragma once
// The SQP driver's description of one problem to the SQP kit (the entry
// points of platform/SqpKit.hpp): the problem's arrays, which belong to the
// driver, and the kit's workspaces and file units, which the object owns.
// The print file is unit 12 (replaced), the summary unit 6 (the standard
// output), a specs file unit 15.
//
// The driver (OptimizationRun::optimizeWithSnopt) gives the kit the run's
// problem as function rows: row 0 the objective (free), rows 1..m the
// constraints with their bounds, a dense derivative structure, and the
// user function snoptUserFunction, which evaluates the settings' active
// NLPsolver. Without a specs file the built-in options of setSnoptOptions
// apply.
#include <string>
#include <vector>

#include "platform/SqpKit.hpp"

namespace kova {

class SNOPTOptimizer {
 public:
  SNOPTOptimizer(const std::string& printFileName, const std::string& specsFileName);
  ~SNOPTOptimizer();
  SNOPTOptimizer(const SNOPTOptimizer&) = delete;
  SNOPTOptimizer& operator=(const SNOPTOptimizer&) = delete;

  // Reads a specs file on unit 15 and logs the kit's status.
  void readSpecsFile(const std::string& name);
  void setOptionString(const std::string& line);
  void setOptionInteger(const std::string& name, int value);
  void setOptionReal(const std::string& name, double value);

  // The first problem argument not set ends the process (status 1).
  void checkArguments();
  // The kit's workspace needs; 1 when neA or neG was negative and has been
  // set to n * neF first, else 0.
  int estimateWorkspace(int& needCw, int& needIw, int& needRw);
  void allocateWorkspace(int cwLength, int iwLength, int rwLength);
  // Grows or shrinks the workspaces keeping the common prefix of each.
  void reallocateWorkspace(int cwLength, int iwLength, int rwLength);
  // Grows the workspaces to the kit's estimate when they are short.
  void prepareWorkspace();
  // Lets the kit set the derivative structure (iAfun, jAvar, A, iGfun, jGvar).
  void computeJac();
  void toOneBasedIndices();
  void toZeroBasedIndices();
  // Runs the kit from a cold start; x (n) and F (neF) of its result.
  void solve(std::vector<double>& xOut, std::vector<double>& FOut);

  // The kit's counters of the last solve.
  int evaluations() const;
  int failedEvaluations() const;

  // ---- The problem description ----
  std::string problemName;
  int inform = 0;
  bool initialized = false;
  bool oneBasedIndices = false;
  int mincw = 0, miniw = 0, minrw = 0;
  int lencw = 0, leniw = 0, lenrw = 0;
  int iSpecs = 0, iSumm = 6, iPrint = 12;
  std::string specsFileName, printFileName;
  bool specsFound = false;
  int n = 0, neF = 0;
  int ObjRow = 0;
  double ObjAdd = 0.0;
  int lenA = -1, neA = 0;
  int* iAfun = nullptr;
  int* jAvar = nullptr;
  double* A = nullptr;
  int lenG = -1, neG = 0;
  int* iGfun = nullptr;
  int* jGvar = nullptr;
  double* x = nullptr;
  double* xlow = nullptr;
  double* xupp = nullptr;
  double* xmul = nullptr;
  int* xstate = nullptr;
  double* F = nullptr;
  double* Flow = nullptr;
  double* Fupp = nullptr;
  double* Fmul = nullptr;
  int* Fstate = nullptr;
  char* xnames = nullptr;
  char* Fnames = nullptr;
  int nxnames = 0, nFnames = 0;
  platform::SqpUserFunction usrfun = nullptr;

 private:
  [[noreturn]] static void reportMissingArgument(const char* name);
  // Sets the two workspace-length options after a change of lengths.
  void setWorkspaceOptions();

  std::vector<char> m_cw;
  std::vector<int> m_iw;
  std::vector<double> m_rw;
};

// The built-in option set (no specs file).
void setSnoptOptions(SNOPTOptimizer& optimizer);

// The kit's user function over the settings' active NLPsolver: F[0] the
// objective (one forward simulation), F[1..] the constraints, G the dense
// gradient rows. Status -1 for a failed simulation, -2 past the simulation
// limit (the evaluation still runs).
void snoptUserFunction(int& status, const int& n, const double* x, const int& needF, const int& neF, double* F,
                       const int& needG, const int& neG, double* G);

}  // namespace kova
