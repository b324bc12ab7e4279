#include "geomechanics/ImplicitFunctionDerivatives.hpp"

#include <algorithm>
#include <cstdint>

#include "common/Logger.hpp"
#include "geomechanics/ConstitutiveModel.hpp"

namespace kova {

using tanglo::ADScalar;
using tanglo::ADVector;
using tanglo::DerivativeEntry;

namespace {

std::size_t idx(int i) { return static_cast<std::size_t>(i); }

}  // namespace

int implicitFunctionDerivatives(const ADVector& parameters, std::span<const int> parameterIndex, ADVector& unknowns,
                                std::span<const int> unknownIndex, ImplicitResidual residual, void* context,
                                std::vector<double>* workspace) {
  const std::size_t nx = parameterIndex.size();
  const std::size_t ny = unknownIndex.size();

  // The global variables the parameters depend on, ascending.
  std::vector<std::uint64_t> variables;
  for (const int i : parameterIndex) {
    const tanglo::DerivativeVector& g = parameters[idx(i)].gradient();
    for (const DerivativeEntry* e = g.p_bob; e != g.p_eos; ++e)
      for (std::uint64_t s = 0; s < 4; ++s)
        if (e->slots.p_data[s] != 0.0) variables.push_back(4 * e->block + s);
  }
  std::sort(variables.begin(), variables.end());
  variables.erase(std::unique(variables.begin(), variables.end()), variables.end());
  if (variables.empty()) return -1;
  const std::size_t nG = variables.size();

  // Fresh copies: parameters are variables 0 .. nx-1, unknowns nx .. nx+ny-1.
  ADVector x, y, f;
  x.assign(nx, ADScalar(0.0));
  y.assign(ny, ADScalar(0.0));
  f.assign(ny, ADScalar(0.0));
  for (std::size_t i = 0; i < nx; ++i) x[i] = ADScalar(parameters[idx(parameterIndex[i])].value(), i);
  for (std::size_t i = 0; i < ny; ++i) y[i] = ADScalar(unknowns[idx(unknownIndex[i])].value(), nx + i);
  residual(context, x, y, f);

  // Dense blocks P (nx x nG), B (ny x nx), A (ny x ny) and its inverse, Y
  // (ny x nx), Z (ny x nG), with the identity and the solver's scratch.
  std::vector<double> local;
  std::vector<double>& w = workspace != nullptr ? *workspace : local;
  const std::size_t sizeP = nx * nG, sizeB = ny * nx, sizeA = ny * ny, sizeZ = ny * nG;
  w.assign(sizeP + sizeB + 3 * sizeA + sizeB + sizeZ + ny, 0.0);
  double* P = w.data();
  double* B = P + sizeP;
  double* A = B + sizeB;
  double* inverse = A + sizeA;
  double* identity = inverse + sizeA;
  double* Y = identity + sizeA;
  double* Z = Y + sizeB;
  for (std::size_t i = 0; i < nx; ++i) {
    const tanglo::DerivativeVector& g = parameters[idx(parameterIndex[i])].gradient();
    for (const DerivativeEntry* e = g.p_bob; e != g.p_eos; ++e)
      for (std::uint64_t s = 0; s < 4; ++s) {
        if (e->slots.p_data[s] == 0.0) continue;
        const auto at = std::lower_bound(variables.begin(), variables.end(), 4 * e->block + s);
        P[i * nG + static_cast<std::size_t>(at - variables.begin())] = e->slots.p_data[s];
      }
  }
  for (std::size_t i = 0; i < ny; ++i) {
    for (std::size_t j = 0; j < nx; ++j) B[i * nx + j] = f[i].derivative(j);
    for (std::size_t j = 0; j < ny; ++j) A[i * ny + j] = f[i].derivative(nx + j);
    identity[i * ny + i] = 1.0;
  }
  std::vector<int> pivots(ny);
  // The inverse comes column by column (right-hand side j = column j).
  if (luDecomposition(A, inverse, identity, static_cast<int>(ny), static_cast<int>(ny), pivots.data()) != 0) {
    Logger::instance().channel(3) << "---- in implicit geomech function!" << "\n";
    return -1;
  }
  for (std::size_t i = 0; i < ny; ++i)
    for (std::size_t j = 0; j < nx; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < ny; ++k) s += inverse[k * ny + i] * B[k * nx + j];
      Y[i * nx + j] = -s;
    }
  for (std::size_t i = 0; i < ny; ++i)
    for (std::size_t k = 0; k < nG; ++k) {
      double s = 0.0;
      for (std::size_t j = 0; j < nx; ++j) s += Y[i * nx + j] * P[j * nG + k];
      Z[i * nG + k] = s;
    }

