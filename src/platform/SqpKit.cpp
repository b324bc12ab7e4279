#include "platform/SqpKit.hpp"

#include <nlopt.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

namespace {

// ---- Workspace slots --------------------------------------------------------------------------

constexpr int kMarker = 7310451;
enum IntSlot : int {
  kIwMarker = 0,
  kIwPrint,
  kIwSummary,
  kIwMaximize,
  kIwEvaluationLimit,
  kIwTotalInteger,
  kIwTotalReal,
  kIwEvaluations,
  kIwFailed,
  kIwUsed = 10
};
enum RealSlot : int { kRwInfiniteBound = 0, kRwOptimality, kRwFeasibility, kRwUsed = 10 };
constexpr int kCwUsed = 1;

bool initialized(const int* iw, int leniw) {
  return iw != nullptr && leniw >= kIwUsed && iw[kIwMarker] == kMarker;
}

// ---- Units ------------------------------------------------------------------------------------

struct Unit {
  std::string name;
  int kind = 0;
  std::unique_ptr<std::fstream> stream;
};

std::mutex& unitsMutex() {
  static std::mutex m;
  return m;
}
std::map<int, Unit>& units() {
  static std::map<int, Unit> table;
  return table;
}

// Writes one line to a unit (6: standard output; an unopened unit: nowhere).
void writeLine(int unit, const std::string& text) {
  if (unit <= 0) return;
  if (unit == 6) {
    std::cout << text << "\n";
    return;
  }
  std::lock_guard<std::mutex> lock(unitsMutex());
  const auto it = units().find(unit);
  if (it == units().end() || it->second.kind != 3) return;
  *it->second.stream << text << "\n";
  it->second.stream->flush();
}

void printLine(const int* iw, const std::string& text) { writeLine(iw[kIwPrint], text); }

// ---- Options ----------------------------------------------------------------------------------

enum class OptionKind { Minimize, Maximize, EvaluationLimit, Optimality, Feasibility, InfiniteBound, TotalInteger,
                        TotalReal, Ignored };
enum class ValueKind { None, Integer, Real, Any };

struct OptionName {
  const char* phrase;  // lower case, single blanks
  OptionKind kind;
  ValueKind value;
};

const OptionName kOptions[] = {
    {"minimize", OptionKind::Minimize, ValueKind::None},
    {"maximize", OptionKind::Maximize, ValueKind::None},
    {"major iterations limit", OptionKind::EvaluationLimit, ValueKind::Integer},
    {"major optimality tolerance", OptionKind::Optimality, ValueKind::Real},
    {"major feasibility tolerance", OptionKind::Feasibility, ValueKind::Real},
    {"infinite bound", OptionKind::InfiniteBound, ValueKind::Real},
    {"total integer workspace", OptionKind::TotalInteger, ValueKind::Integer},
    {"total real workspace", OptionKind::TotalReal, ValueKind::Integer},
    {"total character workspace", OptionKind::Ignored, ValueKind::Integer},
    {"central difference interval", OptionKind::Ignored, ValueKind::Real},
    {"difference interval", OptionKind::Ignored, ValueKind::Real},
    {"derivative linesearch", OptionKind::Ignored, ValueKind::None},
    {"nonderivative linesearch", OptionKind::Ignored, ValueKind::None},
    {"linesearch tolerance", OptionKind::Ignored, ValueKind::Real},
    {"derivative option", OptionKind::Ignored, ValueKind::Integer},
    {"hessian frequency", OptionKind::Ignored, ValueKind::Integer},
    {"hessian full memory", OptionKind::Ignored, ValueKind::None},
    {"hessian limited memory", OptionKind::Ignored, ValueKind::None},
    {"minor iterations limit", OptionKind::Ignored, ValueKind::Integer},
    {"minor feasibility tolerance", OptionKind::Ignored, ValueKind::Real},
    {"minor print level", OptionKind::Ignored, ValueKind::Integer},
    {"major print level", OptionKind::Ignored, ValueKind::Integer},
    {"major step limit", OptionKind::Ignored, ValueKind::Real},
    {"function precision", OptionKind::Ignored, ValueKind::Real},
    {"scale option", OptionKind::Ignored, ValueKind::Integer},
    {"scale print", OptionKind::Ignored, ValueKind::None},
    {"solution", OptionKind::Ignored, ValueKind::Any},
    {"system information", OptionKind::Ignored, ValueKind::Any},
    {"verify level", OptionKind::Ignored, ValueKind::Integer},
    {"print file", OptionKind::Ignored, ValueKind::Integer},
    {"summary file", OptionKind::Ignored, ValueKind::Integer},
};

std::vector<std::string> lowerWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    words.push_back(w);
  }
  return words;
}

