// Splitting a stage's work over the machine's two cores.
#pragma once

#include <cstddef>
#include <future>

namespace calibrella {

// Runs work(begin, end) over the columns [0, columns) of `height` pixels each: a large piece
// is split in two at the middle, the second half done by a helper thread, so both cores
// work; a small one stays on this thread. Callers keep their results independent of the
// split (each half writes its own columns, or its own partial result).
template <typename Work>
void OnTwoThreads(size_t columns, size_t height, const Work& work) {
  constexpr size_t kSplitFrom = size_t(1) << 18;  // pixels; smaller pieces stay on one thread
  if (columns < 2 || columns * height < kSplitFrom) return work(size_t{0}, columns);
  const size_t middle = columns / 2;
  auto second = std::async(std::launch::async, [&] { work(middle, columns); });
  work(size_t{0}, middle);
  second.get();
}

}  // namespace calibrella
