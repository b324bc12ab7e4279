// What the whole-chunk writer of a compressed dataset (writeHyperslab) last
// found about deflating its chunks, kept by a writer that stores the same
// dataset record after record.
#pragma once

namespace kova {

// After a chunk judged not worth deflating, the next kTrustedRawChunks chunks
// are stored as they are without the sample deflate (about 1 ms per 64 KB
// sample), and the one after them is judged again. Only how a chunk is
// stored can differ, never a value read back.
struct ChunkDeflateMemo {
  static constexpr int kTrustedRawChunks = 7;
  int rawChunksLeft = 0;  // chunks still to be stored raw without a sample
};

}  // namespace kova