// A whole-word number; Fortran's "d" exponent is taken as "e".
bool parseReal(std::string word, double& value) {
  for (char& c : word)
    if (c == 'd') c = 'e';
  if (word.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  if (end != word.c_str() + word.size() || std::isnan(v)) return false;
  value = v;
  return true;
}

// Applies one option line; returns the number of errors (0 or 1).
int applyOption(const std::string& line, int* iw, int leniw, double* rw, int lenrw) {
  if (!initialized(iw, leniw) || rw == nullptr || lenrw < kRwUsed) return 1;
  const std::vector<std::string> words = lowerWords(line);
  if (words.empty()) return 0;
  const OptionName* found = nullptr;
  std::size_t used = 0;
  for (const OptionName& o : kOptions) {
    const std::vector<std::string> phrase = lowerWords(o.phrase);
    if (phrase.size() <= words.size() && phrase.size() > used &&
        std::equal(phrase.begin(), phrase.end(), words.begin())) {
      found = &o;
      used = phrase.size();
    }
  }
  if (found == nullptr) {
    printLine(iw, " XXX Unknown option: " + line);
    return 1;
  }
  const std::size_t rest = words.size() - used;
  double value = 0.0;
  switch (found->value) {
    case ValueKind::None:
      if (rest != 0) {
        printLine(iw, " XXX No value expected: " + line);
        return 1;
      }
      break;
    case ValueKind::Integer:
    case ValueKind::Real:
      if (rest != 1 || !parseReal(words[used], value) ||
          (found->value == ValueKind::Integer && (std::floor(value) != value || std::fabs(value) > 2e9))) {
        printLine(iw, " XXX Invalid value: " + line);
        return 1;
      }
      break;
    case ValueKind::Any: break;
  }
  switch (found->kind) {
    case OptionKind::Minimize: iw[kIwMaximize] = 0; break;
    case OptionKind::Maximize: iw[kIwMaximize] = 1; break;
    case OptionKind::EvaluationLimit:
      iw[kIwEvaluationLimit] = static_cast<int>(value);
      printLine(iw, " " + line + "  (the limit of function evaluations)");
      return 0;
    case OptionKind::Optimality:
      if (!(value > 0.0)) {
        printLine(iw, " XXX Invalid value: " + line);
        return 1;
      }
      rw[kRwOptimality] = value;
      break;
    case OptionKind::Feasibility:
      if (!(value >= 0.0)) {
        printLine(iw, " XXX Invalid value: " + line);
        return 1;
      }
      rw[kRwFeasibility] = value;
      break;
    case OptionKind::InfiniteBound:
      if (!(value > 0.0)) {
        printLine(iw, " XXX Invalid value: " + line);
        return 1;
      }
      rw[kRwInfiniteBound] = value;
      break;
    case OptionKind::TotalInteger: iw[kIwTotalInteger] = static_cast<int>(value); break;
    case OptionKind::TotalReal: iw[kIwTotalReal] = static_cast<int>(value); break;
    case OptionKind::Ignored:
      printLine(iw, " " + line + "  (ignored by the SQP layer)");
      return 0;
  }
  printLine(iw, " " + line);
  return 0;
}

std::string numberText(double v) {
  std::ostringstream out;
  out << std::setprecision(8) << std::scientific << v;
  return out.str();
}

// ---- Solve ------------------------------------------------------------------------------------

// One constraint side as an NLopt row: sign * (F[row] - bound).
struct Side {
  int row;
  double sign;
  double bound;
};

struct Solve {
  int n = 0;
  int neF = 0;
  int objRow = 0;  // zero-based
  double objAdd = 0.0;
  bool maximize = false;
  SqpUserFunction usrfun = nullptr;
  const int* iGfun = nullptr;
  const int* jGvar = nullptr;
  int neG = 0;
  std::vector<double> linear;  // dense A, neF x n
  const int* iw = nullptr;
  nlopt::opt* opt = nullptr;

  std::vector<Side> inequalities;
  std::vector<Side> equalities;

  // The last evaluation.
  std::vector<double> x;
  bool have = false;
  bool ok = false;
  bool withG = false;
  std::vector<double> F;
  std::vector<double> J;  // dense, neF x n
  std::vector<double> userF;
  std::vector<double> userG;

  int evaluations = 0;
  int failed = 0;
  bool stopped = false;
  // Successful evaluations: points and their rows, for the final F.
  std::vector<std::vector<double>> points;
  std::vector<std::vector<double>> rows;

  double violation(const std::vector<double>& f) const {
    double worst = 0.0;
    for (const Side& s : inequalities) worst = std::max(worst, s.sign * (f[s.row] - s.bound));
    for (const Side& s : equalities) worst = std::max(worst, std::fabs(f[s.row] - s.bound));
    return worst;
  }

  // Evaluates at p unless p is the last point (with derivatives when needed).
  bool evaluate(const double* p, bool needG) {
    if (have && std::equal(x.begin(), x.end(), p) && (!needG || withG || !ok)) return ok;
    x.assign(p, p + n);
    have = true;
    int status = evaluations == 0 ? 1 : 0;
    const int one = 1, needGFlag = needG ? 1 : 0;
    std::fill(userG.begin(), userG.end(), 0.0);
    usrfun(status, n, x.data(), one, neF, userF.data(), needGFlag, neG, userG.data());
    ++evaluations;
    if (status <= -2) {
      stopped = true;
      opt->force_stop();
    }
    if (status == -1 || status <= -3) {
      ok = false;
      withG = false;
      ++failed;
      std::ostringstream line;
      line << " " << evaluations << "  evaluation failed (outside the domain)";
      writeLine(iw[kIwPrint], line.str());
      return false;
    }
    ok = true;
    withG = needG;
    for (int r = 0; r < neF; ++r) {
      double s = userF[r];
      for (int j = 0; j < n; ++j) s += linear[static_cast<std::size_t>(r) * n + j] * x[j];
      F[r] = s;
    }
    J = linear;
    if (needG)
      for (int k = 0; k < neG; ++k) J[static_cast<std::size_t>(iGfun[k] - 1) * n + (jGvar[k] - 1)] += userG[k];
    points.push_back(x);
    rows.push_back(F);
    std::ostringstream line;
    line << " " << evaluations << "  " << numberText(F[objRow] + objAdd) << "  " << numberText(violation(F));
    writeLine(iw[kIwPrint], line.str());
    return true;
  }
};

double objective(unsigned n, const double* x, double* grad, void* data) {
  Solve& s = *static_cast<Solve*>(data);
  if (!s.evaluate(x, grad != nullptr)) return s.maximize ? -HUGE_VAL : HUGE_VAL;
  if (grad != nullptr)
    for (unsigned j = 0; j < n; ++j) grad[j] = s.J[static_cast<std::size_t>(s.objRow) * n + j];
  return s.F[s.objRow] + s.objAdd;
}

void sides(const std::vector<Side>& list, unsigned m, double* result, unsigned n, const double* x, double* grad,
           Solve& s) {
  const bool ok = s.evaluate(x, grad != nullptr);
  for (unsigned k = 0; k < m; ++k) {
    const Side& side = list[k];
    result[k] = ok ? side.sign * (s.F[side.row] - side.bound) : HUGE_VAL;
    if (grad == nullptr) continue;
    for (unsigned j = 0; j < n; ++j)
      grad[k * n + j] = ok ? side.sign * s.J[static_cast<std::size_t>(side.row) * n + j] : 0.0;
  }
}

void inequalityRows(unsigned m, double* result, unsigned n, const double* x, double* grad, void* data) {
  Solve& s = *static_cast<Solve*>(data);
  sides(s.inequalities, m, result, n, x, grad, s);
}

void equalityRows(unsigned m, double* result, unsigned n, const double* x, double* grad, void* data) {
  Solve& s = *static_cast<Solve*>(data);
  sides(s.equalities, m, result, n, x, grad, s);
}

void workspaceNeeds(int neF, int n, int& mincw, int& miniw, int& minrw) {
  mincw = kCwUsed;
  miniw = kIwUsed + 2 * (n + neF);
  const long long real = kRwUsed + static_cast<long long>(neF) * n + 4LL * (n + neF);
  minrw = static_cast<int>(std::min<long long>(real, 2000000000LL));
}

}  // namespace

