// Replays, without libFuzzer, the inputs that once broke a fuzz target (tests/regress/
// <target>/) and the fuzzers' seed inputs (fuzz/corpus/<target>/), through the same checks
// the fuzz targets run (fuzz/FuzzChecks.h). A new finding of the fuzzers goes into
// tests/regress/<target>/ under a name that says what it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../fuzz/FuzzChecks.h"
#include "TestFiles.h"

namespace calibrella {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = fs::path(__FILE__).parent_path().parent_path();

std::vector<fs::path> Inputs(const std::string& target) {
  std::vector<fs::path> paths;
  for (const fs::path& dir :
       {kSourceDir / "tests" / "regress" / target, kSourceDir / "fuzz" / "corpus" / target}) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

template <typename Check>
void Replay(const std::string& target, Check check) {
  const auto inputs = Inputs(target);
  ASSERT_FALSE(inputs.empty()) << "no inputs under " << kSourceDir;
  for (const fs::path& path : inputs) {
    SCOPED_TRACE(path.string());
    try {
      check(test::ReadBytes(path.string()));
    } catch (const fuzz::InvariantBroken& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(FuzzRegress, FrameFiles) {
  test::ScratchDir dir;
  Replay("frame",
         [&](const std::string& bytes) { fuzz::CheckFrameBytes(bytes, dir.path().string()); });
}

TEST(FuzzRegress, NumberTexts) {
  Replay("numtext", [](const std::string& bytes) { fuzz::CheckNumberText(bytes); });
}

}  // namespace
}  // namespace calibrella
