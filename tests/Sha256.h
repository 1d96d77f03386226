// SHA-256 of a byte string, as lowercase hex: file fingerprints for the golden test.
#pragma once

#include <string>

namespace calibrella::test {

std::string Sha256Hex(const std::string& bytes);

}  // namespace calibrella::test
