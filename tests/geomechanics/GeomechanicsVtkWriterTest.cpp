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

}  // namespace
}  // namespace kova
