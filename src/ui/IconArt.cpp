#include "ui/IconArt.h"

#include <algorithm>
#include <cmath>

namespace calibrella::icon {

namespace {

class Canvas {
 public:
  explicit Canvas(int size)
      : size_(size), unit_(size / 32.0), pixels_(size_t(size) * size_t(size), kNavy) {}

  // A place on the plan, in pixels.
  int At(double units) const { return static_cast<int>(std::lround(units * unit_)); }
  // Fills the pixels x0 <= x < x1, y0 <= y < y1 (clipped to the image).
  void Fill(int x0, int y0, int x1, int y1, Rgb colour) {
    for (int y = std::max(y0, 0); y < std::min(y1, size_); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, size_); ++x)
        pixels_[size_t(y) * size_t(size_) + size_t(x)] = colour;
  }
  // A box of the plan.
  void Box(double x, double y, double w, double h, Rgb colour) {
    Fill(At(x), At(y), At(x + w), At(y + h), colour);
  }
  std::vector<Rgb> Pixels() && { return std::move(pixels_); }

 private:
  int size_;
  double unit_;
  std::vector<Rgb> pixels_;
};

// Up to kDetailedSize: lines of one plan unit, at least one pixel.
void DrawPlain(Canvas& c, int size) {
  const int thick = std::max(1, c.At(1));
  auto hline = [&](double x0, double x1, double y, Rgb colour) {
    c.Fill(c.At(x0), c.At(y), c.At(x1 + 1), c.At(y) + thick, colour);
  };
  auto vline = [&](double x, double y0, double y1, Rgb colour) {
    c.Fill(c.At(x), c.At(y0), c.At(x) + thick, c.At(y1 + 1), colour);
  };
  auto dot = [&](double x, double y, Rgb colour) {
    c.Fill(c.At(x), c.At(y), c.At(x) + thick, c.At(y) + thick, colour);
  };
  c.Box(6, 8, 20, 20, kGray);    // the chip's package
  c.Box(8, 10, 16, 16, kTeal);   // its light-sensitive area
  for (int i = 0; i < 4; ++i) {  // pins on both sides
    hline(4, 5, 11 + 4 * i, kSilver);
    hline(26, 27, 11 + 4 * i, kSilver);
  }
  if (size >= 24) {  // the pixel grid; at 16 pixels it would fill the chip
    for (int k = 12; k < 24; k += 4) {
      vline(k, 10, 25, kNavy);
      hline(8, 23, k, kNavy);
    }
  }
  vline(24, 1, 7, kYellow);  // the star above the chip
  hline(21, 27, 4, kYellow);
  dot(24, 4, kWhite);  // its bright centre
  dot(5, 3, kWhite);   // two faint stars
  dot(13, 2, kWhite);
}

// From kDetailedSize: the same picture with the detail a large icon has room for, its
// lines `line` pixels thick (1 at 64 pixels, 4 at 256).
void DrawDetailed(Canvas& c, int size) {
  const int line = std::max(1, size / 64);
  // A point of the plan as a square of `n` lines centred on it.
  auto spot = [&](double x, double y, int n, Rgb colour) {
    const int half = n * line / 2;
    c.Fill(c.At(x) - half, c.At(y) - half, c.At(x) - half + n * line, c.At(y) - half + n * line,
           colour);
  };

  // The package, raised: lit from the top left.
  c.Box(6, 8, 20, 20, kGray);
  const int left = c.At(6), top = c.At(8), right = c.At(26), bottom = c.At(28);
  c.Fill(left, top, right, top + line, kWhite);
  c.Fill(left, top, left + line, bottom, kWhite);
  c.Fill(left, bottom - line, right, bottom, kBlack);
  c.Fill(right - line, top, right, bottom, kBlack);
  // Eight pins a side, each with its shadow below.
  for (int i = 0; i < 8; ++i) {
    const double y = 10.5 + 2 * i;
    for (double x : {3.0, 26.0}) {
      c.Box(x, y, 3, 1, kSilver);
      c.Fill(c.At(x), c.At(y + 1), c.At(x + 3), c.At(y + 1) + line, kBlack);
    }
  }
  // The light-sensitive area, sunk into the package, with a grid of 8 x 8 pixels.
  const int s_left = c.At(8), s_top = c.At(10), s_right = c.At(24), s_bottom = c.At(26);
  c.Fill(s_left, s_top, s_right, s_bottom, kTeal);
  c.Fill(s_left, s_top, s_right, s_top + line, kBlack);
  c.Fill(s_left, s_top, s_left + line, s_bottom, kBlack);
  c.Fill(s_left, s_bottom - line, s_right, s_bottom, kSilver);
  c.Fill(s_right - line, s_top, s_right, s_bottom, kSilver);
  for (int k = 1; k < 8; ++k) {  // centred on the plan's lines, so the cells match
    const int x = c.At(8 + 2 * k) - line / 2, y = c.At(10 + 2 * k) - line / 2;
    c.Fill(x, s_top + line, x + line, s_bottom - line, kNavy);
    c.Fill(s_left + line, y, s_right - line, y + line, kNavy);
  }
  // One pixel caught the star's light.
  c.Fill(c.At(18) - line / 2 + line, c.At(12) - line / 2 + line, c.At(20) - line / 2,
         c.At(14) - line / 2, kYellow);

  // The star: long rays across, short ones on the diagonals, a white core.
  const double sx = 24.5, sy = 4.5;
  const int cx = c.At(sx), cy = c.At(sy);
  c.Fill(cx - line, c.At(0.5), cx + line, c.At(8.5), kYellow);
  c.Fill(c.At(20.5), cy - line, c.At(28.5), cy + line, kYellow);
  for (int d = 1; d <= 4; ++d) {
    for (int sx_sign : {-1, 1}) {
      for (int sy_sign : {-1, 1}) {
        spot(sx + sx_sign * 0.45 * d, sy + sy_sign * 0.45 * d, 1, kYellow);
      }
    }
  }
  spot(sx, sy, 4, kYellow);
  spot(sx, sy, 2, kWhite);
  // Fainter stars, brightest first.
  spot(5.5, 3.5, 2, kWhite);
  spot(13.5, 2.5, 2, kWhite);
  for (const auto& [x, y] : {std::pair{2.5, 6.5},
                             {9.5, 5.5},
                             {17.5, 6.0},
                             {30.0, 9.5},
                             {29.5, 1.5},
                             {19.5, 1.5},
                             {1.5, 1.0}}) {
    spot(x, y, 1, kSilver);
  }
  spot(11.0, 30.5, 1, kGray);  // and one below, beyond the chip
  spot(28.5, 30.0, 1, kGray);
}

}  // namespace

std::vector<Rgb> Draw(int size) {
  Canvas canvas(size);
  if (size >= kDetailedSize) {
    DrawDetailed(canvas, size);
  } else {
    DrawPlain(canvas, size);
  }
  return std::move(canvas).Pixels();
}

}  // namespace calibrella::icon
