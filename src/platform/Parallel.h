// Splitting pixel work over the processors of the machine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <future>
#include <vector>

namespace calibrella {

// The threads a stage splits its pixel work over: the processors this process may run on
// (at most kMaxWorkers), or the number set by SetWorkers.
inline constexpr size_t kMaxWorkers = 64;
size_t Workers();
// Sets the number of threads (1 to kMaxWorkers); 0 goes back to the machine's. For tests
// and benchmarks: every result is the same whatever the number.
void SetWorkers(size_t workers);

// Runs work(k) for k in [0, workers): k = 0 on this thread, the others on helper threads,
// and waits for all of them, also when one fails; the first failure is raised then.
template <typename Work>
void RunWorkers(size_t workers, const Work& work) {
  if (workers < 2) return work(size_t{0});
  std::vector<std::future<void>> others;
  others.reserve(workers - 1);
  std::exception_ptr failure;
  try {
    for (size_t k = 1; k < workers; ++k)
      others.push_back(std::async(std::launch::async, [&work, k] { work(k); }));
    work(size_t{0});
  } catch (...) {
    failure = std::current_exception();
  }
  for (auto& other : others) {
    try {
      other.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Runs work(begin, end) over the columns [0, columns) of `height` pixels each, split into
// up to Workers() consecutive pieces of at least kSplitFrom pixels, as RunWorkers runs them.
// Callers keep their results independent of the split (each piece writes its own columns,
// or its own partial result).
template <typename Work>
void OnWorkers(size_t columns, size_t height, const Work& work) {
  constexpr size_t kSplitFrom = size_t(1) << 18;  // pixels; smaller pieces stay on one thread
  const size_t pixels = columns * (height == 0 ? 1 : height);
  const size_t pieces = std::min({Workers(), columns, pixels / kSplitFrom});
  if (pieces < 2) return work(size_t{0}, columns);
  RunWorkers(pieces, [&](size_t k) { work(columns * k / pieces, columns * (k + 1) / pieces); });
}

}  // namespace calibrella