const char* sqpInformText(int inform) {
  switch (inform) {
    case 1: return "optimality conditions satisfied (the objective or the variables changed less than the tolerance)";
    case 32: return "the evaluation limit was reached";
    case 41: return "the current point cannot be improved";
    case 42: return "the SLSQP solver failed";
    case 61: return "the user function could not be evaluated at any point";
    case 71: return "terminated by the user function";
    case 82: return "not enough character workspace";
    case 83: return "not enough integer workspace";
    case 84: return "not enough real workspace";
    case 88: return "out of memory";
    case 91: return "invalid input";
    default: return "";
  }
}

void sqpOpenFile(const int& unit, const char* name, const int& kind, int& inform) {
  inform = 1;
  if (unit <= 0 || unit == 6 || name == nullptr || (kind != 1 && kind != 3)) return;
  std::lock_guard<std::mutex> lock(unitsMutex());
  Unit u;
  u.name = name;
  u.kind = kind;
  u.stream = std::make_unique<std::fstream>(
      u.name, kind == 1 ? std::ios::in : (std::ios::out | std::ios::trunc));
  if (!u.stream->is_open()) return;
  units()[unit] = std::move(u);
  inform = 0;
}

void sqpCloseFile(const int& unit) {
  std::lock_guard<std::mutex> lock(unitsMutex());
  units().erase(unit);
}

