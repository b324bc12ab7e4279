#pragma once
// Value types of the failures the physics recovers from. A linear solve that
// does not converge, an update that leaves the admissible range or produces a
// non-finite value, or a Newton step that fails is returned as data to the
// caller (the time stepper cuts the step and tries again); the process ends
// only where an input or set-up error leaves nothing to retry.
#include <cstdint>
#include <optional>
#include <string>

namespace kova {

// Outcome of one linear solve.
struct LinearSolveResult {
  enum class Status : std::int8_t {
    Converged,       // residual below the tolerance
    MaxIterations,   // iteration limit reached first
    Breakdown,       // the Krylov method or a factorization broke down (zero pivot, lost orthogonality)
    NotFinite,       // the solution or the residual holds NaN or infinity
    SetupFailed,     // the preconditioner or factorization could not be built
    Failed,          // the solver reported failure without saying why
  };
  Status status = Status::Converged;
  std::int32_t iterations = 0;
  double residualNorm = 0.0;  // final relative residual norm; NaN when the solver does not report it

  bool ok() const { return status == Status::Converged; }
};

// Outcome of applying a Newton increment to a block's unknowns.
enum class UpdateStatus : std::int8_t {
  Applied,     // increment applied as computed
  Chopped,     // applied after chopping or damping (still a valid state)
  NotFinite,   // the increment held NaN or infinity: nothing applied
  Inadmissible,  // the state left the admissible range and could not be brought back
};

// Why a time step failed, naming the equation and the cell, so the log says
// where the step broke and the stepper can cut it.
struct StepFailure {
  enum class Kind : std::int8_t {
    NotConverged,     // Newton iteration limit reached
    Stationary,       // the residual stopped decreasing (stationary-iteration limit)
    LinearSolve,      // the linear solver failed (see linear)
    NotFinite,        // a residual or unknown became NaN or infinite
    Inadmissible,     // an unknown left its admissible range
    WellControl,      // no feasible well control
  };
  Kind kind = Kind::NotConverged;
  std::string equation;        // name of the equation or unknown ("water", "pressure", a well name)
  std::int64_t cell = -1;      // active cell index, -1 when not tied to a cell
  std::int32_t well = -1;      // well index (facilities' order), -1 when not tied to a well
  std::int32_t i = -1, j = -1, k = -1;  // grid indices of the cell, 1-based as in the deck; -1 when unknown
  double value = 0.0;          // the offending value (residual, increment or unknown)
  std::int32_t iteration = 0;  // Newton iteration at which it happened
  LinearSolveResult linear{};  // the linear outcome for Kind::LinearSolve

  // One line for the log, for example
  // "Step failed at Newton iteration 3: residual of water not finite in cell 17 (2, 3, 1), value nan".
  std::string describe() const;
};

// Outcome of one time step's Newton solve: converged or not, the Newton
// iterations it made (spent on a failed attempt), and why it failed.
struct StepReport {
  bool converged = false;
  std::int32_t iterations = 0;
  std::optional<StepFailure> failure;  // set exactly when not converged
};

const char* toString(LinearSolveResult::Status status);
const char* toString(UpdateStatus status);
const char* toString(StepFailure::Kind kind);

}  // namespace kova
