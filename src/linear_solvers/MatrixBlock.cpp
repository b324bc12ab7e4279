/*
 * Supplies the storage-independent base of a matrix block: dimensions and type code, a default
 * print, a transposed product that fails, and the lookups that turn codes into names.
 */
#include "linear_solvers/MatrixBlock.hpp"

#include <ostream>
#include <string>

#include "platform/Check.hpp"

namespace kova {

namespace {
// Indexed by MatType, so the order must follow the enumerators.
constexpr std::string_view kMatTypeNames[] = {
    "SubRRBlk",      "SubCOOBlk",          "SysRFJwrapper",          "SysFRJwrapper",      "SysFFJwrapper",
    "SysMatwrapper", "SysMatwrapper_System", "SysMatwrapper_GenWell", "BlockMatrixWrapper", "CSRBlock"};
constexpr std::string_view kBlockKindNames[] = {"RESERVOIR", "FACILITIES", "GEOMECHANICS"};
}  // namespace

// The bound 10 is the table's length and must grow with it.
std::string_view matTypeName(int matType) {
  return matType >= 0 && matType < 10 ? kMatTypeNames[matType] : std::string_view();
}

std::string_view blockKindName(int kind) { return kind >= 0 && kind < 3 ? kBlockKindNames[kind] : std::string_view(); }

MatrixBlock::MatrixBlock(int nRows, int nCols, int matType)
    : m_nRows(nRows), m_nCols(nCols), m_matType(matType), m_workVector(nRows) {}

MatrixBlock::~MatrixBlock() = default;

void MatrixBlock::multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  // A string literal is never null, so its negation is false and the check fails on every call.
  KOVA_CHECK(!"transposed product of a block without one");
}

void MatrixBlock::print(std::ostream& out) const {
  out << std::string(34, '-') << "\n"
      << "* " << matTypeName(m_matType) << ": nRows = " << m_nRows << ", nCols = " << m_nCols;
}

}  // namespace kova
