// FITS files for other tools: 32-bit float images (the masters) and 8-bit masks.
//
// Both are plain primary images: SIMPLE, BITPIX, NAXIS, NAXIS1, NAXIS2, the caller's
// cards, END, then the data big-endian with the first axis varying fastest, each part
// filled to a whole 2880-byte block (blanks after the header, zeros after the data).
// A float image has no BZERO or BSCALE: the stored values are the values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calib/Calibration.h"

namespace calibrella::report {

// A card whose value is written as given, right-aligned to column 30 (numbers, T, F).
std::string ValueCard(std::string_view key, std::string_view value, std::string_view comment);
// A card with a character string value: quoted, quotes inside doubled, at least 8 characters.
std::string StringCard(std::string_view key, std::string_view text, std::string_view comment);
// HISTORY cards carrying the text, split between words over as many cards as it needs
// (a word longer than a card is cut); each card's text starts with prefix.
std::vector<std::string> HistoryCards(std::string_view text, std::string_view prefix = "");

// A number with the given decimals, "." always.
std::string FixedText(double value, int decimals);
// The shortest text that reads back as the same double ("." always, exponent when needed).
std::string ShortestText(double value);
// The current UTC time as FITS wants it in DATE: "YYYY-MM-DDThh:mm:ss".
std::string UtcNowText();

class OutputSet;

// Writes the grid as BITPIX -32, each double rounded to the nearest float. Replaces the
// file whole (with the rest of the set when one is given: report/OutputSet.h); raises the
// platform's input/output errors.
void WriteFloatFits(const std::string& path, const MasterGrid& grid,
                    const std::vector<std::string>& cards, OutputSet* set = nullptr);

struct PixelXY {
  int32_t x;
  int32_t y;
};
// Writes a width x height BITPIX 8 image: 1 at the listed pixels, 0 elsewhere.
void WriteMaskFits(const std::string& path, int32_t width, int32_t height,
                   const std::vector<PixelXY>& set, const std::vector<std::string>& cards,
                   OutputSet* outputs = nullptr);

}  // namespace calibrella::report
