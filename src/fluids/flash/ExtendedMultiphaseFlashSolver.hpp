#pragma once
// Multiphase Newton flash for a composition with more components than the
// equation of state knows: the first ncf (equilibrium) components are
// distributed over all phases by fugacity equality, the other nc - ncf
// (extra species, e.g. of the reactions) live only in the oil phase.
// K-values and fugacity rows have the stride ncf; x keeps the stride nc.
#include <vector>

#include "fluids/flash/MultiphaseFlashSolver.hpp"

namespace kova {

struct ExtendedFlashSettings {
  // Zero-saturation threshold of the reactions: a control value at or below
  // it selects the Newton method on the equilibrium components alone.
  double zeroSaturationThreshold = 0.0;
  // The run's nonlinear formulation is the molar one.
  bool molarFormulation = false;
};

class ExtendedMultiphaseFlashSolver : public MultiphaseFlashSolver {
 public:
  ExtendedMultiphaseFlashSolver(int nc, int np, int ncf, FlashPhaseLayout layout, ExtendedFlashSettings settings);

  // Substitution on the equilibrium components, then the equilibrium-only
  // Newton (control <= threshold, on z with its equilibrium part
  // renormalised) or the extended Newton. 0 on success; -1 when the
  // substitution failed under the molar formulation with control below the
  // threshold; -2 on any other failure.
  int flashDriver(int np, double p, double T, double control, std::vector<double> z, const int* order, double* K,
                  double* x, double* nu, int& ssIterations, int& newtonIterations, bool startFromK,
                  double ssTolerance, double newtonTolerance, bool computeK, int maxIterations);
  // Substitution, then the extended Newton. 0 or -2.
  int flash(int np, double p, double T, const double* z, const int* order, double* K, double* x, double* nu,
            int& ssIterations, int& newtonIterations, bool startFromK, double ssTolerance, double newtonTolerance,
            bool computeK, int maxIterations) override;
  // Newton on the equilibrium components: 0, -1 (phases coincide), -2, 1.
  int newton(int np, double p, double T, const double* z, const int* order, double tolerance, int maxIterations,
             double* x, double* nu, int& iterations) override;
  // Newton on the equilibrium components of every phase, the extra species
  // of the oil and the phase fractions; always one step at least. 0, -1
  // (the phases collapsed onto each other), -2 (fugacities failed), 1.
  int extendedNewton(int np, double p, double T, const double* z, const int* order, double tolerance,
                     int maxIterations, double* x, double* nu, int& iterations);

  int numFlashComponents() const { return m_ncf; }

 private:
  void computeKValues(int np, const int* order, const double* x, double* K) const;

  ExtendedFlashSettings m_settings;
  tanglo::ADVector m_xf;  // equilibrium rows, xf[i + ncf*j]
};

}  // namespace kova
