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

#include "platform/Buffer.h"

namespace calibrella {

struct StackWorkspace {
  LargeBuffer<uint32_t> sum;
  LargeBuffer<uint16_t> low1;   // lowest value so far
  LargeBuffer<uint16_t> low2;   // second lowest
  LargeBuffer<uint16_t> high1;  // highest
  LargeBuffer<uint16_t> high2;  // second highest

  void Resize(size_t pixels);
  // Gives the statistics' memory back (the next Resize takes it anew).
  void ReleaseStatistics();
  // Statistics of one pixel run [begin, begin + n): the first frame sets them, every
  // later frame updates them.
  void First(size_t begin, const uint16_t* values, size_t n);
  void Add(size_t begin, const uint16_t* values, size_t n);
  // Trimmed means of n pixels from begin, over count frames (count >= 5).
  void Means(size_t begin, size_t n, size_t count, double* out) const;
};

// The memory of one frame object of width x height holding its pixels: the grid and the
// chunk buffer of its reads and writes.
uint64_t FrameMemory(uint64_t width, uint64_t height);

// The most frames whose sums still fit the 32-bit running sum.
inline constexpr size_t kMaxStackFrames = 65537;

}  // namespace calibrella
