#pragma once
// Debug text of AD values: every number in scientific notation with the point
// always shown and 8 digits after it, right-aligned in 16 columns; after each
// number the stream is left in fixed notation without the forced point.
//   gradient: "[ " then, for blocks 0 .. last, four numbers each followed by a
//             blank (zeros for missing blocks), then "]"
//   value:    "[ " value " ]   " gradient
//   vector:   one such line per element with a non-empty gradient, each row
//             running over variables 0 .. the largest last variable.

#include <iosfwd>

namespace brolk {
template <typename T>
class obj_vector_unbounded;
}

namespace tanglo {

class ADScalar;
class DerivativeVector;

void print(std::ostream& os, const DerivativeVector& gradient);
void print(std::ostream& os, const ADScalar& x);
void print(std::ostream& os, const brolk::obj_vector_unbounded<ADScalar>& v);

std::ostream& operator<<(std::ostream& os, const ADScalar& x);

}  // namespace tanglo
