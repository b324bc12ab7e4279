#pragma once
// Legacy ASCII VTK files of the mechanics results: one unstructured-grid file
// of nodal displacements per output, "disp.<step>.vtk" in the folder
// "<prefix>vtk_output/", the step being the count of converged time steps
// zero-filled to nine digits (longer counts are written whole). Two outputs at
// the same count replace one file.
//
// File layout: the header with the run time (as a TIME field too), the mesh
// points ("%e"), the cells with their node lists and VTK cell types, then as
// point data one scalar block per displacement component ("val0", "val1",
// "val2"), the values written with "%e" so that small displacements keep
// their digits.
//
// The writer owns only its own files: it removes the earlier "disp.*.vtk"
// and "FracStatus.*.vtk" files of the folder when it is built and nothing
// else, never follows links and never descends into sub-folders. A file that
// cannot be created or written ends the run with a message naming it.
#include <string>
#include <string_view>
#include <vector>

namespace kova {

class GeomechanicalData;
class MechanicsEquations;

class GeomechanicsVtkWriter {
 public:
  // prefix: the run's output prefix (a folder path ends with '/'); the
  // folder is created when missing. The model and the block outlive the
  // writer.
  GeomechanicsVtkWriter(const GeomechanicalData& model, const MechanicsEquations& block, std::string_view prefix);

  // Writes the displacement file of the given converged-step count with the
  // given simulation time; returns its path.
  std::string writeCurrentStep(int step, double time) const;
  // Writes "FracStatus.<step>.vtk": the mesh points, one cell per fractured
  // face record (its face's nodes and cell type) and per array i of
  // recordValues (one value per record) the cell scalars "var<i>".
  std::string writeFractureFile(int step, double time, const std::vector<std::vector<double>>& recordValues) const;

  const std::string& folder() const { return m_folder; }
  // stem + "." + the step zero-filled to nine digits + ".vtk".
  static std::string stepFileName(std::string_view stem, int step);
  // True for the names this writer produces ("disp" or "FracStatus", a dot,
  // digits, ".vtk").
  static bool isOwnFileName(std::string_view name);

 private:
  const GeomechanicalData& m_model;
  const MechanicsEquations& m_block;
  std::string m_folder;
};

}  // namespace kova
