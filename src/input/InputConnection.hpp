#pragma once
// One record of the grid's connection list: the two cells a face joins, the
// further stencil cells of its flux scheme and the coefficient lists. The
// input data model builds the records; the reservoir model works on the same
// records.
//
// Layout by kind (n = ncells). The first n entries of `cells` are the stencil
// cells; the first two are the cells the connection joins. Kinds 1-5 follow
// them with the group counts and then the group entries (group 1 first), each
// entry a position 0 .. n-1 in the stencil. `coefficients` holds, for kind 0,
// one coefficient per stencil cell; for kinds 1-5 the header coefficients and
// then one coefficient per group entry. `geomCoefficients` has the same length,
// or none once a reservoir block that never reads them released them.
//
//   kind                    group counts  header coefficients
//   0 two-point / linear    0             0
//   1 NTPFA-C               4             8
//   2 NTPFA-B               2             4
//   3 NTPFA-A               2             5
//   4 NMPFA-B               2             2
//   5 NMPFA-A               2             1
#include <cstdint>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

enum ConnectionKind : std::int32_t {
  TwoPointConnection = 0,
  NTPFA_C = 1,
  NTPFA_B = 2,
  NTPFA_A = 3,
  NMPFA_B = 4,
  NMPFA_A = 5,
};

struct InputConnection {
  std::int32_t kind = TwoPointConnection;  // ConnectionKind
  std::int32_t ncells = 0;                 // stencil cells; at least 2 in a valid record
  std::vector<std::int32_t> cells;
  std::vector<tanglo::ADScalar> coefficients;
  std::vector<tanglo::ADScalar> geomCoefficients;
  // 0 x, 1 y, 2 z for Cartesian connections; -1 for any other (not a
  // Cartesian direction, so MULTXYZ never mistakes a list record for one).
  std::int32_t direction = -1;
  double area = 0.0;  // face area [m2]
  tanglo::ADScalar multiplier;  // transmissibility multiplier, 1.0 (constant) by default

  // kind 0, no cells, empty lists, area 0, multiplier 1.0 without derivatives.
  InputConnection();
  // The copies size the target by the source's kind and group counts (a kind
  // outside 0-5 becomes 0), then copy the lists entry by entry (values and
  // derivatives), direction, area and the multiplier.
  InputConnection(const InputConnection& other);
  InputConnection& operator=(const InputConnection& other);
  InputConnection(InputConnection&& other) noexcept = default;
  InputConnection& operator=(InputConnection&& other) noexcept = default;
  ~InputConnection();

  // Number of group counts (4 for kind 1, 2 for kinds 2-5, 0 otherwise).
  static int groupCountNumber(int kind);
  // Number of header coefficients (8, 4, 5, 2, 1 for kinds 1-5, 0 otherwise).
  static int headerCount(int kind);
  // Header coefficient from which a dropped entry of group g (0-based) is
  // subtracted; -1 when the kind drops entries without adjustment.
  static int droppedEntryHeader(int kind, int group);

  // Count of group g (0-based) as stored after the stencil cells; 0 when the
  // cell list is too short to hold it.
  int groupCount(int group) const;
  // Sum of the group counts.
  int groupEntryTotal() const;
  // Lengths the layout asks for, from kind, ncells and the stored counts.
  int expectedCellListSize() const;
  int expectedCoefficientListSize() const;

  // Makes a two-point record joining cells a and b with coefficients
  // (ca, cb) (constants), zero geometric coefficients, area 0, multiplier 1.
  static InputConnection twoPoint(std::int32_t a, std::int32_t b, double ca, double cb);

  // Sizes the record for a kind: ncells and the kind are set, the cell list
  // gets cellListSize entries and both coefficient lists coefficientListSize
  // entries; new entries are 0 (constants).
  void resizeLists(int newKind, int newNcells, int cellListSize, int coefficientListSize);
};

}  // namespace kova