  // Row i of Z becomes the gradient of unknown i, in blocks of four.
  std::size_t blocks = 0;
  for (std::size_t k = 0; k < nG; ++k)
    if (k == 0 || variables[k] / 4 != variables[k - 1] / 4) ++blocks;
  for (std::size_t i = 0; i < ny; ++i) {
    tanglo::DerivativeVector& out = unknowns[idx(unknownIndex[i])].gradient();
    out.resize_discard(blocks);
    DerivativeEntry* e = out.p_bob - 1;
    for (std::size_t k = 0; k < nG; ++k) {
      if (k == 0 || variables[k] / 4 != variables[k - 1] / 4) {
        ++e;
        e->block = variables[k] / 4;
        e->slots.p_data[0] = e->slots.p_data[1] = e->slots.p_data[2] = e->slots.p_data[3] = 0.0;
      }
      e->slots.p_data[variables[k] % 4] = Z[i * nG + k];
    }
  }
  return 0;
}

namespace {

// What the plasticity residual reads besides x and y.
struct PlasticityContext {
  ConstitutiveModel* model;
  const GMCell* cell;
  const double* compliance;    // 81
  const double* plasticStart;  // 9
  ADVector porePressure, temperature, stress, multiplier, flow;
  ADScalar yield;
};

// The ten equations of the return mapping's local iteration with the strain
// as a variable: F_i = eps_p0_i - x_i + dlambda m_i + sum_j S_ij sigma_j
// (i < 9), F_9 = the yield value.
void localPlasticityResidual(void* context, const ADVector& x, const ADVector& y, ADVector& f) {
  PlasticityContext& c = *static_cast<PlasticityContext*>(context);
  for (std::size_t k = 0; k < 9; ++k) c.stress[k] = y[k];
  c.multiplier[0] = y[9];
  c.model->evaluateScalar(*c.cell, c.porePressure, c.temperature, c.stress, c.multiplier, c.yield);
  f[9] = c.yield;
  c.model->evaluate(*c.cell, c.porePressure, c.temperature, c.stress, c.multiplier, c.flow);
  for (std::size_t i = 0; i < 9; ++i) {
    ADScalar& r = f[i];
    r = c.multiplier[0] * c.flow[i];
    r += c.plasticStart[i];
    r -= x[i];
    for (std::size_t j = 0; j < 9; ++j)
      if (c.compliance[9 * i + j] != 0.0) r += c.compliance[9 * i + j] * c.stress[j];
  }
}

}  // namespace

int ConstitutiveModel::tangentByImplicitFunction(ADVector& unknowns, const ADVector& strain, const double* compliance,
                                                 const double* plasticStrainStart, double pressure,
                                                 double temperature, const GMCell& cell) {
  PlasticityContext context{this, &cell, compliance, plasticStrainStart, {}, {}, {}, {}, {}, ADScalar()};
  for (ADVector* v : {&context.porePressure, &context.temperature, &context.stress, &context.flow})
    v->assign(9, ADScalar(0.0));
  context.multiplier.assign(1, ADScalar(0.0));
  for (std::size_t k = 0; k < 9; k += 4) {
    context.porePressure[k] = pressure;
    context.temperature[k] = temperature;
  }
  // The hardening enters the yield value as a constant of the step.
  const ADScalar hardening = m_hardening[0];
  m_hardening[0] = hardening.value();
  static constexpr int kParameters[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  static constexpr int kUnknowns[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const int result = implicitFunctionDerivatives(strain, kParameters, unknowns, kUnknowns, localPlasticityResidual,
                                                 &context);
  m_hardening[0] = hardening;
  return result;
}

}  // namespace kova
