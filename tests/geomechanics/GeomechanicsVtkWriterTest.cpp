#include "geomechanics/GeomechanicsVtkWriter.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KovaTestPaths.hpp"
#include "common/TestHelpers.hpp"
#include "geomechanics/FractureContact.hpp"
#include "support/DeathTest.hpp"
#include "support/MechanicsTestBlock.hpp"
#include "support/MixedElementMesh.hpp"

namespace kova {
namespace {

namespace fs = std::filesystem;
using test::MechanicsTestBlock;
using test::TinyMesh;

// One cell of each kind the writer maps, apart from each other
// (support/MixedElementMesh.hpp). Total volume 9.375.
GeomechanicsInput mixedMesh() {
  const std::vector<std::vector<double>> points = test::mixedElementPoints();
  GeomechanicsInput in;
  in.kind(2) = {static_cast<double>(points.size()), 4.0, 0.0};
  for (const auto& p : points) in.kind(3).insert(in.kind(3).end(), p.begin(), p.end());
  std::vector<double>& e = in.kind(7);
  const auto element = [&e](int vtk, int first, int count, int flowCell) {
    e.push_back(vtk);
    e.push_back(count);
    for (int k = 0; k < count; ++k) e.push_back(first + k + 1);
    e.push_back(flowCell);
  };
  element(12, 0, 8, 1);
  element(13, 8, 6, 2);
  element(10, 14, 4, 3);
  e.push_back(24);
  e.push_back(10);
  for (int k = 18; k < 22; ++k) e.push_back(k + 1);
  for (int k = 22; k < 28; ++k) e.push_back(k + 1);
  e.push_back(4);
  in.kind(21).assign(4, 1e4);
  in.kind(22).assign(4, 0.25);
  return in;
}

TEST(GeomechanicsVtkWriter, StepNamesAreZeroFilledAndOnlyTheWritersOwnFilesAreRemoved) {
  EXPECT_EQ(GeomechanicsVtkWriter::stepFileName("disp", 12), "disp.000000012.vtk");
  EXPECT_EQ(GeomechanicsVtkWriter::stepFileName("FracStatus", 0), "FracStatus.000000000.vtk");
  EXPECT_EQ(GeomechanicsVtkWriter::stepFileName("disp", 1234567890), "disp.1234567890.vtk");

  test::ScratchFolder scratch;
  const fs::path folder = scratch.path() / "case_vtk_output";
  fs::create_directories(folder / "disp.000000009.vtk");  // a folder of that name stays
  const std::vector<std::string> own{"disp.000000001.vtk", "FracStatus.000000002.vtk", "disp.1234567890.vtk"};
  const std::vector<std::string> foreign{"notes.txt", "disp.abc.vtk", "disp.000000001.vtk.bak", "mesh.vtk", "disp..vtk"};
  for (const std::string& name : own) std::ofstream(folder / name) << "x";
  for (const std::string& name : foreign) std::ofstream(folder / name) << "keep";
  fs::create_symlink(folder / "notes.txt", folder / "disp.000000003.vtk");

  TinyMesh mesh;
  MechanicsTestBlock b(mesh);
  b.build();
  const GeomechanicsVtkWriter writer(*b.model, *b.mech, (scratch.path() / "case_").string());
  EXPECT_EQ(writer.folder(), (scratch.path() / "case_vtk_output/").string());
  for (const std::string& name : own) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const std::string& name : foreign) EXPECT_EQ(test::readFile(folder / name), "keep") << name;
  EXPECT_TRUE(fs::is_directory(folder / "disp.000000009.vtk"));
  EXPECT_TRUE(fs::is_symlink(folder / "disp.000000003.vtk"));

