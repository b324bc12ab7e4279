/*
 * Builds each output as one string in memory and hands it to a single checked write, so the
 * formatting code needs no error handling of its own. Construction clears out earlier results and
 * creates the folder, and both kinds of output then share the code for file names, time and mesh
 * points. Model and equations are held by reference and read at each call, so a file shows their
 * state at that moment. Size lines are computed before the lists they announce, and the two must
 * agree for a reader to parse the file.
 */
#include "geomechanics/GeomechanicsVtkWriter.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <array>
#include <filesystem>
#include <system_error>

#include "common/Fatal.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "geomechanics/StandardElements.hpp"

namespace kova {

namespace {

namespace fs = std::filesystem;

// printf-style append (the layout's conversions, locale-independent for
// these formats).
template <class... Args>
void put(std::string& out, const char* format, Args... args) {
  // snprintf returns the length it would have needed, so a longer result is cut to the 127
  // characters that fit, and a negative return appends nothing.
  char buffer[128];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n > 0) out.append(buffer, static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n) : sizeof buffer - 1);
}

[[noreturn]] void writeFailed(const std::string& path, int error) {
  fatal("Could not write the geomechanics VTK file '" + path + "': " + std::strerror(error), 1);
}

// Creates or replaces the file with the text; every step checked.
void writeWhole(const std::string& path, const std::string& text) {
  // Cleared so that an old error is not reported if fopen fails without setting errno; EIO then
  // stands in.
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) writeFailed(path, errno != 0 ? errno : EIO);
  // errno is saved right after each call because the next one may overwrite it. The file is closed
  // before any failure is reported, and the flush is checked because buffered data may fail to
  // reach the disk only then.
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), file);
  const int writeError = errno;
  const bool flushed = std::fflush(file) == 0;
  const int flushError = errno;
  const bool closed = std::fclose(file) == 0;
  if (written != text.size()) writeFailed(path, writeError != 0 ? writeError : EIO);
  if (!flushed || !closed) writeFailed(path, flushError != 0 ? flushError : EIO);
}

}  // namespace

std::string GeomechanicsVtkWriter::stepFileName(std::string_view stem, int step) {
  std::string name(stem);
  char digits[32];
  // Step 12 gives ".000000012.vtk". The buffer also holds the longest int, since nine is a minimum
  // width.
  std::snprintf(digits, sizeof digits, ".%09d.vtk", step);
  return name + digits;
}

bool GeomechanicsVtkWriter::isOwnFileName(std::string_view name) {
  for (const std::string_view stem : {std::string_view("disp."), std::string_view("FracStatus.")}) {
    // The length test leaves room for at least one character between stem and extension, so
    // "disp..vtk" is refused and the substr calls below stay in range.
    if (name.size() <= stem.size() + 4 || name.substr(0, stem.size()) != stem) continue;
    if (name.substr(name.size() - 4) != ".vtk") continue;
    const std::string_view step = name.substr(stem.size(), name.size() - stem.size() - 4);
    bool digits = !step.empty();
    // The number of digits is not checked: "disp.7.vtk" counts as the writer's own, "disp.old.vtk"
    // does not.
    for (const char c : step) digits = digits && c >= '0' && c <= '9';
    if (digits) return true;
  }
  return false;
}

// The prefix is joined as it stands: "run/" gives "run/vtk_output/", while "run_" gives
// "run_vtk_output/".
GeomechanicsVtkWriter::GeomechanicsVtkWriter(const GeomechanicalData& model, const MechanicsEquations& block,
                                             std::string_view prefix)
    : m_model(model), m_block(block), m_folder(std::string(prefix) + "vtk_output/") {
  // With an error code the filesystem calls report failures without throwing. A folder that cannot
  // be created goes unnoticed here and ends the run at the first write.
  std::error_code error;
  // Only this writer's earlier files go; anything else in the folder stays.
  if (fs::is_directory(m_folder, error)) {
    // increment is used because ++ would throw. It also resets the code on success, so a file that
    // could not be removed does not stop the loop.
    for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
      // is_regular_file follows links, hence the separate symlink test.
      if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
      if (isOwnFileName(it->path().filename().string())) fs::remove(it->path(), error);
    }
  }
  fs::create_directories(m_folder, error);
}

namespace {

// Lines common to both files: the time field and the mesh points.
void putTimeAndPoints(std::string& text, const GeomechanicalData& model, double time) {
  // The format puts a version line and a title line before this one; the caller must have added
  // both.
  text += "ASCII \n \nDATASET UNSTRUCTURED_GRID \nFIELD FieldData 1 \nTIME 1 1 double \n";
  put(text, "%e\n", time);
  put(text, "POINTS %d \t float \n", model.nodeCount);
  for (const std::array<double, 3>& x : model.nodeCoordinates) put(text, "%e\t %e\t %e\n", x[0], x[1], x[2]);
  text += "\n";
}

}  // namespace

