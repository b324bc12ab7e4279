#pragma once
// Compound element types of the result file and their in-memory records.
//
// The file types are part of the file format and fixed byte by byte: the
// point (24 bytes: x, y, z), the streamline compound (128 bytes: "Indices" at
// 96, "Point" at 112) and the well-state compound (416 bytes: eight
// variable-length members from offset 288). The in-memory records carry the
// program's own arrays and, behind them, variable-length views (element count
// and pointer) into those arrays; the memory types describe only the views, at
// the offsets this compiler gives them, so the library converts between the
// two layouts and the file never depends on the size of std::vector here.
#include <hdf5.h>

#include <vector>

#include "output/BlockOutputSource.hpp"
#include "wells/WellState.hpp"

namespace kova {

// One traced streamline as written: its cells, its points, a third list that
// is always empty in written records, then the views of the first two.
struct StreamlineFileRecord {
  std::vector<int> cells;
  std::vector<Point> points;
  std::vector<int> unused;
  hvl_t cellView{0, nullptr};
  hvl_t pointView{0, nullptr};

  // A record of a traced streamline (its stop cells are not kept).
  static StreamlineFileRecord fromTrace(const TracedStreamline& line);
  // Each view = {element count, first element}; the pointer only when the
  // list is not empty.
  void setViews();
};

// One well state as written and read.
struct WellStateFileRecord {
  WellState state;
  hvl_t views[8]{};

  WellStateFileRecord() = default;
  explicit WellStateFileRecord(const WellState& s) : state(s) {}
  // The eight views on the eight stored arrays (file member order).
  void setViews();
  // Each stored array := its view's elements; the views keep pointing at the
  // memory the library allocated (released by the reader).
  void viewsToArrays();
};

// File types (built once, kept for the life of the process).
hid_t pointType();
hid_t streamlineType();
hid_t wellStateType();
// Memory types of the records above (built once).
hid_t streamlineMemoryType();
hid_t wellStateMemoryType();

// ---- Dataset operations on the compounds (see Hdf5Dataset.hpp) ----
bool appendStreamlineColumn(std::vector<StreamlineFileRecord>& records, hid_t location, const std::string& name);
bool appendWellStateColumn(std::vector<WellStateFileRecord>& records, hid_t location, const std::string& name);
bool appendWellStateRecords(std::vector<WellStateFileRecord>& records, hid_t location, const std::string& name);
bool appendWellStateRecord(WellStateFileRecord& record, hid_t location, const std::string& name);
// Record index (a column of a 2-D dataset, an element of a 1-D one) written
// in place, extending the record axis as needed (see putRecord).
bool putWellStateColumn(std::vector<WellStateFileRecord>& records, hsize_t index, hid_t location,
                        const std::string& name);
bool putWellStateRecord(WellStateFileRecord& record, hsize_t index, hid_t location, const std::string& name);
bool putStreamlineColumn(std::vector<StreamlineFileRecord>& records, hsize_t index, hid_t location,
                         const std::string& name);
// Column index of a 2-D well-state dataset: one record per row, arrays filled
// and the library's variable-length memory released.
bool readWellStateColumn(hid_t location, const std::string& name, hsize_t index,
                         std::vector<WellStateFileRecord>& out);
// Element index of a 1-D well-state dataset (arrays filled, memory released).
bool readWellStateRecord(hid_t location, const std::string& name, hsize_t index, WellStateFileRecord& out);
// The first n records of a well-state dataset of rank 1 or 2, copied through
// memory records (the variable-length data released after the write).
bool copyFirstWellStateRecords(hid_t source, hid_t target, const std::string& name, hsize_t n, int rank);
// The first n columns of a 2-D streamline dataset.
bool copyFirstStreamlineRecords(hid_t source, hid_t target, const std::string& name, hsize_t n);

}  // namespace kova
