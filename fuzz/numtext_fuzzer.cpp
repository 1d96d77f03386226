// libFuzzer target: the input is a number text (a header value, an exposure-time line).
// See FuzzChecks.h for what must hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  calibrella::fuzz::CheckNumberText(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
