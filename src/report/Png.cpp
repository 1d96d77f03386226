/*
 * Encodes 8-bit grey pixels as a PNG held in a string, and turns bytes into base64 text. GreyPng
 * puts a zero filter byte before each row, compresses the rows with zlib and wraps the result in
 * three chunks, each given its length, type and checksum by Chunk. Base64 stands apart and takes
 * any bytes, so a PNG can go through it into a page.
 */
#include "report/Png.h"

#include <zlib.h>

#include <stdexcept>

#include "platform/Errors.h"

namespace calibrella::report {
namespace {

// Most significant byte first, as PNG stores its numbers.
void PutU32(std::string& out, uint32_t v) {
  out += char(v >> 24);
  out += char(v >> 16);
  out += char(v >> 8);
  out += char(v);
}

void Chunk(std::string& out, const char type[4], const std::string& data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so those two are joined first.
  std::string body(type, 4);
  body += data;
  out += body;
  PutU32(out, static_cast<uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

}  // namespace

std::string GreyPng(const std::vector<uint8_t>& pixels, int width, int height) {
  // Each scanline starts with its filter type; 0 keeps the bytes as they are.
  std::string raw;
  raw.reserve(size_t(height) * (size_t(width) + 1));
  for (int y = 0; y < height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(pixels.data()) + size_t(y) * size_t(width),
               size_t(width));
  }
  uLongf packed_size = compressBound(uLong(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    throw EOutOfMemory();
  }
  // compress2 has replaced the bound with the real length; without the cut the unused tail would
  // enter IDAT.
  packed.resize(packed_size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutU32(ihdr, uint32_t(width));
  PutU32(ihdr, uint32_t(height));
  ihdr += char(8);  // bit depth
  ihdr += char(0);  // greyscale
  ihdr += char(0);  // deflate
  ihdr += char(0);  // adaptive filtering
  ihdr += char(0);  // no interlace
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", std::string());
  return png;
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                       uint32_t(uint8_t(bytes[i + 2]));
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // One byte left gives two digits and "==", two give three digits and "=": "M" (0x4D) becomes
  // digits 19 and 16, "TQ==".
  if (i < bytes.size()) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace calibrella::report
