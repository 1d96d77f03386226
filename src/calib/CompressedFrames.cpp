#include "calib/CompressedFrames.h"

#include <algorithm>
#include <memory>

#include "UTPlaca.h"
#include "platform/Files.h"

namespace calibrella {
namespace {

// A header longer than this is not looked through: fpack writes a few cards before its
// table.
constexpr int kMaxHeaderBlocks = 8;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithNoCase(const std::string& name, std::string_view tail) {
  if (name.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), name.end() - static_cast<long>(tail.size()),
                    [](char t, char n) { return t == Lower(n); });
}

// The value of a card as the frame's keywords are read: columns 10 to 79, cut at "/",
// trimmed.
std::string ValueOf(const std::string& card) {
  std::string value = card.substr(10, 69);
  const size_t slash = value.find('/');
  if (slash != std::string::npos) value.resize(slash);
  return TrimCard(value);
}

// The cards of the header that starts at `offset`, up to its END card, and the offset of
// the block after it; false when the file ends first or the header is too long.
bool ReadHeader(InFile& file, uint64_t& offset, std::vector<std::string>& cards) {
  std::string block(kBlockSize, '\0');
  for (int b = 0; b < kMaxHeaderBlocks; ++b) {
    if (offset + kBlockSize > file.size()) return false;
    file.ReadExactlyAt(block.data(), kBlockSize, offset);
    offset += kBlockSize;
    for (size_t c = 0; c < kCardsPerBlock; ++c) {
      std::string card = block.substr(c * kCardSize, kCardSize);
      if (TrimCard(card) == "END") return true;
      cards.push_back(std::move(card));
    }
  }
  return false;
}

std::string KeyValue(const std::vector<std::string>& cards, const char* key) {
  for (const std::string& card : cards)
    if (KeywordOf(card) == key) return ValueOf(card);
  return {};
}

}  // namespace

Compression CompressionOf(const std::string& path) {
  try {
    if (!FileExists(path)) return Compression::kNone;
    InFile file(path);
    unsigned char mark[2] = {0, 0};
    if (file.size() < 2) return Compression::kNone;
    file.ReadExactlyAt(mark, 2, 0);
    // gzip's mark, and compress's, which gunzip also reads.
    if (mark[0] == 0x1F && (mark[1] == 0x8B || mark[1] == 0x9D)) return Compression::kWhole;
    uint64_t offset = 0;
    std::vector<std::string> primary, extension;
    if (!ReadHeader(file, offset, primary)) return Compression::kNone;
    if (KeyValue(primary, "SIMPLE") != "T" || KeyValue(primary, "NAXIS") != "0")
      return Compression::kNone;
    if (!ReadHeader(file, offset, extension)) return Compression::kNone;
    if (KeyValue(extension, "ZIMAGE") == "T") return Compression::kTiles;
  } catch (const std::exception&) {
    // A file that cannot be read is told as the loader tells it.
  }
  return Compression::kNone;
}

Compression CompressionOfName(const std::string& name) {
  for (const char* frame : {".fit", ".fits", "fts"}) {
    if (EndsWithNoCase(name, std::string(frame) + ".fz")) return Compression::kTiles;
    if (EndsWithNoCase(name, std::string(frame) + ".gz") ||
        EndsWithNoCase(name, std::string(frame) + ".z"))
      return Compression::kWhole;
  }
  return Compression::kNone;
}

const char* DecompressingProgram(Compression compression) {
  return compression == Compression::kTiles ? "funpack" : "gunzip";
}

std::string CompressedFrameText(Compression compression) {
  return std::string("Fotograma comprimido") +
         (compression == Compression::kTiles ? " con fpack" : "") + ": descomprímelo con " +
         DecompressingProgram(compression);
}

}  // namespace calibrella
