// Memory is counted before it is asked for: work the machine cannot hold fails at once
// with "Out of memory", before anything is allocated or read.
#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "CalibTestSupport.h"
#include "TestFiles.h"
#include "UTPlaca.h"
#include "calib/Stacking.h"
#include "platform/Errors.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace calibrella {
namespace {

TEST(MemoryNeedTest, CountsHeldBuffersOnceAndOnlyGrowthAsNew) {
  MemoryNeed need;
  need.Add(100);       // new
  need.Add(50, 80);    // kept for reuse, larger than needed: nothing new
  need.Add(200, 120);  // kept, grows by 80
  EXPECT_EQ(need.Total(), 100u + 80u + 200u);
  EXPECT_EQ(need.Growth(), 100u + 80u);
  need.Add(UINT64_MAX);
  EXPECT_EQ(need.Total(), UINT64_MAX);  // saturates instead of wrapping round to little
}

TEST(MemoryNeedTest, MoreThanThePhysicalMemoryFails) {
  const uint64_t physical = PhysicalMemory();
  ASSERT_GT(physical, 0u);
  MemoryNeed held;
  held.Add(physical, physical);  // all of it held already: nothing new, still too much with more
  held.Add(1, 1);
  EXPECT_THROW(CheckMemory(held), EOutOfMemory);
  MemoryNeed small;
  small.Add(uint64_t{1} << 20);
  EXPECT_NO_THROW(CheckMemory(small));
}

class StackMemoryTest : public test::CalibTest {
 protected:
  // Runs MasterBias over the small frames of a good set with the frame size set to
  // width x height, and tells how it ended.
  std::string StackAs(int64_t width, int64_t height) {
    CalibrationInputs in = GoodInputs();
    calib_.State.LastX = static_cast<int32_t>(width - 1);
    calib_.State.LastY = static_cast<int32_t>(height - 1);
    sink_.texts.clear();
    try {
      calib_.MasterBias(in, sink_);
    } catch (const EOutOfMemory&) {
      return sink_.texts.empty() ? "out of memory at once" : "out of memory after reading";
    } catch (const std::exception& e) {
      return std::string("other failure: ") + e.what();
    }
    return "finished";
  }
};

TEST_F(StackMemoryTest, AFrameSizeBeyondThePhysicalMemoryFailsBeforeAnyFrameIsRead) {
  // Read a frame at a time, the statistics of the stacking alone (12 bytes a pixel) fit in
  // the machine; with the frame readers and the master (12 bytes more) they do not. Read
  // as streams, the master (4 bytes a pixel) is what does not fit: on a machine with more
  // than 16 GiB no frame is that large, and that case is left out.
  struct Case {
    size_t streamed_files;
    uint64_t pixels;
  } cases[] = {{0, PhysicalMemory() / 16}, {SIZE_MAX, PhysicalMemory() / 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streamed_files);
    LimitStreaming(c.streamed_files);
    calib_.State.BiasMaster.Reset(0, 0);
    const int64_t width = 65535;
    const int64_t height = static_cast<int64_t>(c.pixels / width);
    if (height > 65535 && c.streamed_files != 0) continue;
    if (height < 1 || height > 65535) GTEST_SKIP() << "no frame size fits this machine's memory";
    EXPECT_EQ(StackAs(width, height), "out of memory at once");
    EXPECT_TRUE(calib_.State.BiasMaster.Empty());
    EXPECT_EQ(StackAs(4, 3), "finished");
  }
  LimitStreaming(SIZE_MAX);
}

#if !defined(_WIN32)

// Address space the calling process maps now, from /proc/self/statm.
uint64_t MappedBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long pages = 0;
  if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
  std::fclose(f);
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Runs body in a child process whose address space may grow by `room` bytes beyond what
// it maps when it starts; gives what body wrote (at most 200 bytes) or how the child died.
std::string InChildWithAddressSpace(uint64_t room, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string told = "no limit";
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = MappedBytes() + room;
    rlimit now{};
    // An emulator (qemu-user) may take the call and keep no limit.
    if (::setrlimit(RLIMIT_AS, &limit) == 0 && ::getrlimit(RLIMIT_AS, &now) == 0 &&
        now.rlim_cur == limit.rlim_cur)
      told = body();
    told.resize(std::min<size_t>(told.size(), 200));
    (void)!::write(fds[1], told.data(), told.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string told;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) told.append(buffer, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child died, status " + std::to_string(status);
  return told;
}

TEST_F(StackMemoryTest, AnAddressSpaceLimitIsMetBeforeAnythingIsAllocated) {
  // Read a frame at a time, 8000 x 8000 pixels need about 1.5 GB at once: 770 MB of
  // statistics (which alone would fit in the 1 GiB left), 260 MB of frame readers and
  // 510 MB of master. Read as streams, 20000 x 20000 pixels need a master of 1.6 GB. The
  // small frames of the set would make the stage fail on their size once reading began.
  // The room leaves the small run its threads, sanitizers' stacks too.
  constexpr uint64_t kRoom = uint64_t{1} << 30;
  if (InChildWithAddressSpace(kRoom, [] { return std::string("limited"); }) != "limited")
    GTEST_SKIP() << "no address-space limit can be set here";
  EXPECT_EQ(InChildWithAddressSpace(kRoom,
                                    [&] {
                                      LimitStreaming(0);
                                      return StackAs(8000, 8000);
                                    }),
            "out of memory at once");
  EXPECT_EQ(InChildWithAddressSpace(kRoom, [&] { return StackAs(20000, 20000); }),
            "out of memory at once");
  EXPECT_EQ(InChildWithAddressSpace(kRoom, [&] { return StackAs(4, 3); }), "finished");
  EXPECT_EQ(
      InChildWithAddressSpace(kRoom, [&] { return std::to_string(AddressSpaceLeft() <= kRoom); }),
      "1");
}

TEST(HeaderMemoryTest, AHugeFramesHeaderIsReadWithoutRoomForItsPixels) {
  // 30000 x 30000 pixels take 1.8 GB; looking at the header needs none of it. The data
  // is a hole in a sparse file, so the disk holds only the header.
  test::ScratchDir dir;
  const std::string path = dir.File("huge.fit");
  test::WriteBytes(path, test::FitsBytes(test::FrameCards(30000, 30000), {}));
  std::filesystem::resize_file(path, 2880 + uint64_t{30000} * 30000 * 2);
  constexpr uint64_t kRoom = uint64_t{1} << 30;
  if (InChildWithAddressSpace(kRoom, [] { return std::string("limited"); }) != "limited")
    GTEST_SKIP() << "no address-space limit can be set here";
  EXPECT_EQ(InChildWithAddressSpace(kRoom,
                                    [&]() -> std::string {
                                      TPlaca frame(nullptr);
                                      try {
                                        if (!frame.LoadFitsHeader(path)) return frame.LastError;
                                      } catch (const std::exception& e) {
                                        return e.what();
                                      }
                                      return std::to_string(frame.Width()) + " x " +
                                             std::to_string(frame.Height()) + ", pixel " +
                                             std::to_string(frame.GetPixel(0, 0));
                                    }),
            "30000 x 30000, pixel 0");
}

#endif

}  // namespace
}  // namespace calibrella
