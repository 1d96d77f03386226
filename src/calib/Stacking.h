// The running statistics behind the trimmed mean of the stacking stages.
//
// The mean of a pixel's values after dropping the two lowest and the two highest needs no
// sort and no stack of frames: a running sum and the two lowest and two highest values seen
// so far give it, since the dropped values are exactly those four (positions 0, 1, N-2, N-1
// of the sorted values). Each frame updates the statistics once as it is read; memory stays
// 12 bytes per pixel whatever the number of frames. All sums are exact integers, so the
// result is bit for bit the sorted-and-dropped mean.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calib/MasterGrid.h"
#include "platform/Buffer.h"

namespace calibrella {

// The statistics of one column of pixels, [0, height).
struct StackColumn {
  uint32_t* sum;
  uint16_t* low1;   // lowest value so far
  uint16_t* low2;   // second lowest
  uint16_t* high1;  // highest
  uint16_t* high2;  // second highest
};

// The statistics of a whole frame, 12 bytes per pixel in one block, column after column:
// each column's sums, then its four value arrays.
struct StackWorkspace {
  LargeBuffer<uint32_t> block;
  unsigned char* base = nullptr;  // the block's memory
  size_t width = 0;
  size_t height = 0;

  void Resize(size_t width, size_t height);
  // Gives the statistics' memory back (the next Resize takes it anew).
  void ReleaseStatistics();
  // Bytes held.
  uint64_t HeldBytes() const;

  StackColumn Column(size_t x) const;
  // Statistics of column x from the first frame's values, or updated with a later frame's.
  void First(size_t x, const uint16_t* values) const;
  void Add(size_t x, const uint16_t* values) const;
  // Trimmed sums of column x (the sum without the two lowest and two highest values; at
  // least five frames).
  void TrimmedSums(size_t x, uint32_t* out) const;
};

// The memory of one frame object of width x height holding its pixels: the grid and the
// chunk buffer of its reads and writes.
uint64_t FrameMemory(uint64_t width, uint64_t height);

// A stacking stage reads its frames side by side as streams, a band of rows of every file
// at a time on each worker, when the system lets it keep them all open and no listener
// asks for whole frames; otherwise a frame at a time. Both give the same masters, texts
// and failures. A worker's band (its statistics and the rows of the frames it stacks at
// once) takes about this many bytes: a few times a processor's own second-level cache, so
// that its reads are large enough to cost little per byte and the rows read are stacked
// from the caches, not from memory.
inline constexpr uint64_t kBandBytes = uint64_t{2} << 20;
// For tests that compare the two ways: the most files read as streams (0: none), and the
// bytes of a worker's band (1: bands of one tile's rows).
void LimitStreaming(size_t files, uint64_t band_bytes = kBandBytes);

// The most frames whose sums still fit the 32-bit running sum.
inline constexpr size_t kMaxStackFrames = 65537;

}  // namespace calibrella
