// Splitting pixel work over the processors of the machine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

namespace calibrella {

// The threads a stage splits its pixel work over: the processors this process may run on
// (at most kMaxWorkers), or the number set by SetWorkers.
inline constexpr size_t kMaxWorkers = 64;
size_t Workers();
// Sets the number of threads (1 to kMaxWorkers); 0 goes back to the machine's. For tests
// and benchmarks: every result is the same whatever the number.
void SetWorkers(size_t workers);

// Whether StartThread is to fail (tests).
bool ThreadStartsFail();

// Starts f(args...) on a thread of its own, as std::async does; raises std::system_error
// when the system cannot start one (out of threads), or when a test says so
// (FailThreadStarts).
template <typename F, typename... Args>
auto StartThread(F&& f, Args&&... args) {
  if (ThreadStartsFail())
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::async(std::launch::async, std::forward<F>(f), std::forward<Args>(args)...);
}
// StartThread, or when no thread can be started, the work deferred: whoever waits for its
// result (get() or wait()) then does it on its own thread. Only for work nobody waits on
// otherwise than through that result.
template <typename F, typename... Args>
auto StartOrDefer(F&& f, Args&&... args) {
  try {
    return StartThread(f, args...);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::forward<F>(f), std::forward<Args>(args)...);
  }
}
namespace fault {
// From now on StartThread fails as a process out of threads does; false ends it.
void FailThreadStarts(bool fail);
}  // namespace fault

// Piece k of [0, items) cut into `pieces` consecutive pieces of near-equal size is
// [PieceBegin(items, pieces, k), PieceBegin(items, pieces, k + 1)).
inline size_t PieceBegin(size_t items, size_t pieces, size_t k) { return items * k / pieces; }

// How many pieces work on `items` items of `item_pixels` pixels each is split into: up to
// Workers(), one item at least each, and none smaller than kSplitFrom pixels (a thread
// costs more than it saves on less). 1 or 0: the work stays on one thread.
inline size_t WorkerPieces(size_t items, size_t item_pixels) {
  constexpr size_t kSplitFrom = size_t(1) << 18;
  const size_t pixels = items * (item_pixels == 0 ? 1 : item_pixels);
  return std::min({Workers(), items, pixels / kSplitFrom});
}

// Runs work(k) for every k in [0, threads) side by side: k = 0 on this thread, the others
// on helper threads of their own, and returns when all have ended, raising the failure of
// the lowest k that failed. A piece whose thread the system cannot start is done on this
// thread after piece 0, so every piece is done whatever threads the system gives; pieces
// that wait for one another must therefore end in any order they are run in (as pieces
// that take their work from a shared counter do).
template <typename Work>
void OnThreads(size_t threads, const Work& work) {
  if (threads < 2) {
    if (threads == 1) work(size_t{0});
    return;
  }
  std::vector<std::exception_ptr> failures(threads);
  std::vector<std::future<void>> others(threads);
  std::vector<size_t> here{0};  // the pieces this thread does
  here.reserve(threads);        // no allocation once threads run
  for (size_t k = 1; k < threads; ++k) {
    try {
      others[k] = StartThread([&work, k] { work(k); });
    } catch (const std::system_error&) {
      here.push_back(k);
    }
  }
  for (size_t k : here) {
    try {
      work(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  }
  for (size_t k = 1; k < threads; ++k) {
    if (!others[k].valid()) continue;
    try {
      others[k].get();
    } catch (...) {
      failures[k] = std::current_exception();
    }
  }
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// Runs work(begin, end) over the columns [0, columns) of `height` pixels each, split into
// WorkerPieces(columns, height) consecutive pieces, as OnThreads runs them. Callers keep
// their results independent of the split (each piece writes its own columns, or its own
// partial result).
template <typename Work>
void OnWorkers(size_t columns, size_t height, const Work& work) {
  const size_t pieces = WorkerPieces(columns, height);
  if (pieces < 2) return work(size_t{0}, columns);
  OnThreads(pieces, [&](size_t k) {
    work(PieceBegin(columns, pieces, k), PieceBegin(columns, pieces, k + 1));
  });
}

}  // namespace calibrella