  // A missing folder is created.
  const GeomechanicsVtkWriter fresh(*b.model, *b.mech, (scratch.path() / "sub/run_").string());
  EXPECT_TRUE(fs::is_directory(scratch.path() / "sub/run_vtk_output"));
}

TEST(GeomechanicsVtkWriter, OneHexFileEqualsTheCheckedInLayout) {
  // 1 x 2 x 3 hex; displacements distinct per slot, some below 5e-7 (which
  // "%f" would print as 0); time 12.5, step 12.
  test::ScratchFolder scratch;
  TinyMesh mesh;
  MechanicsTestBlock b(mesh);
  b.build();
  std::vector<double> u(b.unknowns());
  for (std::size_t k = 0; k < u.size(); ++k) u[k] = (k % 2 == 0 ? 1.0 : -1.0) * 3e-7 * static_cast<double>(k + 1);
  u[5] = 0.0125;
  b.setDisplacements(u);
  const GeomechanicsVtkWriter writer(*b.model, *b.mech, (scratch.path() / "").string());
  const std::string path = writer.writeCurrentStep(12, 12.5);
  EXPECT_EQ(path, (scratch.path() / "vtk_output/disp.000000012.vtk").string());
  const std::string expected = test::readFile(fs::path(KOVA_SOURCE_DIR) / "tests/geomechanics/data/disp_one_hex.vtk");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(test::readFile(path), expected);
  // A second output of the same step replaces the file.
  b.setDisplacements(std::vector<double>(u.size(), 0.0));
  writer.writeCurrentStep(12, 13.0);
  EXPECT_NE(test::readFile(path), expected);
  EXPECT_NE(test::readFile(path).find("TIME 1 1 double \n1.300000e+01\n"), std::string::npos);
}

TEST(GeomechanicsVtkWriter, AFileThatCannotBeWrittenEndsTheRunNamingIt) {
  test::ScratchFolder scratch;
  TinyMesh mesh;
  MechanicsTestBlock b(mesh);
  b.build();
  // The output folder cannot be made below a regular file.
  std::ofstream(scratch.path() / "plain") << "x";
  const GeomechanicsVtkWriter blocked(*b.model, *b.mech, (scratch.path() / "plain/").string());
  KOVA_EXPECT_EXIT(blocked.writeCurrentStep(1, 0.0), 1,
                   "Could not write the geomechanics VTK file '.*plain/vtk_output/disp.000000001.vtk'");
  // A folder standing where the file goes.
  const GeomechanicsVtkWriter writer(*b.model, *b.mech, (scratch.path() / "ok_").string());
  fs::create_directories(scratch.path() / "ok_vtk_output/disp.000000004.vtk");
  KOVA_EXPECT_EXIT(writer.writeCurrentStep(4, 0.0), 1, "disp.000000004.vtk': Is a directory");
}

// The mixed mesh's file, read back here for its cell section; with
// KOVA_VTK_CHECK_DIR set (tests/scripts/geomechanics_vtk_check.sh), written
// there with the expected values for the VTK library's reader.
TEST(GeomechanicsVtkWriter, MixedMeshFileHoldsEveryElementKind) {
  test::ScratchFolder scratch;
  const char* external = std::getenv("KOVA_VTK_CHECK_DIR");
  const fs::path dir = external != nullptr ? fs::path(external) : scratch.path();
  MechanicsTestBlock b(mixedMesh(), 4);
  b.build();
  ASSERT_EQ(b.model->nodeCount, 28);
  std::vector<double> u(b.unknowns());
  for (std::size_t k = 0; k < u.size(); ++k)
    u[k] = 1e-3 * std::sin(0.3 + 1.1 * static_cast<double>(k)) * (k % 3 == 2 ? 1e-3 : 1.0);
  b.setDisplacements(u);
  const GeomechanicsVtkWriter writer(*b.model, *b.mech, (dir / "").string());
  const std::string path = writer.writeCurrentStep(3, 2.75);
  const std::string text = test::readFile(path);
  EXPECT_NE(text.find("CELLS 4 \t 32 \n8\t0\t1\t2\t3\t4\t5\t6\t7\t\n6\t8\t9\t10\t11\t12\t13\t\n"), std::string::npos);
  EXPECT_NE(text.find("CELL_TYPES 4 \n12\n13\n10\n24\nPOINT_DATA 28 \nSCALARS\tval0\tfloat\n"), std::string::npos);

  std::ofstream expected(dir / "expected.txt");
  char line[160];
  expected << "time 2.75\ntypes 12 13 10 24\nvolume 9.375\n";
  for (int n = 0; n < b.model->nodeCount; ++n) {
    std::snprintf(line, sizeof line, "disp %.17g %.17g %.17g\n", b.mech->displacementValue(n, 0),
                  b.mech->displacementValue(n, 1), b.mech->displacementValue(n, 2));
    expected << line;
  }
}

// The fracture file of a mesh cut by a plane of four fractured faces: one
// cell per record (a quadrilateral of its face's nodes) and the six arrays,
// each the mean over the record's four contact points of a distinct
// per-point value. With KOVA_VTK_CHECK_DIR set, written there with the
// expected values for the VTK library's reader.
TEST(GeomechanicsVtkWriter, FractureFileHoldsOneCellPerRecordAndSixArrays) {
  test::ScratchFolder scratch;
  const char* external = std::getenv("KOVA_VTK_CHECK_DIR");
  const fs::path dir = external != nullptr ? fs::path(external) : scratch.path();
  TinyMesh mesh;
  mesh.nx = 2;
  mesh.ny = 2;
  mesh.nz = 2;
  mesh.fractureAt = 1;
  MechanicsTestBlock b(mesh);
  b.build();
  FractureContact* contact = b.mech->contact();
  ASSERT_NE(contact, nullptr);
  const int records = static_cast<int>(b.model->fractures.size());
  ASSERT_EQ(records, 4);
  const int P = contact->pointCount();
  ASSERT_EQ(P, 16);
  // Per point p and array i a distinct value; record r averages its points.
  auto value = [](int i, int p) { return (i + 1) * 100.0 + p * p * 0.5 - i * p; };
  for (int p = 0; p < P; ++p) {
    for (int c = 0; c < 3; ++c) contact->m_traction[static_cast<std::size_t>(c * P + p)] = value(c, p);
    contact->m_jump[static_cast<std::size_t>(p)] = value(3, p);
    contact->m_normalPenalty[static_cast<std::size_t>(p)] = value(4, p);
    contact->m_jump[static_cast<std::size_t>(2 * P + p)] = value(5, p);
    contact->m_jump[static_cast<std::size_t>(P + p)] = -1e9;  // not written
  }
  // Its own prefix: a writer clears its folder's earlier files.
  const GeomechanicsVtkWriter writer(*b.model, *b.mech, (dir / "fracture_").string());
  const std::string path = contact->writeFractures(writer, 5, 1.25);
  EXPECT_EQ(fs::path(path).filename(), "FracStatus.000000005.vtk");
  const std::string text = test::readFile(path);
  EXPECT_EQ(text.rfind("# vtk DataFile Version 2.0 \n3D Fractures \nASCII \n \nDATASET UNSTRUCTURED_GRID \n", 0), 0u);
  EXPECT_NE(text.find("CELLS 4 \t 20 \n4\t"), std::string::npos);
  EXPECT_NE(text.find("CELL_TYPES 4 \n9\n9\n9\n9\nCELL_DATA 4 \nSCALARS\tvar0\tfloat\n"), std::string::npos);
  EXPECT_NE(text.find("SCALARS\tvar5\tfloat\n"), std::string::npos);
  EXPECT_EQ(text.find("var6"), std::string::npos);

  std::ofstream expected(dir / "fracture_expected.txt");
  char line[160];
  std::snprintf(line, sizeof line, "time 1.25\npoints %d\n", b.model->nodeCount);
  expected << line;
  for (const GMFracture& rec : b.model->fractures) {
    expected << "cell";
    for (int n : b.model->faces[static_cast<std::size_t>(rec.face)].nodes) expected << " " << n;
    expected << "\n";
  }
  for (int i = 0; i < 6; ++i) {
    expected << "var" << i;
    for (const GMFracture& rec : b.model->fractures) {
      double sum = 0.0;
      for (int p : rec.pointIndices) sum += value(i, p);
      std::snprintf(line, sizeof line, " %.17g", sum / 4.0);
      expected << line;
    }
    expected << "\n";
  }
}

}  // namespace
}  // namespace kova
