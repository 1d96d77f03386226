// libFuzzer target: the input is a frame file. See FuzzChecks.h for what must hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = calibrella::fuzz::ScratchDirectory();
  calibrella::fuzz::CheckFrameBytes(std::string_view(reinterpret_cast<const char*>(data), size),
                                    dir);
  return 0;
}