void sqpInitialize(const int& iPrint, const int& iSumm, char* cw, const int& lencw, int* iw, const int& leniw,
                   double* rw, const int& lenrw) {
  if (iw == nullptr || rw == nullptr || leniw < kIwUsed || lenrw < kRwUsed) return;
  std::fill(iw, iw + kIwUsed, 0);
  std::fill(rw, rw + kRwUsed, 0.0);
  iw[kIwMarker] = kMarker;
  iw[kIwPrint] = iPrint;
  iw[kIwSummary] = iSumm;
  iw[kIwEvaluationLimit] = 1000;
  iw[kIwTotalInteger] = leniw;
  iw[kIwTotalReal] = lenrw;
  rw[kRwInfiniteBound] = 1e20;
  rw[kRwOptimality] = 1e-6;
  rw[kRwFeasibility] = 1e-6;
  if (cw != nullptr && lencw > 0) std::fill(cw, cw + 8 * static_cast<std::size_t>(lencw), ' ');
  writeLine(iPrint, " SQP layer over NLopt SLSQP: defaults set");
}

void sqpSetOption(const char* line, int& errors, char* /*cw*/, const int& /*lencw*/, int* iw, const int& leniw,
                  double* rw, const int& lenrw) {
  errors += applyOption(line == nullptr ? std::string() : std::string(line), iw, leniw, rw, lenrw);
}

void sqpSetInteger(const char* name, const int& value, int& errors, char* cw, const int& lencw, int* iw,
                   const int& leniw, double* rw, const int& lenrw) {
  const std::string line = std::string(name == nullptr ? "" : name) + " " + std::to_string(value);
  sqpSetOption(line.c_str(), errors, cw, lencw, iw, leniw, rw, lenrw);
}

