// libFuzzer target: the input is a double's bit pattern and a number of decimals, written
// as the report writers write numbers. See FormatChecks.h for what must hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FormatChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  calibrella::fuzz::CheckNumberFormat(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
