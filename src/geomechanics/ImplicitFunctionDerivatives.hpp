#pragma once
// Derivatives of the solution of a local nonlinear problem by the implicit-
// function theorem. With F(x, y) = 0 at converged unknowns y for parameters
// x that carry gradients with respect to global variables g,
//   dy/dg = -(dF/dy)^-1 (dF/dx) (dx/dg).
// dF/dx and dF/dy come from one more evaluation of F with fresh copies of x
// and y as independent variables 0 .. nx - 1 and nx .. nx + ny - 1 (only
// during the step; the derivatives of F with respect to other variables are
// not read, so the kernel must not mix in values that carry the global
// variables). dx/dg is read off the parameters' gradients.
#include <span>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

// The local residual F(x, y) (ny values) of a problem; context is the
// caller's, handed through unchanged.
using ImplicitResidual = void (*)(void* context, const tanglo::ADVector& x, const tanglo::ADVector& y,
                                  tanglo::ADVector& residual);

// Replaces the gradient of every unknown named by unknownIndex with its
// derivative with respect to the global variables of G, the variables that
// occur with a non-zero derivative in the gradient of a parameter named by
// parameterIndex: one entry per variable of G (zeros included), values
// unchanged. Returns 0; -1 when G is empty, and -1 after the message
// "---- in implicit geomech function!" (level 3) when dF/dy is singular; on
// failure the unknowns keep their values and gradients. workspace: dense
// blocks, grown on use (null: a local one).
int implicitFunctionDerivatives(const tanglo::ADVector& parameters, std::span<const int> parameterIndex,
                                tanglo::ADVector& unknowns, std::span<const int> unknownIndex,
                                ImplicitResidual residual, void* context, std::vector<double>* workspace = nullptr);

}  // namespace kova
