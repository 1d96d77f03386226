// Greyscale PNG images through zlib, and base64 text for embedding them in a page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace calibrella::report {

// An 8-bit greyscale PNG of width x height pixels given row by row, top row first.
std::string GreyPng(const std::vector<uint8_t>& pixels, int width, int height);

std::string Base64(const std::string& bytes);

}  // namespace calibrella::report
