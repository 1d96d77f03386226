// The dark series of a committed rounding-stress frame set (tests/golden, made by
// make_golden.py) must have the same bytes on every system the program is built for. The
// fingerprints were taken once from the extended-precision reference (x87 on x86-64).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CalibTestSupport.h"
#include "Sha256.h"

namespace calibrella {
namespace {

// Runs the whole Proceso over 12 bias and 10 dark frames and compares the SHA-256 of each
// requested dark with a recorded one. One table of time and hash pairs drives both ends: its times
// become the series to make, and afterwards each time is turned into a file name to find the bytes
// to hash. Input names count from 1 and are padded to two digits, as in bias_03.fit and
// bias_12.fit.
std::vector<std::string> GoldenFiles(const char* kind, int count) {
  std::vector<std::string> paths;
  for (int i = 1; i <= count; ++i) {
    paths.push_back(std::string(CALIBRELLA_GOLDEN_DIR) + kind + (i < 10 ? "_0" : "_") +
                    std::to_string(i) + ".fit");
  }
  return paths;
}

class GoldenTest : public test::CalibTest {};

TEST_F(GoldenTest, DarkSeriesHasTheRecordedBytes) {
  CalibrationInputs in;
  in.bias = GoldenFiles("bias", 12);
  in.darks = GoldenFiles("dark", 10);
  in.minimum_count = false;
  in.base_name = "gd";
  const std::vector<std::pair<std::string, std::string>> expected = {
      // clang-format off
      {"0", "d0be7ee0ed6041b9b951a572a199c0e2b09d16846f6e4aea2375c8a86b5814ed"},
      {"1", "d289b88c1ae43a2db5c747f2f8705da22d88f452ef432e8d7f1f3a80b1640842"},
      {"2", "787a85a62d8fd856f632dd060c56c479934074546bba8a6591c9b3ea147a11d9"},
      {"3", "6a709ec30d63d355f990aae4c2325c44ecdf8b18e560629ebe649a028296d2df"},
      {"4", "ebb8ed2d42f2643cc3581445a2e709f3b286c45ed85f0256f3281912b62c493e"},
      {"5", "bf1997dbfbe36b4d7b7c6776ba2fc275ebdbc6e8798fd7b9f3160fac7beb7a77"},
      {"7", "d3442051fa16c8268d6bc22f7438a761150fc958a2ea14e4c9006ad082fce8c6"},
      {"10", "c59f6362d1ace2437b11eae98c4f53400e523ed04c80782837b52b5ce7cb3958"},
      {"30", "d5f8a8058a6410d1b838f67ed94692f13b43caa71ce71183f63476c253d4c6c7"},
      {"60", "3b1e76533cb52b2df868350b49ffa9b71041f870634bdd2991f8c068c0c37e3b"},
      {"300", "9d3f3dd92d337814d9292f9c5d96b48943f085513285b662cd52b0d549ff9320"},
      {"1200", "86fa7cbe0b2eed4b49b113bddb1f91c85da17178773f414e86d50554f48e7909"},
      {"-3", "c3b1a156d6966c15760f8757cea60ea06b057e44d7b09354dc4d7d15133449c8"},
      // clang-format on
  };
  for (const auto& [time, hash] : expected) in.times.push_back(time);
  // Fatal on purpose, since without a finished run there is no full series to hash. The report's
  // first line is taken only when there is one.
  ASSERT_EQ(calib_.Proceso(in, sink_, [] {}), Calibration::Outcome::kFinished)
      << (calib_.Report.Empty() ? std::string() : calib_.Report.Lines().front());
  for (const auto& [time, hash] : expected) {
    const int t = std::stoi(time);
    const std::string digits = std::to_string(t < 0 ? -t : t);
    // The sign goes before the underscore and the digits are padded to three: -3 gives
    // gd-_003.fit, 1200 gives gd_1200.fit. The size test matters because 3 - 4 in size_t would
    // wrap to a huge count.
    const std::string name = std::string("gd") + (t < 0 ? "-_" : "_") +
                             std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits +
                             ".fit";
    // The hash covers header and pixels alike; a mismatch is not fatal, so every differing time
    // gets reported.
    EXPECT_EQ(test::Sha256Hex(test::ReadBytes(dir_.File(name))), hash) << name;
  }
}

}  // namespace
}  // namespace calibrella
