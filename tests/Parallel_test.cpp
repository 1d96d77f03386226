/*
 * Runs OnThreads with counts from 0 to 64 and callbacks that throw at chosen indexes, then checks
 * how often each index ran and which exception reached the caller.
 */
#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace calibrella {
namespace {

TEST(OnThreads, DoesEveryPieceOnceAndRaisesTheLowestPiecesFailure) {
  struct Case {
    size_t threads;
    std::vector<size_t> failing;
    const char* raised;  // nullptr: none
  } cases[] = {
      {0, {}, nullptr},       {1, {}, nullptr},       {5, {}, nullptr},       {1, {0}, "piece 0"},
      {5, {3, 1}, "piece 1"}, {5, {4, 0}, "piece 0"}, {64, {63}, "piece 63"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads");
    // Atomic because the callbacks may run at the same time.
    std::vector<std::atomic<int>> runs(c.threads);
    std::string raised;
    try {
      OnThreads(c.threads, [&](size_t k) {
        runs[k].fetch_add(1);
        for (size_t f : c.failing)
          if (f == k) throw std::runtime_error("piece " + std::to_string(k));
      });
    } catch (const std::runtime_error& e) {
      raised = e.what();
    }
    // The counts below are checked after a throw too: one piece's failure must not keep the others
    // from running.
    EXPECT_EQ(raised, c.raised ? c.raised : "");
    for (size_t k = 0; k < c.threads; ++k) EXPECT_EQ(runs[k].load(), 1) << "piece " << k;
  }
}

}  // namespace
}  // namespace calibrella