void sqpSetReal(const char* name, const double& value, int& errors, char* cw, const int& lencw, int* iw,
                const int& leniw, double* rw, const int& lenrw) {
  std::ostringstream line;
  line << (name == nullptr ? "" : name) << " " << std::setprecision(17) << value;
  sqpSetOption(line.str().c_str(), errors, cw, lencw, iw, leniw, rw, lenrw);
}

void sqpReadSpecs(const int& iSpecs, int& inform, char* cw, const int& lencw, int* iw, const int& leniw, double* rw,
                  const int& lenrw) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(unitsMutex());
    const auto it = units().find(iSpecs);
    if (iSpecs <= 0 || it == units().end() || it->second.kind != 1 || !initialized(iw, leniw)) {
      inform = 131;
      return;
    }
    std::string line;
    while (std::getline(*it->second.stream, line)) lines.push_back(line);
  }
  bool begun = false;
  int errors = 0;
  int options = 0;
  for (const std::string& line : lines) {
    const std::vector<std::string> words = lowerWords(line);
    if (words.empty() || words[0][0] == '*') continue;
    if (!begun) {
      if (words[0] == "begin") {
        begun = true;
      } else if (words[0] == "endrun") {
        inform = 134;
        return;
      }
      continue;
    }
    if (words[0] == "end" || words[0] == "endrun") {
      if (words[0] == "endrun" && options == 0 && errors == 0) {
        inform = 134;
        return;
      }
      inform = errors == 0 ? 101 : 134 + errors;
      return;
    }
    ++options;
    // A trailing "*" comment is not part of the option.
    const std::string option = line.substr(0, line.find('*'));
    errors += applyOption(option, iw, leniw, rw, lenrw);
  }
  inform = begun ? 133 : 132;
}

void sqpEstimateWorkspace(int& inform, const int& neF, const int& n, const int& neA, const int& neG, int& mincw,
                          int& miniw, int& minrw, char* /*cw*/, const int& /*lencw*/, int* /*iw*/,
                          const int& /*leniw*/, double* /*rw*/, const int& /*lenrw*/) {
  if (neF < 1 || n < 1 || neA < 0 || neG < 0) {
    inform = 91;
    return;
  }
  workspaceNeeds(neF, n, mincw, miniw, minrw);
  inform = 104;
}

void sqpEstimateJacobian(int& inform, const int& neF, const int& n, int* /*iAfun*/, int* /*jAvar*/,
                         const int& /*lenA*/, int& neA, double* /*A*/, int* iGfun, int* jGvar, const int& lenG,
                         int& neG, int& mincw, int& miniw, int& minrw, char* /*cw*/, const int& /*lencw*/,
                         int* /*iw*/, const int& /*leniw*/, double* /*rw*/, const int& /*lenrw*/) {
  const long long dense = static_cast<long long>(neF) * n;
  if (neF < 1 || n < 1 || dense > lenG || iGfun == nullptr || jGvar == nullptr) {
    inform = 91;
    return;
  }
  neA = 0;
  neG = static_cast<int>(dense);
  for (int r = 0; r < neF; ++r)
    for (int j = 0; j < n; ++j) {
      iGfun[r * n + j] = r + 1;
      jGvar[r * n + j] = j + 1;
    }
  workspaceNeeds(neF, n, mincw, miniw, minrw);
  inform = 102;
}

