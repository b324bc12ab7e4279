#pragma once
// A synthetic heterogeneous 3-D reservoir Jacobian for the linear-solver
// benchmarks: three unknowns per cell (pressure and two saturations), a
// seven-point graph (neighbours ascending), log-normal permeability (σ = 2.3
// in ln k: ±3σ spans six orders), 10:1 horizontal to vertical, upwind
// mobilities from random pressures and saturations.
//
//   bench::SyntheticReservoir r(100000);
//   r.assemble([&](int c) { return diagonalBlockOf(c); },     // P × P, column-major
//              [&](int e) { return blockOfGraphEntry(e); });  // entry e of the graph
//   r.advance(round);                                         // Newton's next state
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <random>
#include <vector>

namespace bench {

struct SyntheticReservoir {
  static constexpr int P = 3;
  int nx = 0, ny = 0, nz = 0, n = 0;
  std::vector<int> starts, entries;
  std::vector<double> perm, pressure, sw, sg, swStep, pStep;
  std::mt19937 random{12345};

  // A box close to the asked size, 10 or 20 layers.
  explicit SyntheticReservoir(int requested) {
    nz = requested >= 500000 ? 20 : 10;
    const int area = requested / nz;
    nx = static_cast<int>(std::sqrt(static_cast<double>(area)));
    ny = area / nx;
    n = nx * ny * nz;
    starts.assign(1, 0);
    starts.reserve(static_cast<std::size_t>(n) + 1);
    entries.reserve(static_cast<std::size_t>(n) * 6);
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          const int c = i + nx * (j + ny * k);
          if (k > 0) entries.push_back(c - nx * ny);
          if (j > 0) entries.push_back(c - nx);
          if (i > 0) entries.push_back(c - 1);
          if (i + 1 < nx) entries.push_back(c + 1);
          if (j + 1 < ny) entries.push_back(c + nx);
          if (k + 1 < nz) entries.push_back(c + nx * ny);
          starts.push_back(static_cast<int>(entries.size()));
        }
    std::normal_distribution<double> normal(0.0, 2.3);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const std::size_t cells = static_cast<std::size_t>(n);
    perm.resize(cells), pressure.resize(cells), sw.resize(cells), sg.resize(cells), swStep.resize(cells),
        pStep.resize(cells);
    for (std::size_t c = 0; c < cells; ++c) {
      perm[c] = std::exp(normal(random));
      pressure[c] = 200.0 + 10.0 * uniform(random) + 0.1 * (static_cast<int>(c) / (nx * ny));
      sw[c] = 0.2 + 0.5 * uniform(random);
      sg[c] = 0.1 * uniform(random);
      // Newton's updates of one step: each a fraction of the last.
      swStep[c] = 0.04 * (uniform(random) - 0.5);
      pStep[c] = 2.0 * (uniform(random) - 0.5);
    }
  }

  // Newton iteration round (from 1) moves the state by 0.3^(round-1) of the step.
  void advance(int round) {
    const double fraction = std::pow(0.3, round - 1);
    for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c) {
      sw[c] += fraction * swStep[c];
      pressure[c] += fraction * pStep[c];
    }
  }

  // The Jacobian at the current state, written into the blocks the two
  // functions give: diagonal(c) for cell c, offDiagonal(e) for graph entry e.
  template <class Diagonal, class OffDiagonal>
  void assemble(Diagonal&& diagonal, OffDiagonal&& offDiagonal) const {
    // Phase mobilities (water, oil, gas) and their saturation derivatives.
    auto mobility = [&](int c, double* lambda, double* dSw, double* dSg) {
      const double w = sw[static_cast<std::size_t>(c)], s = sg[static_cast<std::size_t>(c)], o = 1.0 - w - s;
      lambda[0] = w * w / 0.5;
      lambda[1] = o * o / 2.0;
      lambda[2] = s * s / 0.02;
      dSw[0] = 2.0 * w / 0.5, dSw[1] = -2.0 * o / 2.0, dSw[2] = 0.0;
      dSg[0] = 0.0, dSg[1] = -2.0 * o / 2.0, dSg[2] = 2.0 * s / 0.02;
    };
    const double poreVolume = 0.2, dt = 1.0, compressibility[3] = {1e-5, 1e-4, 1e-2};
    for (int c = 0; c < n; ++c) {
      double* D = diagonal(c);
      const double acc = poreVolume / dt;
      const double w = sw[static_cast<std::size_t>(c)], s = sg[static_cast<std::size_t>(c)], o = 1.0 - w - s;
      // Accumulation: d(φ S_α ρ_α)/d(p, Sw, Sg), column-major.
      D[0 + 0 * P] = acc * compressibility[0] * w;
      D[1 + 0 * P] = acc * compressibility[1] * o;
      D[2 + 0 * P] = acc * compressibility[2] * s;
      D[0 + 1 * P] = acc, D[1 + 1 * P] = -acc, D[2 + 1 * P] = 0.0;
      D[0 + 2 * P] = 0.0, D[1 + 2 * P] = -acc, D[2 + 2 * P] = acc;
    }
    for (int c = 0; c < n; ++c)
      for (int e = starts[static_cast<std::size_t>(c)]; e < starts[static_cast<std::size_t>(c) + 1]; ++e) {
        const int m = entries[static_cast<std::size_t>(e)];
        const bool vertical = std::abs(m - c) >= nx * ny;
        const double kc = perm[static_cast<std::size_t>(c)], km = perm[static_cast<std::size_t>(m)];
        const double T = (vertical ? 0.1 : 1.0) * 2.0 * kc * km / (kc + km);
        const double dp = pressure[static_cast<std::size_t>(m)] - pressure[static_cast<std::size_t>(c)];
        const int up = dp > 0.0 ? m : c;
        double lambda[3], dSw[3], dSg[3];
        mobility(up, lambda, dSw, dSg);
        double* A = offDiagonal(e);
        double* D = diagonal(c);
        for (int k = 0; k < P * P; ++k) A[k] = 0.0;
        // Residual of cell c: accumulation − Σ T λ_α (p_m − p_c).
        for (int a = 0; a < P; ++a) {
          A[a + 0 * P] = -T * lambda[a];
          D[a + 0 * P] += T * lambda[a];
          double* upBlock = up == m ? A : D;
          upBlock[a + 1 * P] += -T * dSw[a] * dp;
          upBlock[a + 2 * P] += -T * dSg[a] * dp;
        }
      }
  }
};

}  // namespace bench
