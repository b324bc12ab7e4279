#pragma once
// Dense window over the derivatives of one cell's property values: the values
// a cell kernel reads differentiate by at most 16 consecutive variables (four
// derivative blocks from firstBlock), so a kernel can work on fixed arrays of
// 16 doubles and write each result's gradient once, block by block, instead of
// merging sparse gradients per operation. A value that differentiates by a
// variable outside the window (a control seed, a neighbour's variable) leaves
// the window unusable and the caller takes the AD form.
//
// A kernel may also run on the first B blocks only (SlotsOf<B>, load<B>,
// store<B>) when blocks() <= B: the same operations on fewer slots, so the
// values and derivatives are those of the full window, bit for bit.
//
//   DenseCellWindow w;
//   w.include(rho); w.include(s);           // every input of the kernel
//   if (!w.usable()) ... AD form ...
//   DenseCellWindow::Slots dr, ds;
//   w.load(rho, dr); w.load(s, ds);         // derivatives into the window
//   w.store(out, rho.value() * s.value(), dOut);  // blocks present in the inputs
#include <array>
#include <cstddef>
#include <cstdint>

#include "tanglo/ADScalar.hpp"

namespace tanglo {

class DenseCellWindow {
 public:
  static constexpr int kBlocks = 4;
  static constexpr int kWidth = 4 * kBlocks;
  using Slots = std::array<double, kWidth>;
  template <int B>
  using SlotsOf = std::array<double, static_cast<std::size_t>(4 * B)>;

  // Adds the blocks of x's gradient to the window.
  void include(const ADScalar& x) {
    const DerivativeVector& g = x.gradient();
    for (const DerivativeEntry* e = g.p_bob; e != g.p_eos; ++e) {
      if (m_blocks == 0) m_first = e->block;
      if (e->block < m_first) {
        // A block below the window's start shifts the window down.
        const std::uint64_t shift = m_first - e->block;
        if (shift >= kBlocks || (m_blocks << shift) >= (1u << kBlocks)) {
          m_overflow = true;
          return;
        }
        m_blocks <<= shift;
        m_first = e->block;
      }
      const std::uint64_t k = e->block - m_first;
      if (k >= kBlocks) {
        m_overflow = true;
        return;
      }
      m_blocks |= 1u << k;
    }
  }
  bool usable() const { return !m_overflow; }
  // Blocks from the first one to the last one an input holds (0 when every
  // input is a constant).
  int blocks() const { return m_blocks == 0 ? 0 : 32 - __builtin_clz(m_blocks); }

  // The derivatives of x by the window's variables (x's blocks must have
  // been included).
  void load(const ADScalar& x, Slots& d) const { load<kBlocks>(x, d); }
  template <int B>
  void load(const ADScalar& x, SlotsOf<B>& d) const {
    d.fill(0.0);
    const DerivativeVector& g = x.gradient();
    for (const DerivativeEntry* e = g.p_bob; e != g.p_eos; ++e) {
      double* b = d.data() + 4 * (e->block - m_first);
      for (int s = 0; s < 4; ++s) b[s] = e->slots.p_data[s];
    }
  }

  // x = value with the derivatives d, one entry per block of the window that
  // an input held (the blocks an AD merge of the inputs would hold).
  void store(ADScalar& x, double value, const Slots& d) const { store<kBlocks>(x, value, d); }
  template <int B>
  void store(ADScalar& x, double value, const SlotsOf<B>& d) const {
    x.setValue(value);
    DerivativeVector& g = x.gradient();
    // Blocks held, by bit pattern (the window has four bits).
    constexpr unsigned char kHeld[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    g.resize_discard(kHeld[m_blocks & 15u]);
    DerivativeEntry* e = g.p_bob;
    for (int k = 0; k < B; ++k) {
      if (((m_blocks >> k) & 1u) == 0) continue;
      e->block = m_first + static_cast<std::uint64_t>(k);
      for (int s = 0; s < 4; ++s) e->slots.p_data[s] = d[static_cast<std::size_t>(4 * k + s)];
      ++e;
    }
  }

 private:
  std::uint64_t m_first = 0;
  unsigned m_blocks = 0;  // bit k: block m_first + k is held by an input
  bool m_overflow = false;
};

}  // namespace tanglo
