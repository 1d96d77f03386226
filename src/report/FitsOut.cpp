#include "report/FitsOut.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

#include "UTPlaca.h"
#include "platform/Files.h"
#include "report/OutputSet.h"

namespace calibrella::report {
namespace {

constexpr size_t kValueColumn = 30;   // fixed-format values end in column 30
constexpr size_t kHistoryText = 72;   // characters after "HISTORY "
constexpr size_t kRowsPerChunk = 64;  // rows transposed and written at a time
constexpr int32_t kTileColumns = 16;  // 16 floats: one 64-byte line of a row
constexpr double kFixedLimit = 1e15;  // from here on FixedText writes an exponent
constexpr int kFixedDigits = 16;      // integer digits below kFixedLimit, with the sign
constexpr int kMaxDecimals = 30;      // the most decimals FixedText writes

std::string KeyField(std::string_view key) {
  std::string card(key.substr(0, 8));
  card.resize(8, ' ');
  return card;
}

void AppendComment(std::string& card, std::string_view comment) {
  if (!comment.empty() && card.size() < kCardSize - 3) {
    card += " / ";
    card += comment;
  }
  card.resize(kCardSize, ' ');
}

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

void WritePadding(AtomicOutFile& out, uint64_t data_bytes) {
  const size_t rest = data_bytes % kBlockSize;
  if (rest == 0) return;
  const std::string zeros(kBlockSize - rest, '\0');
  out.Write(zeros.data(), zeros.size());
}

}  // namespace

std::string ValueCard(std::string_view key, std::string_view value, std::string_view comment) {
  std::string card = KeyField(key) + "= ";
  std::string v(value);
  if (card.size() + v.size() < kValueColumn)
    v.insert(0, kValueColumn - card.size() - v.size(), ' ');
  card += v;
  AppendComment(card, comment);
  return card;
}

std::string StringCard(std::string_view key, std::string_view text, std::string_view comment) {
  std::string quoted;
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  if (quoted.size() < 8) quoted.resize(8, ' ');
  if (quoted.size() > 68) quoted.resize(68);  // a card holds at most 68 characters of it
  std::string card = KeyField(key) + "= '" + quoted + "'";
  AppendComment(card, comment);
  return card;
}

std::vector<std::string> HistoryCards(std::string_view text, std::string_view prefix) {
  std::vector<std::string> cards;
  prefix = prefix.substr(0, kHistoryText / 2);
  const size_t room = kHistoryText - prefix.size();
  do {
    // Break after the last blank that fits, so words stay whole; a word longer than a
    // card (a long path) is cut where the card ends.
    size_t take = std::min(text.size(), room);
    if (take < text.size()) {
      const size_t blank = text.substr(0, room + 1).rfind(' ');
      if (blank != std::string_view::npos && blank > 0) take = blank;
    }
    std::string card = "HISTORY " + std::string(prefix) + std::string(text.substr(0, take));
    card.resize(kCardSize, ' ');
    cards.push_back(std::move(card));
    text.remove_prefix(take);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  } while (!text.empty());
  return cards;
}

std::string FixedText(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  decimals = std::clamp(decimals, 0, kMaxDecimals);
  // Fixed notation for the magnitudes a report shows; beyond them the shortest text that
  // reads back as the same double (with an exponent), so that no number runs to hundreds
  // of digits. Either way the text is the number: to_chars's result is always checked.
  if (std::fabs(value) >= kFixedLimit) return ShortestText(value);
  char buf[kFixedDigits + 2 + kMaxDecimals];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return ShortestText(value);
  std::string s(buf, r.ptr);
  if (s.starts_with("-") && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string ShortestText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  char buf[64];  // a double's shortest text takes at most 24 characters
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  if (r.ec != std::errc()) return "NaN";  // cannot happen with 64 characters
  std::string s(buf, r.ptr);
  // FITS readers want a decimal point or an exponent in a real value.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string UtcNowText() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd(day);
  const hh_mm_ss hms(now - day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()));
  return buf;
}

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
      if (sorted[next].x >= 0 && sorted[next].x < width) row[size_t(sorted[next].x)] = 1;
    }
    out.Write(row.data(), row.size());
  }
  WritePadding(out, uint64_t(width) * uint64_t(height));
  file.Done();
}

}  // namespace calibrella::report
