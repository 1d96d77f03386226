/*
 * Turns a master grid or a list of pixels into the bytes of a FITS image and sends them to an
 * output file in order: header, data, padding. Both writers build their header the same way, the
 * fixed image cards first and the caller's after them, and call Done only once the padding is out.
 * The float writer turns the grid's columns into rows through a small buffer; the mask writer
 * walks a sorted pixel list once, row by row.
 */
#include "outputs/FitsOut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "UTPlaca.h"
#include "outputs/OutputSet.h"
#include "platform/Files.h"

namespace calibrella::report {
namespace {

constexpr size_t kRowsPerChunk = 64;  // rows transposed and written at a time
constexpr int32_t kTileColumns = 16;  // 16 floats: one 64-byte line of a row

// A card too long is cut and a short one filled with blanks, so each card starts at a multiple of
// the card size. The total is then rounded up to whole blocks: 36 cards with END fill 2880 bytes
// exactly and add nothing, while 37 take 2960 bytes and grow to 5760.
std::string HeaderBytes(const std::vector<std::string>& mandatory,
                        const std::vector<std::string>& cards) {
  std::string bytes;
  for (const auto* list : {&mandatory, &cards}) {
    for (const std::string& card : *list) {
      std::string c = card.substr(0, kCardSize);
      c.resize(kCardSize, ' ');
      bytes += c;
    }
  }
  std::string end = "END";
  end.resize(kCardSize, ' ');
  bytes += end;
  bytes.resize((bytes.size() + kBlockSize - 1) / kBlockSize * kBlockSize, ' ');
  return bytes;
}

std::vector<std::string> ImageCards(int bitpix, int32_t width, int32_t height) {
  return {ValueCard("SIMPLE", "T", "conforms to FITS standard"),
          ValueCard("BITPIX", std::to_string(bitpix), "bits per data value"),
          ValueCard("NAXIS", "2", "number of axes"),
          ValueCard("NAXIS1", std::to_string(width), "columns"),
          ValueCard("NAXIS2", std::to_string(height), "rows")};
}

// A 100 x 100 mask has 10000 data bytes, 1360 past the third block, so 1520 zeros follow. Data
// that ends on a block boundary gets none.
void WritePadding(AtomicOutFile& out, uint64_t data_bytes) {
  const size_t rest = data_bytes % kBlockSize;
  if (rest == 0) return;
  const std::string zeros(kBlockSize - rest, '\0');
  out.Write(zeros.data(), zeros.size());
}

}  // namespace

void WriteFloatFits(const std::string& path, const MasterGrid& grid,
                    const std::vector<std::string>& cards, OutputSet* set) {
  const int32_t width = grid.Width();
  const int32_t height = grid.Height();
  OutputFile file(path, set);
  AtomicOutFile& out = *file;
  const std::string header = HeaderBytes(ImageCards(-32, width, height), cards);
  out.Write(header.data(), header.size());
  std::vector<uint32_t> rows(size_t(width) * kRowsPerChunk);
  std::vector<double> pieces(size_t(kTileColumns) * kRowsPerChunk);  // a tile's values
  for (int32_t y0 = 0; y0 < height; y0 += int32_t(kRowsPerChunk)) {
    // The last chunk may be short: 100 rows are written as 64 and then 36. The pieces keep their
    // stride of kRowsPerChunk even then.
    const int32_t n = std::min<int32_t>(int32_t(kRowsPerChunk), height - y0);
    // Tiles of kTileColumns columns: each row of a tile is one cache line of output, and
    // the tile's column pieces stay in cache while its rows are written.
    for (int32_t x0 = 0; x0 < width; x0 += kTileColumns) {
      const int32_t x1 = std::min(width, x0 + kTileColumns);
      for (int32_t x = x0; x < x1; ++x)
        grid.Values(x, y0, size_t(n), &pieces[size_t(x - x0) * kRowsPerChunk]);
      for (int32_t r = 0; r < n; ++r) {
        uint32_t* out = rows.data() + size_t(r) * size_t(width);
        for (int32_t x = x0; x < x1; ++x) {
          const float f = static_cast<float>(pieces[size_t(x - x0) * kRowsPerChunk + size_t(r)]);
          uint32_t bits;
          std::memcpy(&bits, &f, sizeof bits);
          // FITS stores big-endian values, so the float's bits are swapped as an integer; a
          // swapped pattern held as a float could be altered.
          out[x] = __builtin_bswap32(bits);
        }
      }
    }
    out.Write(rows.data(), size_t(n) * size_t(width) * sizeof(uint32_t));
  }
  WritePadding(out, uint64_t(width) * uint64_t(height) * 4);
  file.Done();
}

void WriteMaskFits(const std::string& path, int32_t width, int32_t height,
                   const std::vector<PixelXY>& set, const std::vector<std::string>& cards,
                   OutputSet* outputs) {
  // Sorted in a copy, so the caller's list keeps its order. Row order is what lets `next` only
  // move forward below.
  std::vector<PixelXY> sorted = set;
  std::sort(sorted.begin(), sorted.end(),
            [](const PixelXY& a, const PixelXY& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  OutputFile file(path, outputs);
  AtomicOutFile& out = *file;
  const std::string header = HeaderBytes(ImageCards(8, width, height), cards);
  out.Write(header.data(), header.size());
  std::vector<uint8_t> row(size_t(width), 0);
  size_t next = 0;
  for (int32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), uint8_t{0});
    for (; next < sorted.size() && sorted[next].y == y; ++next) {
      // A pixel whose column lies outside the image is passed over, and one listed twice just
      // stores 1 again.
      if (sorted[next].x >= 0 && sorted[next].x < width) row[size_t(sorted[next].x)] = 1;
    }
    out.Write(row.data(), row.size());
  }
  WritePadding(out, uint64_t(width) * uint64_t(height));
  file.Done();
}

}  // namespace calibrella::report
