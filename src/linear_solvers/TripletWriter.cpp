/*
 * Writes every entry of a dense block, zeros included, as one triplet, in text or raw binary form.
 */
#include "linear_solvers/TripletWriter.hpp"

#include <cstdint>
#include <ostream>

namespace kova {

void writeBlockTriplets(std::ostream& out, bool binary, const double* block, int rows, int cols, int ld, int r0,
                        int c0) {
  for (int l = 0; l < rows; ++l)
    for (int m = 0; m < cols; ++m) {
      // The 32-bit copies fix the width of the binary indices whatever the size of int; the bytes
      // keep the machine's own order.
      const std::int32_t row = r0 + l;
      const std::int32_t column = c0 + m;
      const double value = block[l + m * ld];
      if (binary) {
        out.write(reinterpret_cast<const char*>(&row), sizeof row);
        out.write(reinterpret_cast<const char*>(&column), sizeof column);
        out.write(reinterpret_cast<const char*>(&value), sizeof value);
      } else {
        out << row << '\t' << column << '\t' << value << '\n';
      }
    }
}

}  // namespace kova