void sqpSolve(const int& start, const int& neF, const int& n, const double& objAdd, const int& objRow,
              const char* problemName, SqpUserFunction usrfun, const int* iAfun, const int* jAvar, const int& lenA,
              const int& neA, const double* A, const int* iGfun, const int* jGvar, const int& lenG, const int& neG,
              const double* xlow, const double* xupp, const double* Flow, const double* Fupp, double* x, int* xstate,
              double* xmul, double* F, int* Fstate, double* Fmul, int& inform, int& mincw, int& miniw, int& minrw,
              int& nInf, double& sInf, char* /*cw*/, const int& lencw, int* iw, const int& leniw, double* rw,
              const int& lenrw) {
  nInf = 0;
  sInf = 0.0;
  inform = 91;
  if (!initialized(iw, leniw) || rw == nullptr || lenrw < kRwUsed || usrfun == nullptr || start != 0 || n < 1 ||
      neF < 1 || objRow < 1 || objRow > neF || neA < 0 || neG < 0 || neA > std::max(lenA, 0) ||
      neG > std::max(lenG, 0))
    return;
  iw[kIwEvaluations] = 0;
  iw[kIwFailed] = 0;
  workspaceNeeds(neF, n, mincw, miniw, minrw);
  if (lencw < mincw) {
    inform = 82;
    return;
  }
  if (leniw < miniw) {
    inform = 83;
    return;
  }
  if (lenrw < minrw) {
    inform = 84;
    return;
  }
  const auto inRange = [&](const int* rowsOf, const int* cols, int count) {
    for (int k = 0; k < count; ++k)
      if (rowsOf[k] < 1 || rowsOf[k] > neF || cols[k] < 1 || cols[k] > n) return false;
    return true;
  };
  if ((neA > 0 && (iAfun == nullptr || jAvar == nullptr || A == nullptr || !inRange(iAfun, jAvar, neA))) ||
      (neG > 0 && (iGfun == nullptr || jGvar == nullptr || !inRange(iGfun, jGvar, neG))))
    return;
  const double infinite = rw[kRwInfiniteBound];
  const double tolerance = rw[kRwFeasibility];
  for (int j = 0; j < n; ++j)
    if (!(xlow[j] <= xupp[j])) return;
  for (int r = 0; r < neF; ++r)
    if (r != objRow - 1 && Flow[r] > Fupp[r] && Flow[r] > -infinite && Fupp[r] < infinite) return;

  try {
    Solve s;
    s.n = n;
    s.neF = neF;
    s.objRow = objRow - 1;
    s.objAdd = objAdd;
    s.maximize = iw[kIwMaximize] != 0;
    s.usrfun = usrfun;
    s.iGfun = iGfun;
    s.jGvar = jGvar;
    s.neG = neG;
    s.iw = iw;
    s.linear.assign(static_cast<std::size_t>(neF) * n, 0.0);
    for (int k = 0; k < neA; ++k) s.linear[static_cast<std::size_t>(iAfun[k] - 1) * n + (jAvar[k] - 1)] += A[k];
    s.F.assign(static_cast<std::size_t>(neF), 0.0);
    s.userF.assign(static_cast<std::size_t>(neF), 0.0);
    s.userG.assign(static_cast<std::size_t>(std::max(neG, 1)), 0.0);

    nlopt::opt opt(nlopt::LD_SLSQP, static_cast<unsigned>(n));
    s.opt = &opt;
    std::vector<double> lb(xlow, xlow + n), ub(xupp, xupp + n);
    for (int j = 0; j < n; ++j) {
      if (lb[j] <= -infinite) lb[j] = -HUGE_VAL;
      if (ub[j] >= infinite) ub[j] = HUGE_VAL;
    }
    opt.set_lower_bounds(lb);
    opt.set_upper_bounds(ub);
    if (s.maximize)
      opt.set_max_objective(objective, &s);
    else
      opt.set_min_objective(objective, &s);
    for (int r = 0; r < neF; ++r) {
      if (r == objRow - 1) continue;
      const bool lower = Flow[r] > -infinite, upper = Fupp[r] < infinite;
      if (lower && upper && Flow[r] == Fupp[r]) {
        s.equalities.push_back({r, 1.0, Fupp[r]});
        continue;
      }
      if (upper) s.inequalities.push_back({r, 1.0, Fupp[r]});
      if (lower) s.inequalities.push_back({r, -1.0, Flow[r]});
    }
    if (!s.inequalities.empty())
      opt.add_inequality_mconstraint(inequalityRows, &s, std::vector<double>(s.inequalities.size(), tolerance));
    if (!s.equalities.empty())
      opt.add_equality_mconstraint(equalityRows, &s, std::vector<double>(s.equalities.size(), tolerance));
    opt.set_ftol_rel(rw[kRwOptimality]);
    opt.set_xtol_rel(rw[kRwOptimality]);
    if (iw[kIwEvaluationLimit] > 0) opt.set_maxeval(iw[kIwEvaluationLimit]);

    const int print = iw[kIwPrint];
    writeLine(print, "");
    writeLine(print, " SQP layer over NLopt SLSQP, problem " + std::string(problemName == nullptr ? "" : problemName));
    writeLine(print, " variables " + std::to_string(n) + ", function rows " + std::to_string(neF) +
                         ", inequality sides " + std::to_string(s.inequalities.size()) + ", equalities " +
                         std::to_string(s.equalities.size()));
    writeLine(print, std::string(" ") + (s.maximize ? "Maximize" : "Minimize") + ", evaluation limit " +
                         std::to_string(iw[kIwEvaluationLimit]) + ", optimality tolerance " +
                         numberText(rw[kRwOptimality]) + ", feasibility tolerance " + numberText(tolerance));
    writeLine(print, " evaluation  objective  violation");

    // SLSQP starts from a point within the bounds.
    std::vector<double> point(x, x + n);
    for (int j = 0; j < n; ++j) point[j] = std::clamp(point[j], xlow[j], xupp[j]);
    double value = 0.0;
    int code = 0;
    try {
      const nlopt::result result = opt.optimize(point, value);
      code = result == nlopt::MAXEVAL_REACHED || result == nlopt::MAXTIME_REACHED ? 32 : 1;
    } catch (const nlopt::roundoff_limited&) {
      code = 41;
    } catch (const nlopt::forced_stop&) {
      code = 71;
    } catch (const std::bad_alloc&) {
      code = 88;
    } catch (const std::invalid_argument&) {
      code = 91;
    } catch (const std::runtime_error&) {
      code = 42;
    }
    if (s.stopped) code = 71;
    if (s.evaluations > 0 && s.points.empty()) code = 61;
    inform = code;

    // The rows of the returned point: its last successful evaluation.
    std::copy(point.begin(), point.end(), x);
    for (std::size_t k = s.points.size(); k-- > 0;) {
      if (s.points[k] == point) {
        std::copy(s.rows[k].begin(), s.rows[k].end(), F);
        break;
      }
    }
    for (int r = 0; r < neF; ++r) {
      if (r == objRow - 1) continue;
      double v = 0.0;
      if (Fupp[r] < infinite) v = std::max(v, F[r] - Fupp[r]);
      if (Flow[r] > -infinite) v = std::max(v, Flow[r] - F[r]);
      if (v > tolerance) {
        ++nInf;
        sInf += v;
      }
    }
    if (xstate != nullptr) std::fill(xstate, xstate + n, 0);
    if (xmul != nullptr) std::fill(xmul, xmul + n, 0.0);
    if (Fstate != nullptr) std::fill(Fstate, Fstate + neF, 0);
    if (Fmul != nullptr) std::fill(Fmul, Fmul + neF, 0.0);
    iw[kIwEvaluations] = s.evaluations;
    iw[kIwFailed] = s.failed;

    const std::string closing = " SQP layer: inform " + std::to_string(code) + " (" + sqpInformText(code) + ")";
    const std::string counts = " function evaluations " + std::to_string(s.evaluations) + ", failed " +
                               std::to_string(s.failed) + ", objective " + numberText(F[objRow - 1] + objAdd);
    for (const int unit : {print, iw[kIwSummary]}) {
      writeLine(unit, closing);
      writeLine(unit, counts);
    }
  } catch (const std::bad_alloc&) {
    inform = 88;
  } catch (const std::invalid_argument&) {
    inform = 91;
  }
}

int sqpEvaluations(const int* iw, const int& leniw) { return initialized(iw, leniw) ? iw[kIwEvaluations] : 0; }
int sqpFailedEvaluations(const int* iw, const int& leniw) { return initialized(iw, leniw) ? iw[kIwFailed] : 0; }

}  // namespace platform
