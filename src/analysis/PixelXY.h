// A pixel's place in a frame: x along the first FITS axis, y along the second, both from 0.
#pragma once

#include <cstdint>

namespace calibrella::report {

struct PixelXY {
  int32_t x;
  int32_t y;
};

}  // namespace calibrella::report