std::string GeomechanicsVtkWriter::writeCurrentStep(int step, double time) const {
  const std::string path = m_folder + stepFileName("disp", step);
  const int points = m_model.nodeCount;
  const int cells = m_model.cellCount;
  std::string text;
  // An estimate that avoids regrowth: a coordinate line takes up to 44 characters with signs and
  // two-digit exponents, and three displacement lines up to 42, so about 86 per point.
  text.reserve(static_cast<std::size_t>(points) * 90 + static_cast<std::size_t>(cells) * 40 + 256);
  text += "# vtk DataFile Version 2.0 \n";
  put(text, "3D Geomechanics - Current time \t %e\n", time);
  putTimeAndPoints(text, m_model, time);
  // The second number of the CELLS line counts every integer in the list, including each cell's
  // leading node count: two cells of four nodes give 2 + 4 + 4 = 10.
  long long entries = cells;
  for (const GMCell& cell : m_model.cells) entries += cell.nodeCount;
  put(text, "CELLS %d \t %lld \n", cells, entries);
  for (const GMCell& cell : m_model.cells) {
    put(text, "%d\t", cell.nodeCount);
    // These are the zero-based input nodes, not a collapsed list, so coincident nodes keep their
    // own points and displacements.
    for (int k = 0; k < cell.nodeCount; ++k) put(text, "%d\t", cell.nodes[static_cast<std::size_t>(k)]);
    text += "\n";
  }
  text += "\n";
  put(text, "CELL_TYPES %d \n", cells);
  for (const GMCell& cell : m_model.cells) put(text, "%d\n", m_model.elements->kind(cell.elementKind).vtkType);
  put(text, "POINT_DATA %d \n", points);
  for (int c = 0; c < 3; ++c) {
    put(text, "SCALARS\tval%d\tfloat\n", c);
    text += "LOOKUP_TABLE HSV \n";
    // Values follow the order of the POINTS list, which is how the format ties them to nodes.
    for (int n = 0; n < points; ++n) put(text, "%e\n", m_block.displacementValue(n, c));
    text += "\n";
  }
  writeWhole(path, text);
  return path;
}

std::string GeomechanicsVtkWriter::writeFractureFile(int step, double time,
                                                     const std::vector<std::vector<double>>& recordValues) const {
  const std::string path = m_folder + stepFileName("FracStatus", step);
  const int records = static_cast<int>(m_model.fractures.size());
  std::string text;
  text.reserve(static_cast<std::size_t>(m_model.nodeCount) * 90 + recordValues.size() * 16 * static_cast<std::size_t>(records) + 256);
  text += "# vtk DataFile Version 2.0 \n3D Fractures \n";
  putTimeAndPoints(text, m_model, time);
  long long entries = records;
  // A fracture record is drawn as its face, so the nodes of that face are counted: three triangles
  // give 3 + 9 = 12.
  for (const GMFracture& rec : m_model.fractures) entries += m_model.faces[static_cast<std::size_t>(rec.face)].nodeCount;
  put(text, "CELLS %d \t %lld \n", records, entries);
  for (const GMFracture& rec : m_model.fractures) {
    const GMFace& face = m_model.faces[static_cast<std::size_t>(rec.face)];
    put(text, "%d\t", face.nodeCount);
    for (int k = 0; k < face.nodeCount; ++k) put(text, "%d\t", face.nodes[static_cast<std::size_t>(k)]);
    text += "\n";
  }
  text += "\n";
  put(text, "CELL_TYPES %d \n", records);
  for (const GMFracture& rec : m_model.fractures)
    put(text, "%d\n", m_model.elements->kind(m_model.faces[static_cast<std::size_t>(rec.face)].elementKind).vtkType);
  put(text, "CELL_DATA %d \n", records);
  for (std::size_t i = 0; i < recordValues.size(); ++i) {
    put(text, "SCALARS\tvar%d\tfloat\n", static_cast<int>(i));
    text += "LOOKUP_TABLE HSV \n";
    // The loop runs over the records, not the array, so each block has the length CELL_DATA
    // announces. A shorter array is filled up with 0.0 and a longer one is cut.
    for (int r = 0; r < records; ++r)
      put(text, "%e\n", static_cast<std::size_t>(r) < recordValues[i].size() ? recordValues[i][static_cast<std::size_t>(r)] : 0.0);
  }
  text += "\n";
  writeWhole(path, text);
  return path;
}

}  // namespace kova
