// Writes the program's icon file: the CCD chip under a night sky of the Linux window's icon,
// drawn for 16, 32 and 48 pixels (each size drawn on its own, none a scaled copy) in colours
// of the classic 16-colour palette, as 32-bit images in one .ico file.
//
//   make_icon OUT.ico
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Rgb = uint32_t;  // 0xRRGGBB
constexpr Rgb kNavy = 0x000080, kSilver = 0xC0C0C0, kGray = 0x808080, kTeal = 0x008080,
              kYellow = 0xFFFF00, kWhite = 0xFFFFFF;

class Image {
 public:
  explicit Image(int size) : size_(size), pixels_(size_t(size) * size, kNavy) {}
  int Size() const { return size_; }
  Rgb At(int x, int y) const { return pixels_[size_t(y) * size_ + x]; }
  // Fills the pixels x0 <= x < x1, y0 <= y < y1 (clipped to the image).
  void Fill(int x0, int y0, int x1, int y1, Rgb colour) {
    for (int y = std::max(y0, 0); y < std::min(y1, size_); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, size_); ++x)
        pixels_[size_t(y) * size_ + x] = colour;
  }

 private:
  int size_;
  std::vector<Rgb> pixels_;
};

// Drawn on a 32-unit plan with every edge rounded to whole pixels of the size asked for.
Image Draw(int size) {
  Image image(size);
  const double unit = size / 32.0;
  auto at = [unit](double v) { return static_cast<int>(std::lround(v * unit)); };
  const int thick = std::max(1, at(1));  // a line of the plan: one unit, at least one pixel
  auto box = [&](double x, double y, double w, double h, Rgb c) {
    image.Fill(at(x), at(y), at(x + w), at(y + h), c);
  };
  auto hline = [&](double x0, double x1, double y, Rgb c) {
    image.Fill(at(x0), at(y), at(x1 + 1), at(y) + thick, c);
  };
  auto vline = [&](double x, double y0, double y1, Rgb c) {
    image.Fill(at(x), at(y0), at(x) + thick, at(y1 + 1), c);
  };
  auto dot = [&](double x, double y, Rgb c) {
    image.Fill(at(x), at(y), at(x) + thick, at(y) + thick, c);
  };
  box(6, 8, 20, 20, kGray);      // the chip's package
  box(8, 10, 16, 16, kTeal);     // its light-sensitive area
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
  return image;
}

void Put16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// One icon image: a bitmap header, the colour pixels bottom-up (blue, green, red, alpha),
// then the transparency mask, all pixels opaque.
std::string IconImage(const Image& image) {
  const int n = image.Size();
  std::string out;
  Put32(out, 40);
  Put32(out, uint32_t(n));
  Put32(out, uint32_t(2 * n));  // colour rows and mask rows
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);  // uncompressed
  const uint32_t mask_row = uint32_t((n + 31) / 32 * 4);
  Put32(out, uint32_t(n * n * 4) + mask_row * uint32_t(n));
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  for (int y = n - 1; y >= 0; --y) {
    for (int x = 0; x < n; ++x) {
      const Rgb c = image.At(x, y);
      out += char(c & 0xFF);
      out += char((c >> 8) & 0xFF);
      out += char((c >> 16) & 0xFF);
      out += char(0xFF);
    }
  }
  out.append(size_t(mask_row) * n, '\0');
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUT.ico\n");
    return 2;
  }
  const int sizes[] = {16, 32, 48};
  std::vector<std::string> images;
  for (int size : sizes) images.push_back(IconImage(Draw(size)));
  std::string file;
  Put16(file, 0);
  Put16(file, 1);  // an icon
  Put16(file, uint16_t(images.size()));
  uint32_t offset = uint32_t(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    file += char(sizes[i]);
    file += char(sizes[i]);
    file += char(0);  // no palette
    file += char(0);
    Put16(file, 1);   // planes
    Put16(file, 32);  // bits per pixel
    Put32(file, uint32_t(images[i].size()));
    Put32(file, offset);
    offset += uint32_t(images[i].size());
  }
  for (const std::string& image : images) file += image;
  FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() ||
      std::fclose(f) != 0) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
