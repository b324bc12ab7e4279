/*
 * Approximates the inverse of a block matrix by cutting its rows into parts, factorizing each
 * part's own sub-matrix with an incomplete LU kernel and dropping the couplings between parts. The
 * partition is kept until the row count changes and the part matrices until the structure or a
 * row's size or position changes, while the factorization is redone at every set-up. An
 * application gathers a part's entries of the input, runs its kernel and scatters the result,
 * using the layout recorded by the last rebuild. A set-up must therefore come before the first
 * application.
 */
#include "linear_solvers/BlockJacobiPre.hpp"

#include <metis.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <ostream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "linear_solvers/BlockILU0.hpp"
#include "linear_solvers/BlockILUk.hpp"
#include "linear_solvers/MatrixBlock.hpp"
#include "linear_solvers/ResBILUPre.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "platform/Check.hpp"

namespace kova {

// A count below 1 becomes 1, so part 0 exists whatever is passed. The level picks the kernel for
// the whole object: 0 or less gives ILU(0), 2 gives ILU(k) with k = 2.
BlockJacobiPre::BlockJacobiPre(int level, std::string partitionFileName, int partCount)
    : m_level(level), m_partCount(std::max(partCount, 1)), m_partitionFileName(std::move(partitionFileName)) {
  m_partMatrices.resize(static_cast<std::size_t>(m_partCount));
  m_partPreconditioners.resize(static_cast<std::size_t>(m_partCount));
  for (int p = 0; p < m_partCount; ++p) {
    m_partMatrices[static_cast<std::size_t>(p)] = std::make_unique<BlockCSRMatrix>();
    if (level <= 0)
      m_partPreconditioners[static_cast<std::size_t>(p)] = std::make_unique<BlockILU0>();
    else
      m_partPreconditioners[static_cast<std::size_t>(p)] = std::make_unique<BlockILUk>(level);
  }
  m_cellLists.resize(static_cast<std::size_t>(m_partCount));
  m_partSizes.resize(static_cast<std::size_t>(m_partCount));
  m_partStarts.resize(static_cast<std::size_t>(m_partCount));
  m_partOffsets.resize(static_cast<std::size_t>(m_partCount));
  m_partOutputs.resize(static_cast<std::size_t>(m_partCount));
  m_partInputs.resize(static_cast<std::size_t>(m_partCount));
}

void BlockJacobiPre::setSinglePrecisionFactors(bool enabled) {
  for (auto& part : m_partPreconditioners)
    if (auto* ilu = dynamic_cast<BlockILU0*>(part.get())) ilu->setSinglePrecisionFactors(enabled);
}

int BlockJacobiPre::setupFromBlocks(BlockCSRMatrix& M, bool rebuild) {
  // The partition is made once; only a matrix with another number of rows
  // (a changed cell set) needs a new one.
  if (!m_partitioned || M.rows() != m_partitionRows) {
    makePartition(M);
    m_partitioned = true;
    m_partitionRows = M.rows();
    // New cell lists make the old part matrices and row layouts meaningless, so they are built
    // again even if the caller did not ask for it.
    m_built = false;
  }
  // The per-part views copy the row sizes; implicit counts that changed
  // since (the adaptive implicit method) call for new views as well.
  if (!rebuild && m_built) rebuild = rowSizesChanged(M);
  if (rebuild || !m_built) {
    rebuildParts(M);
    m_built = true;
  }
  // A breakdown in one part does not stop the loop: the remaining kernels are still set up, and
  // the caller learns of it from the -1.
  int result = 0;
  for (int p = 0; p < m_partCount; ++p) {
    const std::size_t up = static_cast<std::size_t>(p);
    if (m_partPreconditioners[up]->setupFacility(*m_partMatrices[up]) != 0) result = -1;
  }
  return result;
}

// Turns a part number per row into a row list per part. The numbers start at 0, so with one part,
// or no rows, neither the file nor METIS is used and part 0 takes whatever rows there are.
void BlockJacobiPre::makePartition(const BlockCSRMatrix& M) {
  const int rows = M.rows();
  std::vector<int> part(static_cast<std::size_t>(rows), 0);
  if (m_partCount >= 2 && rows > 0) {
    if (!m_partitionFileName.empty())
      readPartition(rows, part);
    else
      partitionWithMetis(M, part);
  }
  for (int p = 0; p < m_partCount; ++p) {
    std::vector<int>& list = m_cellLists[static_cast<std::size_t>(p)];
    list.clear();
    list.reserve(static_cast<std::size_t>(rows * 1.01 / m_partCount));
  }
  // Rows are handed out in ascending order, so each list is ascending; a row's place in its list
  // is its row number within the part.
  for (int i = 0; i < rows; ++i) m_cellLists[static_cast<std::size_t>(part[static_cast<std::size_t>(i)])].push_back(i);
}

// The file is checked before use: a file of another length or an entry that
// is not a part number would silently misplace rows or index past the part
// lists, so either ends the run naming the file.
void BlockJacobiPre::readPartition(int rows, std::vector<int>& part) const {
  std::ifstream in(m_partitionFileName, std::ios::binary);
  if (!in) {
    fatal("Cannot open " + m_partitionFileName + " for reading the solver partition data!\n", -1);
  }
  in.seekg(0, std::ios::end);
  const std::streamoff bytes = in.tellg();
  in.seekg(0, std::ios::beg);
  const std::streamoff expected = static_cast<std::streamoff>(rows) * 4;
  if (bytes != expected) {
    fatal("Solver partition file " + m_partitionFileName + " holds " + std::to_string(bytes) + " bytes; " +
              std::to_string(expected) + " expected (one 32-bit part number for each of the " +
              std::to_string(rows) + " reservoir cells)\n",
          -1);
  }
  for (int i = 0; i < rows; ++i) {
    unsigned char b[4];
    in.read(reinterpret_cast<char*>(b), 4);
    // The number is put together low byte first, so the file reads the same on a machine of either
    // byte order: bytes 2, 1, 0, 0 give 2 + 256 = 258.
    const std::uint32_t u = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                            (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    // Read as signed, four bytes of 255 become -1 and fail the range check below.
    const int value = static_cast<int>(static_cast<std::int32_t>(u));
    if (value < 0 || value >= m_partCount) {
      fatal("Solver partition file " + m_partitionFileName + ": entry " + std::to_string(i) + " is " +
                std::to_string(value) + ", not a part number 0.." + std::to_string(m_partCount - 1) + "\n",
            -1);
    }
    part[static_cast<std::size_t>(i)] = value;
  }
}

// Graph: one vertex per block row, an edge per off-diagonal block, weighted
// by the size of the block's first entry relative to the largest (at least
// 1). METIS needs equal weights on (i, j) and (j, i): the pair takes the
// larger of its two blocks' weights.
void BlockJacobiPre::partitionWithMetis(const BlockCSRMatrix& M, std::vector<int>& part) const {
  const int rows = M.rows();
  const std::vector<int>& starts = M.rowStarts();
  const std::vector<int>& columns = M.columns();
  double amax = 0.0;
  for (int i = 0; i < rows; ++i)
    for (int p = starts[static_cast<std::size_t>(i)]; p < starts[static_cast<std::size_t>(i) + 1]; ++p)
      if (columns[static_cast<std::size_t>(p)] != i)
        amax = std::max(amax, std::fabs(M.blocks()[static_cast<std::size_t>(p)][0]));
  // The largest off-diagonal first entry maps to 10000. With a largest entry of 50 the scale is
  // 200, so 0.5 gets weight 100, while 0.001 gives 0.2, is cut to 0 and then raised to 1. If these
  // entries are all zero the scale is 0 and the edges all weigh 1.
  const double scale = amax > 0.0 ? 1e4 / amax : 0.0;
  std::vector<idx_t> xadj(static_cast<std::size_t>(rows) + 1, 0);
  std::vector<idx_t> adjncy;
  std::vector<idx_t> weights;
  for (int i = 0; i < rows; ++i) {
    for (int p = starts[static_cast<std::size_t>(i)]; p < starts[static_cast<std::size_t>(i) + 1]; ++p) {
      const int j = columns[static_cast<std::size_t>(p)];
      if (j == i) continue;
      const double w = scale * std::fabs(M.blocks()[static_cast<std::size_t>(p)][0]);
      adjncy.push_back(j);
      weights.push_back(std::max<idx_t>(static_cast<idx_t>(w), 1));
    }
    xadj[static_cast<std::size_t>(i) + 1] = static_cast<idx_t>(adjncy.size());
  }
  // For edge i to j the inner loop searches j's edges for the one back to i and gives both the
  // larger weight: 30 and 70 become 70 and 70.
  for (int i = 0; i < rows; ++i)
    for (idx_t e = xadj[static_cast<std::size_t>(i)]; e < xadj[static_cast<std::size_t>(i) + 1]; ++e) {
      const idx_t j = adjncy[static_cast<std::size_t>(e)];
      for (idx_t f = xadj[static_cast<std::size_t>(j)]; f < xadj[static_cast<std::size_t>(j) + 1]; ++f)
        if (adjncy[static_cast<std::size_t>(f)] == i) {
          const idx_t w = std::max(weights[static_cast<std::size_t>(e)], weights[static_cast<std::size_t>(f)]);
          weights[static_cast<std::size_t>(e)] = weights[static_cast<std::size_t>(f)] = w;
        }
    }
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NCUTS] = 2;
  idx_t nvtxs = rows, ncon = 1, nparts = m_partCount, objval = 0;
  std::vector<idx_t> result(static_cast<std::size_t>(rows), 0);
  // The null vertex weights make the rows count equally, so the parts are balanced by number of
  // rows, not by block size. The edge weights steer the cut towards weak couplings, which are the
  // ones the preconditioner then drops.
  const int status = METIS_PartGraphRecursive(&nvtxs, &ncon, xadj.data(), adjncy.data(), nullptr, nullptr,
                                              weights.data(), &nparts, nullptr, nullptr, options, &objval,
                                              result.data());
  if (status != METIS_OK) {
    fatal("METIS could not partition the " + std::to_string(rows) + " reservoir cells into " +
              std::to_string(m_partCount) + " parts for the block Jacobi preconditioner (status " +
              std::to_string(status) + ")\n",
          -1);
  }
  for (int i = 0; i < rows; ++i) part[static_cast<std::size_t>(i)] = static_cast<int>(result[static_cast<std::size_t>(i)]);
  Logger& logger = Logger::instance();
  if (logger.baseName() != logger.channel(3).fileName()) {
    std::ofstream out(logger.baseName() + ".solver_partition.bin", std::ios::binary | std::ios::trunc);
    if (!out) return;
    for (int value : part) {
      const std::uint32_t u = static_cast<std::uint32_t>(value);
      // Same byte order as readPartition expects, so the file can serve as the partition file of a
      // later run with the same number of rows and parts.
      const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                  static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
      out.write(reinterpret_cast<const char*>(b), 4);
    }
  }
}

// Compares positions as well as sizes, because a row can move without changing its own size: when
// row 0 shrinks from 3 to 1, row 1 keeps its size but starts at 1 instead of 3. It reads the
// layout of the last rebuildParts, so it may only run once that exists; setupFromBlocks tests
// m_built first.
bool BlockJacobiPre::rowSizesChanged(const BlockCSRMatrix& M) const {
  for (int p = 0; p < m_partCount; ++p) {
    const std::size_t up = static_cast<std::size_t>(p);
    const std::vector<int>& list = m_cellLists[up];
    for (std::size_t r = 0; r < list.size(); ++r)
      if (m_partSizes[up][r] != blockRowSize(M, list[r]) || m_partOffsets[up][r] != blockRowStart(M, list[r]))
        return true;
  }
  return false;
}

// Records two layouts per part row: partStarts is its position in the part's own vectors, offsets
// its position in the whole vector. For two rows of sizes 3 and 1 partStarts becomes 0, 3, 4, and
// the final 4 is the length of the part's input and output.
void BlockJacobiPre::rebuildParts(const BlockCSRMatrix& M) {
  for (int p = 0; p < m_partCount; ++p) {
    const std::size_t up = static_cast<std::size_t>(p);
    const std::vector<int>& list = m_cellLists[up];
    std::vector<int>& sizes = m_partSizes[up];
    std::vector<int>& partStarts = m_partStarts[up];
    std::vector<int>& offsets = m_partOffsets[up];
    sizes.resize(list.size());
    offsets.resize(list.size());
    partStarts.assign(list.size() + 1, 0);
    for (std::size_t r = 0; r < list.size(); ++r) {
      sizes[r] = blockRowSize(M, list[r]);
      offsets[r] = blockRowStart(M, list[r]);
      partStarts[r + 1] = partStarts[r] + sizes[r];
    }
    m_partMatrices[up]->extractPart(M, list, &partStarts, &sizes);
    m_partInputs[up].newsize(partStarts.back());
    m_partOutputs[up].newsize(partStarts.back());
  }
  // partStarts has one entry more than offsets, the total, which the comparison leaves out.
  // Equality means that row r sits at the same place in the part and in the whole vector.
  m_wholeVectorPart = m_partCount == 1 && m_partOffsets[0].size() + 1 == m_partStarts[0].size() &&
                      std::equal(m_partOffsets[0].begin(), m_partOffsets[0].end(), m_partStarts[0].begin());
}

LinearSolveResult BlockJacobiPre::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  if (out.size() == 0 && !out.isReference()) out.newsize(in.size());
  // One part laid out as the whole vector: its preconditioner works on the
  // vectors themselves (no gather into the part's input and scatter back).
  if (m_wholeVectorPart && in.size() == m_partInputs[0].size() && out.size() == in.size())
    return m_partPreconditioners[0]->solve(in, out);
  // A failing part does not end the loop; its output is still scattered, and if several fail the
  // status of the last one is returned.
  LinearSolveResult result = appliedResult();
  for (int p = 0; p < m_partCount; ++p) {
    const std::size_t up = static_cast<std::size_t>(p);
    const std::vector<int>& sizes = m_partSizes[up];
    const std::vector<int>& starts = m_partStarts[up];
    const std::vector<int>& offsets = m_partOffsets[up];
    MV_Vector_double& partIn = m_partInputs[up];
    for (std::size_t r = 0; r < sizes.size(); ++r)
      for (int k = 0; k < sizes[r]; ++k) partIn[starts[r] + k] = in[offsets[r] + k];
    MV_Vector_double& partOut = m_partOutputs[up];
    const LinearSolveResult part = m_partPreconditioners[up]->solve(partIn, partOut);
    if (!part.ok()) result = appliedResult(part.status);
    for (std::size_t r = 0; r < sizes.size(); ++r)
      for (int k = 0; k < sizes[r]; ++k) out[offsets[r] + k] = partOut[starts[r] + k];
  }
  return result;
}

int BlockJacobiPre::setup(MatrixBlock& matrix, const SetupFlags& flags) {
  MatrixBlock* const A = &matrix;
  KOVA_CHECK(A->getMatType() == SUBRRJ);
  return setupFromBlocks(static_cast<SubRRBlk*>(A)->compactStorage(), reservoirStructureChanged(flags));
}

int BlockJacobiPre::setup(MatrixBlock& matrix) {
  MatrixBlock* const A = &matrix;
  KOVA_CHECK(A->getMatType() == SUBRRJ);
  return setupFromBlocks(static_cast<SubRRBlk*>(A)->compactStorage(), true);
}

}  // namespace kova
