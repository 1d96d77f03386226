// Writes the program's icon file: the CCD chip under a night sky of the Linux window's icon
// (ui/IconArt.h), drawn for each size Windows shows it at, 16 to 64 pixels (each drawn on
// its own, none a scaled copy), as 32-bit images in one .ico file.
//
//   make_icon OUT.ico
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/IconArt.h"

namespace {

namespace icon = calibrella::icon;

using icon::Rgb;

// The sizes Windows asks for: the small icon (16) and the large one (32) at 100, 125, 150
// and 200 % scale, and 48 for the desktop and Explorer.
constexpr int kSizes[] = {16, 20, 24, 32, 40, 48, 64};

void Put16(std::string& out, uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// One icon image of n x n pixels: a bitmap header, the colour pixels bottom-up (blue,
// green, red, alpha), then the transparency mask, all pixels opaque.
std::string IconImage(const std::vector<Rgb>& pixels, int n) {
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
      const Rgb c = pixels[size_t(y) * size_t(n) + size_t(x)];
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
  std::vector<std::string> images;
  for (int size : kSizes) images.push_back(IconImage(icon::Draw(size), size));
  std::string file;
  Put16(file, 0);
  Put16(file, 1);  // an icon
  Put16(file, uint16_t(images.size()));
  uint32_t offset = uint32_t(6 + 16 * images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    file += char(kSizes[i]);
    file += char(kSizes[i]);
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
