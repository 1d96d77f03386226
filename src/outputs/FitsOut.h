// FITS files for other tools: 32-bit float images (the masters) and 8-bit masks.
//
// Both are plain primary images: SIMPLE, BITPIX, NAXIS, NAXIS1, NAXIS2, the caller's
// cards, END, then the data big-endian with the first axis varying fastest, each part
// filled to a whole 2880-byte block (blanks after the header, zeros after the data).
// A float image has no BZERO or BSCALE: the stored values are the values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/PixelXY.h"
#include "analysis/Texts.h"
#include "calib/Calibration.h"

namespace calibrella::report {

class OutputSet;

// Writes the grid as BITPIX -32, each double rounded to the nearest float. Replaces the
// file whole (with the rest of the set when one is given: outputs/OutputSet.h); raises the
// platform's input/output errors.
void WriteFloatFits(const std::string& path, const MasterGrid& grid,
                    const std::vector<std::string>& cards, OutputSet* set = nullptr);

// Writes a width x height BITPIX 8 image: 1 at the listed pixels, 0 elsewhere.
void WriteMaskFits(const std::string& path, int32_t width, int32_t height,
                   const std::vector<PixelXY>& set, const std::vector<std::string>& cards,
                   OutputSet* outputs = nullptr);

}  // namespace calibrella::report
