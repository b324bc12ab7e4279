#include "common/StepFailure.hpp"

#include <cmath>
#include <sstream>

namespace kova {

const char* toString(LinearSolveResult::Status status) {
  switch (status) {
    case LinearSolveResult::Status::Converged: return "converged";
    case LinearSolveResult::Status::MaxIterations: return "iteration limit reached";
    case LinearSolveResult::Status::Breakdown: return "breakdown";
    case LinearSolveResult::Status::NotFinite: return "not finite";
    case LinearSolveResult::Status::SetupFailed: return "set-up failed";
    case LinearSolveResult::Status::Failed: return "failed";
  }
  return "unknown";
}

const char* toString(UpdateStatus status) {
  switch (status) {
    case UpdateStatus::Applied: return "applied";
    case UpdateStatus::Chopped: return "chopped";
    case UpdateStatus::NotFinite: return "not finite";
    case UpdateStatus::Inadmissible: return "inadmissible";
  }
  return "unknown";
}

const char* toString(StepFailure::Kind kind) {
  switch (kind) {
    case StepFailure::Kind::NotConverged: return "not converged";
    case StepFailure::Kind::Stationary: return "stationary";
    case StepFailure::Kind::LinearSolve: return "linear solve failed";
    case StepFailure::Kind::NotFinite: return "not finite";
    case StepFailure::Kind::Inadmissible: return "out of range";
    case StepFailure::Kind::WellControl: return "no feasible well control";
  }
  return "unknown";
}

std::string StepFailure::describe() const {
  std::ostringstream out;
  out << "Step failed at Newton iteration " << iteration << ": ";
  if (!equation.empty()) out << equation << ' ';
  out << toString(kind);
  if (kind == Kind::LinearSolve) {
    out << " (" << toString(linear.status) << " after " << linear.iterations << " iterations";
    if (!std::isnan(linear.residualNorm)) out << ", residual " << linear.residualNorm;
    out << ')';
  }
  if (cell >= 0) {
    out << " in cell " << cell;
    if (i > 0 && j > 0 && k > 0) out << " (" << i << ", " << j << ", " << k << ')';
  }
  if (well >= 0) out << " in well " << well;
  if (kind != Kind::LinearSolve) out << ", value " << value;
  return out.str();
}

}  // namespace kova
