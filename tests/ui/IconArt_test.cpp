// The program's icon: every size drawn for itself in the classic 16 colours, the large ones
// with their own detail rather than the 32-pixel drawing enlarged.
#include "ui/IconArt.h"

#include <gtest/gtest.h>

#include <set>

namespace calibrella::test {
namespace {

TEST(IconArt, EverySizeInThePaletteAndTheLargeOnesDrawnNotEnlarged) {
  const std::set<icon::Rgb> palette = {icon::kBlack, icon::kNavy,   icon::kSilver, icon::kGray,
                                       icon::kTeal,  icon::kYellow, icon::kWhite};
  const std::vector<icon::Rgb> small = icon::Draw(32);
  for (int size : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const std::vector<icon::Rgb> pixels = icon::Draw(size);
    ASSERT_EQ(pixels.size(), size_t(size) * size_t(size));
    for (icon::Rgb c : pixels) ASSERT_EQ(palette.count(c), 1u) << std::hex << c;
    if (size < icon::kDetailedSize) continue;
    // Against the 32-pixel drawing enlarged: a good part differs, and some of the detail
    // is finer than one of its enlarged pixels.
    const int block = size / 32;
    size_t differing = 0, mixed_blocks = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        differing += pixels[size_t(y) * size + x] != small[size_t(y / block) * 32 + x / block];
    for (int by = 0; by < 32; ++by) {
      for (int bx = 0; bx < 32; ++bx) {
        const icon::Rgb first = pixels[size_t(by * block) * size + bx * block];
        bool mixed = false;
        for (int y = 0; y < block && !mixed; ++y)
          for (int x = 0; x < block && !mixed; ++x)
            mixed = pixels[size_t(by * block + y) * size + bx * block + x] != first;
        mixed_blocks += mixed;
      }
    }
    EXPECT_GT(differing, pixels.size() / 10);
    if (size > icon::kDetailedSize) {
      EXPECT_GT(mixed_blocks, 100u);
    }
  }
  // The 32-pixel icon is the plain one-pixel drawing: the star's centre is white.
  EXPECT_EQ(small[4 * 32 + 24], icon::kWhite);
}

}  // namespace
}  // namespace calibrella::test
