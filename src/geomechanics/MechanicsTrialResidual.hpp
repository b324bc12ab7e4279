#pragma once
// Work vectors of the mechanics block's trial evaluations: the trial
// displacements and the plain-value residual pieces at them, each 3 x node
// count rows (row 3 node + c). Owned by the caller of
// MechanicsEquations::trialResidual and reused, so that a search allocates
// only at its first evaluation.
#include <vector>

#include "geomechanics/MechanicsEquations.hpp"

namespace kova {

struct MechanicsEquations::TrialVectors {
  std::vector<double> displacements;       // u - x du, node-major
  std::vector<double*> nodeDisplacements;  // per node, its three entries of displacements
  std::vector<double> cellResidual;        // element terms and linear constraints
  std::vector<double> bodyForce;
  std::vector<double> traction;            // face loads
  std::vector<double> dirichlet;
  std::vector<double> collapse;
  std::vector<double> contact;             // contact forces (fractured faces)
  std::vector<double> residual;            // the assembled rows
  std::vector<double> loadMagnitudes;      // of the last evaluation
  int plasticFailures = 0;                 // points of the last evaluation whose update failed twice
  double searchLoadSquared = -1.0;         // sum L^2 of the search's first evaluation; < 0 before it

  // Starts a search: the next objective evaluation fixes the normalisation.
  void beginSearch() { searchLoadSquared = -1.0; }
};

}  // namespace kova
