// The mechanics block's state through its record and the result file: a
// block restored from the file continues the saved one bit for bit, plastic
// state included.
#include "simulator/MechanicsStateRecord.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "geomechanics/FractureContact.hpp"
#include "output/GeomechanicsOutputWriter.hpp"
#include "output/OutputFixture.hpp"
#include "support/DeathTest.hpp"
#include "simulator/MechanicsRunOutput.hpp"
#include "support/MechanicsTestBlock.hpp"

namespace kova::test {
namespace {

TinyMesh distortedPair() {
  TinyMesh m;
  m.nx = 2;
  m.distortion = 0.1;
  return m;
}

// A block of the mesh at distinct displacements (yielding when plastic),
// its residual evaluated and its state saved.
MechanicsTestBlock savedBlock(bool plastic, WellState& record) {
  MechanicsTestBlock b(distortedPair());
  if (plastic) b.makePlastic(0.5);
  b.build();
  b.setDisplacements(b.distinctDisplacements(plastic ? 1.2e-2 : 1e-4));
  b.mech->computeResidual();
  saveMechanicsState(*b.mech, record);
  return b;
}

class MechanicsStateRecordTest : public OutputFixture {
 protected:
  void SetUp() override {
    OutputFixture::SetUp();
    data().solverControl.output.outputFormat = OutputFormat::Hdf5;
    OutputSettings::instance().setFormat(1);
  }
};

TEST_F(MechanicsStateRecordTest, ABlockRestoredFromTheResultFileContinuesBitForBit) {
  for (const bool plastic : {false, true}) {
    SCOPED_TRACE(plastic ? "plastic" : "elastic");
    WellState record;
    MechanicsTestBlock saved = savedBlock(plastic, record);
    std::vector<double> hardening;
    saved.mech->savePlasticState(hardening);
    double largest = 0.0;
    for (double v : hardening) largest = std::max(largest, std::abs(v));
    if (plastic) {
      ASSERT_GT(largest, 1e-6) << "the plastic block must have yielded";
    } else {
      EXPECT_EQ(largest, 0.0);
    }

    // Through the file: one GEOMECHANICS_STATE record.
    const std::string run = prefix + (plastic ? "_plastic" : "_elastic");
    GeomechanicsOutputWriter writer("GEOMECHANICS", context(), record);
    ASSERT_EQ(writer.open(run), 0);
    ASSERT_EQ(writer.createDatasets(OutputSettings::instance().hdf5FileName), 0);
    ASSERT_EQ(writer.writeStateRecord(), 0);
    WellState back;
    ASSERT_TRUE(writer.readState(run + ".vars.h5", 0, back));
    EXPECT_EQ(back.vDoubleData, record.vDoubleData);
    EXPECT_EQ(back.vZ, record.vZ);

    MechanicsTestBlock restored(distortedPair());
    if (plastic) restored.makePlastic(0.5);
    restored.build();
    loadMechanicsState(*restored.mech, back);

    // The same state: displacements, plastic state, and the next residual
    // and stress updates from it.
    std::vector<double> plasticBack;
    restored.mech->savePlasticState(plasticBack);
    EXPECT_EQ(plasticBack, hardening);
    saved.mech->computeResidual();
    std::vector<tanglo::ADScalar> a, b;
    saved.mech->assembleResidual(a);
    restored.mech->assembleResidual(b);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t r = 0; r < a.size(); ++r) {
      ASSERT_EQ(a[r].value(), b[r].value()) << r;
      EXPECT_EQ(restored.mech->displacementValue(static_cast<int>(r / 3), static_cast<int>(r % 3)),
                saved.mech->displacementValue(static_cast<int>(r / 3), static_cast<int>(r % 3)));
    }
    for (int c = 0; c < saved.model->cellCount; ++c)
      EXPECT_EQ(restored.mech->gaussPointPlasticStrain(c), saved.mech->gaussPointPlasticStrain(c)) << c;
  }
}

// A restarted run evaluates its cells again from the loaded state (with the
// restart's pore pressure) before its first step; the save before that step
// must still hold the loaded state, not a re-evaluation of it.
TEST_F(MechanicsStateRecordTest, ARestartKeepsTheLoadedPlasticStateThroughItsFirstSave) {
  WellState record;
  savedBlock(true, record);
  // A plastic block loaded from the record, its cells evaluated again with
  // other pore pressures.
  const auto loadedAndEvaluated = [&record]() {
    MechanicsTestBlock b(distortedPair());
    b.makePlastic(0.5);
    b.build();
    loadMechanicsState(*b.mech, record);
    for (int c = 0; c < b.model->cellCount; ++c)
      b.mech->setCellCoupling(c, tanglo::ADScalar(35.0 + 4.0 * c), tanglo::ADScalar(0.0), tanglo::ADScalar(0.0));
    b.mech->evaluateCells();
    b.mech->computeResidual();
    return b;
  };
  // Saved as it is, the re-evaluation would replace the record's state.
  WellState moved;
  saveMechanicsState(*loadedAndEvaluated().mech, moved);
  ASSERT_NE(moved.vDoubleData, record.vDoubleData);
  MechanicsTestBlock restored = loadedAndEvaluated();
  restored.mech->holdConvergedPlasticState();
  WellState again;
  saveMechanicsState(*restored.mech, again);
  EXPECT_EQ(again.vDoubleData, record.vDoubleData);
  EXPECT_EQ(again.vZ, record.vZ);
}

TEST_F(MechanicsStateRecordTest, ARecordOfAnotherMeshIsRefusedNamingBothLengths) {
  WellState record;
  savedBlock(true, record);
  MechanicsTestBlock other(distortedPair());
  other.build();
  // 2 hexes of 8 Gauss points: 16 hardening values and 2 x 10 centre values.
  ASSERT_EQ(record.vZ.size(), 36u);
  WellState shorter = record;
  shorter.vZ.pop_back();
  KOVA_EXPECT_EXIT(loadMechanicsState(*other.mech, shorter), 1,
                   "plastic state record holds 35 values; this mesh needs 36");
  WellState longer = record;
  longer.vDoubleData.push_back(1.0);
  // 12 nodes and 16 Gauss points: 36 + 144 values.
  ASSERT_EQ(record.vDoubleData.size(), 180u);
  KOVA_EXPECT_EXIT(loadMechanicsState(*other.mech, longer), 1, "state record holds 181 values; this mesh needs 180");
  // A record without plastic state (an elastic run's or an older file's)
  // restores the displacements and keeps the block's plastic state.
  WellState older = record;
  older.vZ.clear();
  loadMechanicsState(*other.mech, older);
  std::vector<double> kept;
  other.mech->savePlasticState(kept);
  EXPECT_EQ(kept, std::vector<double>(36, 0.0));
  EXPECT_EQ(other.mech->displacementValue(3, 2), record.vDoubleData[11]);
  // Reference strains: one per cell, or per cell a strain and then a plastic
  // strain (an initial equilibrium that yielded), kept through a save; any
  // other count is refused.
  WellState references = older;
  references.vPressures = {-1e-3, -2e-3, 3e-4, 5e-4};
  loadMechanicsState(*other.mech, references);
  EXPECT_EQ(other.mech->referenceVolumetricStrains(), (std::vector<double>{-1e-3, -2e-3}));
  EXPECT_EQ(other.mech->referenceVolumetricPlasticStrains(), (std::vector<double>{3e-4, 5e-4}));
  WellState resaved;
  saveMechanicsState(*other.mech, resaved);
  EXPECT_EQ(resaved.vPressures, references.vPressures);
  references.vPressures.pop_back();
  KOVA_EXPECT_EXIT(loadMechanicsState(*other.mech, references), 1, "holds 3 reference strains; this mesh has 2 cells");
  // The flow cells' view of the mechanics (sequential scheme): 5 values per
  // cell, zeros without bound flow cells; a view of another length is refused.
  std::vector<double> view;
  other.mech->saveFlowView(view);
  EXPECT_EQ(view, std::vector<double>(10, 0.0));
  KOVA_EXPECT_EXIT(other.mech->presentFlowView(std::vector<double>(7, 0.0)), 1,
                   "holds 7 values of the flow cells' mechanics; this mesh needs 10");
}

// The output of a run on a fractured mesh: beside each displacement file the
// fractured faces' file of the same output, one cell per fractured face with
// the six arrays; an unfractured mesh writes no such file.
TEST(MechanicsRunOutputTest, AFracturedMeshWritesItsFractureFileBesideEachDisplacementFile) {
  ScratchFolder scratch;
  Logger::instance().resetForTests();
  Logger::instance().setBaseName(scratch.file("CASE_"));
  for (const bool fractured : {true, false}) {
    TinyMesh mesh;
    mesh.nx = 2;
    mesh.ny = 2;
    mesh.nz = 2;
    if (fractured) mesh.fractureAt = 1;
    MechanicsTestBlock b(mesh);
    b.build();
    ASSERT_EQ(b.mech->contact() != nullptr && b.mech->contact()->pointCount() > 0, fractured);
    MechanicsRunOutput output(*b.model, *b.mech);
    const std::filesystem::path displacements = output.writeVtk(3, 0.5);
    EXPECT_EQ(displacements.filename(), "disp.000000003.vtk");
    EXPECT_EQ(displacements.parent_path(), scratch.path() / "CASE_vtk_output");
    const std::filesystem::path fractures = displacements.parent_path() / "FracStatus.000000003.vtk";
    ASSERT_EQ(std::filesystem::exists(fractures), fractured);
    if (!fractured) continue;
    ASSERT_EQ(b.model->fractures.size(), 4u);
    const std::string text = readFile(fractures);
    EXPECT_NE(text.find("CELLS 4 "), std::string::npos);
    EXPECT_NE(text.find("SCALARS\tvar0\tfloat"), std::string::npos);
    EXPECT_NE(text.find("SCALARS\tvar5\tfloat"), std::string::npos);
    EXPECT_EQ(text.find("var6"), std::string::npos);
  }
  Logger::instance().resetForTests();
}

}  // namespace
}  // namespace kova::test
