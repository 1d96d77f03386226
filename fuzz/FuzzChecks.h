// The checks behind the fuzz targets, shared with the regression test that replays the
// inputs the fuzzers once broke (tests/FuzzRegress_test.cpp), so both run the same code.
//
// CheckFrameBytes: the bytes are a frame file. LoadFits must load it, refuse it with a
// message, or raise one of the platform's failures; a crash, a hang or any other exception
// is a fault. What it loads must agree with a plain reading of the bytes, and must come back
// the same after SaveFits and a second LoadFits. LoadFitsHeader must decide as LoadFits does.
//
// CheckNumberText: the bytes are a text as a header value or an exposure-time line. The
// integer text and the numeric value test are held against small reference readers written
// from their rules, and every accepted value must survive being written out and read again.
//
// A broken invariant throws InvariantBroken (not a platform failure): libFuzzer sees the
// uncaught exception as a crash and keeps the input; GoogleTest reports it as a failure.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "UTPlaca.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/NumText.h"

namespace calibrella::fuzz {

struct InvariantBroken : std::logic_error {
  using std::logic_error::logic_error;
};

#define CALIBRELLA_FUZZ_CHECK(cond, detail)                                                       \
  do {                                                                                            \
    if (!(cond))                                                                                  \
      throw ::calibrella::fuzz::InvariantBroken(std::string(#cond) + ": " + std::string(detail)); \
  } while (0)

// A file of this process under a scratch directory, removed with the object.
class ScratchPath {
 public:
  ScratchPath(const std::string& dir, const char* name)
      : path_(dir + "/calibrella-fuzz-" + std::to_string(::getpid()) + "-" + name) {}
  ~ScratchPath() { std::remove(path_.c_str()); }
  const std::string& str() const { return path_; }
  void Write(std::string_view bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path_);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path_);
  }

 private:
  std::string path_;
};

// /dev/shm when the machine has it (no disk traffic per input), else the temporary directory.
inline std::string ScratchDirectory() {
  if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// ---- Frames -------------------------------------------------------------------------------

// The frame file as a plain reading of its bytes sees it: the cards before the first card
// that trims to END (whole cards only), and where the data begins.
struct PlainHeader {
  bool ended = false;
  std::vector<Card> cards;
  uint64_t data_start = 0;
};

inline PlainHeader ReadPlainHeader(std::string_view bytes) {
  PlainHeader h;
  for (size_t at = 0; at + kCardSize <= bytes.size(); at += kCardSize) {
    std::string_view card = bytes.substr(at, kCardSize);
    if (TrimCard(card) == "END") {
      h.ended = true;
      h.data_start = (at / kBlockSize + 1) * kBlockSize;
      return h;
    }
    h.cards.emplace_back(card);
  }
  return h;
}

inline size_t CountKeyword(const std::vector<Card>& cards, std::string_view key) {
  size_t n = 0;
  for (const Card& c : cards) n += KeywordOf(c) == key;
  return n;
}

// The header LoadFits leaves: the file's cards with the last BZERO card reading 0.0.
inline std::vector<Card> WithBzeroZero(std::vector<Card> cards) {
  TPlaca frame(nullptr);
  frame.Header = std::move(cards);
  frame.SetKey("BZERO", "0.0", "");
  return frame.Header;
}

inline const std::vector<std::string>& RefusalTexts() {
  static const std::vector<std::string> texts = {
      "Formato FITS Desconocido",
      "Solo se admiten FITS bidimensionales",
      "Solo se admiten FITS de 16 bits",
      "BSCALE no es igual a 1",
      "Cabecera FITS incompleta: el fichero termina antes de la tarjeta END",
      "Dimensiones FITS nulas: NAXIS1 o NAXIS2 vale 0",
      "Datos FITS incompletos: el fichero termina antes del último píxel",
  };
  return texts;
}

inline bool IsRefusalText(const std::string& text) {
  for (const auto& t : RefusalTexts())
    if (t == text) return true;
  return false;
}

// Every pixel against the bytes: stored big-endian value plus the offset, modulo 65536.
inline void CheckPixelsAgainstBytes(const TPlaca& frame, std::string_view bytes,
                                    uint64_t data_start, uint16_t offset) {
  const uint32_t w = frame.Width();
  const uint32_t h = frame.Height();
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const size_t at = data_start + (size_t{y} * w + x) * 2;
      const auto hi = static_cast<unsigned char>(bytes[at]);
      const auto lo = static_cast<unsigned char>(bytes[at + 1]);
      const auto expected = static_cast<uint16_t>(((hi << 8) | lo) + offset);
      CALIBRELLA_FUZZ_CHECK(frame.GetPixel(x, y) == expected,
                            "pixel " + std::to_string(x) + "," + std::to_string(y));
    }
  }
  CALIBRELLA_FUZZ_CHECK(frame.GetPixel(w, 0) == 0 && frame.GetPixel(0, h) == 0, "outside");
}

// SaveFits, then LoadFits of what it wrote: the same grid and, with at most one BZERO card,
// the same header.
inline void CheckRoundTrip(TPlaca& frame, const std::string& dir) {
  const std::vector<Card> header = frame.Header;
  ScratchPath out(dir, "out.fit");
  CALIBRELLA_FUZZ_CHECK(frame.SaveFits(out.str()), "SaveFits gave false");
  CALIBRELLA_FUZZ_CHECK(frame.Header == header, "SaveFits changed the header");

  const uint64_t header_blocks = (header.size() + 1 + kCardsPerBlock - 1) / kCardsPerBlock;
  const uint64_t data_blocks = (frame.Image.Count() * 2 + kBlockSize - 1) / kBlockSize;
  InFile written(out.str());
  CALIBRELLA_FUZZ_CHECK(written.size() == (header_blocks + data_blocks) * kBlockSize,
                        "saved size " + std::to_string(written.size()));

  TPlaca again(nullptr);
  CALIBRELLA_FUZZ_CHECK(again.LoadFits(out.str()), "reload refused: " + again.LastError);
  CALIBRELLA_FUZZ_CHECK(again.Width() == frame.Width() && again.Height() == frame.Height(),
                        "reloaded size");
  if (CountKeyword(header, "BZERO") > 1) return;  // the first BZERO card still rules
  CALIBRELLA_FUZZ_CHECK(again.Header == header, "reloaded header");
  CALIBRELLA_FUZZ_CHECK(
      std::memcmp(again.Image.Data(), frame.Image.Data(), frame.Image.Count() * 2) == 0,
      "reloaded pixels");
}

// LoadFitsHeader, which the verification uses, decides every file as LoadFits does and
// leaves the same cards, size and message; only the pixel values are not read.
inline void CheckHeaderLoadAgrees(const std::string& path, const TPlaca& full, bool loaded,
                                  const std::string& raised) {
  TPlaca cards(nullptr);
  bool got = false;
  std::string raised_here;
  try {
    got = cards.LoadFitsHeader(path);
  } catch (const Exception& e) {
    raised_here = e.what();
  }
  CALIBRELLA_FUZZ_CHECK(raised_here == raised, "header-only load raised " + raised_here);
  CALIBRELLA_FUZZ_CHECK(got == loaded, "header-only load decided otherwise");
  CALIBRELLA_FUZZ_CHECK(cards.LastError == full.LastError, cards.LastError);
  CALIBRELLA_FUZZ_CHECK(cards.Header == full.Header, "header-only load's cards");
  CALIBRELLA_FUZZ_CHECK(cards.Width() == full.Width() && cards.Height() == full.Height(),
                        "header-only load's size");
}

inline void CheckFrameBytes(std::string_view bytes, const std::string& dir) {
  ScratchPath in(dir, "in.fit");
  in.Write(bytes);
  TPlaca frame(nullptr);
  bool loaded = false;
  std::string raised;
  try {
    loaded = frame.LoadFits(in.str());
  } catch (const Exception& e) {
    raised = e.what();
    CALIBRELLA_FUZZ_CHECK(!raised.empty(), "empty failure text");
  }
  CheckHeaderLoadAgrees(in.str(), frame, loaded, raised);
  if (!raised.empty()) {
    // A raised failure: a platform text, and nothing of the frame changed but its cards.
    CALIBRELLA_FUZZ_CHECK(frame.Width() == 0 && frame.Height() == 0, "size after a failure");
    CALIBRELLA_FUZZ_CHECK(frame.LastError == "UTPlaca BETA", "LastError after a failure");
    return;
  }
  const PlainHeader plain = ReadPlainHeader(bytes);
  if (!loaded) {
    CALIBRELLA_FUZZ_CHECK(IsRefusalText(frame.LastError), frame.LastError);
    CALIBRELLA_FUZZ_CHECK(frame.Width() == 0 && frame.Height() == 0 && frame.Image.Count() == 0,
                          "size after a refusal");
    if (plain.ended && frame.LastError != RefusalTexts()[4]) {
      CALIBRELLA_FUZZ_CHECK(frame.Header == plain.cards, "refused file's cards");
    }
    return;
  }

  CALIBRELLA_FUZZ_CHECK(plain.ended, "loaded without an END card");
  CALIBRELLA_FUZZ_CHECK(frame.Header == WithBzeroZero(plain.cards), "loaded header");
  CALIBRELLA_FUZZ_CHECK(frame.LastError == "UTPlaca BETA", "success changed LastError");
  TPlaca file_cards(nullptr);
  file_cards.Header = plain.cards;
  CALIBRELLA_FUZZ_CHECK(file_cards.GetKey("SIMPLE") == "T" && file_cards.GetKey("NAXIS") == "2" &&
                            file_cards.GetKey("BITPIX") == "16",
                        "loaded a frame its checks refuse");
  const auto width = static_cast<uint16_t>(StrToInt(file_cards.GetKey("NAXIS1")));
  const auto height = static_cast<uint16_t>(StrToInt(file_cards.GetKey("NAXIS2")));
  CALIBRELLA_FUZZ_CHECK(frame.Width() == width && frame.Height() == height && width > 0 &&
                            height > 0 && frame.Image.Count() == size_t{width} * height,
                        "loaded size");
  CALIBRELLA_FUZZ_CHECK(bytes.size() >= plain.data_start + frame.Image.Count() * 2,
                        "loaded more pixels than the file holds");
  const std::string bzero = file_cards.GetKey("BZERO");
  const auto offset = static_cast<uint16_t>(bzero.empty() ? 0 : RoundHalfEven(StrToFloat(bzero)));
  CheckPixelsAgainstBytes(frame, bytes, plain.data_start, offset);
  CheckRoundTrip(frame, dir);
}

// ---- Number texts -------------------------------------------------------------------------

// Integer text read straight from its rule, with a 64-bit value that cannot overflow.
inline bool ReferenceInteger(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string_view s = text.substr(i);
  std::string_view digits;
  int base = 10;
  bool negative = false;
  if (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X") {
    digits = s.substr(2), base = 16;
  } else if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X')) {
    digits = s.substr(1), base = 16;
  } else {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) negative = s[0] == '-', s.remove_prefix(1);
    digits = s;
  }
  if (digits.empty()) return false;
  int64_t v = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    v = v * base + d;
    if (v > (int64_t{1} << 32)) return false;  // past every limit below, and no overflow
  }
  if (base == 16) {
    if (v > 0xFFFFFFFFll) return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// The numeric value test straight from its rule; on success also the significant digits
// (no leading zeros, empty for zero) and the decimal exponent of the first of them, capped
// far beyond any double, so that the magnitude can be judged without converting.
struct PlainNumber {
  std::string digits;
  int64_t exponent = 0;  // value = 0.d1d2d3... x 10^(exponent + 1)
};

inline bool ReferenceNumeric(std::string_view text, PlainNumber& n) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  std::string_view s = text.substr(b, e - b);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string all;  // every mantissa digit, point removed
  int64_t int_digits = 0;
  bool point = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') all += s[i++], ++int_digits;
  if (i < s.size() && s[i] == '.') {
    point = true;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') all += s[i++];
  }
  if (all.empty() && !point) return false;
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i] == '-', ++i;
    size_t first = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      exp = std::min<int64_t>(exp * 10 + (s[i] - '0'), int64_t{1} << 40);
      ++i;
    }
    if (i == first) return false;
    if (neg) exp = -exp;
  }
  if (i != s.size()) return false;
  size_t lead = all.find_first_not_of('0');
  if (lead == std::string::npos) {
    n.digits.clear();
    n.exponent = 0;
    return true;
  }
  n.digits = all.substr(lead);
  n.exponent = exp + int_digits - 1 - static_cast<int64_t>(lead);
  return true;
}

// A failure's text as what() gives it: a C string, so it ends at a NUL byte of the text.
inline std::string FailureText(const std::string& text) { return std::string(text.c_str()); }

inline bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline void CheckIntegerText(const std::string& text) {
  int32_t value = 0;
  int32_t expected = 0;
  const bool ok = TryIntegerText(text, value);
  const bool reference = ReferenceInteger(text, expected);
  CALIBRELLA_FUZZ_CHECK(ok == reference, "integer text acceptance");
  if (!ok) {
    try {
      StrToInt(text);
      CALIBRELLA_FUZZ_CHECK(false, "StrToInt accepted a refused text");
    } catch (const EConvertError& e) {
      CALIBRELLA_FUZZ_CHECK(e.what() == FailureText("'" + text + "' is not a valid integer value"),
                            e.what());
    }
    return;
  }
  CALIBRELLA_FUZZ_CHECK(value == expected, "integer value");
  CALIBRELLA_FUZZ_CHECK(StrToInt(text) == value, "StrToInt value");
  int32_t again = 0;
  CALIBRELLA_FUZZ_CHECK(TryIntegerText(std::to_string(value), again) && again == value,
                        "decimal form read back");
  // The exposure value written into a header reads back as the same number.
  double exposure = 0;
  CALIBRELLA_FUZZ_CHECK(TryStrToFloat(FormatTwoDecimals(value), exposure) && exposure == value,
                        "two-decimal form read back");
}

inline void CheckNumericText(const std::string& text) {
  PlainNumber plain;
  const bool numeric = IsNumeric(text);
  CALIBRELLA_FUZZ_CHECK(numeric == ReferenceNumeric(text, plain), "numeric test");
  double value = 0;
  const bool ok = TryStrToFloat(text, value);
  // Out of the double range above: past 1.7976931348623158079e308, where the largest
  // double stops being the nearest. Texts within a hair of that edge are not judged.
  const bool overflow =
      !plain.digits.empty() &&
      (plain.exponent > 308 || (plain.exponent == 308 && plain.digits > "1797693134862315808"));
  const bool in_range = plain.digits.empty() || plain.exponent < 308 ||
                        (plain.exponent == 308 && plain.digits < "1797693134862315807");
  if (!numeric) {
    CALIBRELLA_FUZZ_CHECK(!ok, "a non-numeric text converted");
  } else if (overflow) {
    CALIBRELLA_FUZZ_CHECK(!ok, "an overflowing text converted");
  } else if (in_range) {
    CALIBRELLA_FUZZ_CHECK(ok, "a numeric text in range refused");
  }
  if (!ok) {
    try {
      StrToFloat(text);
      CALIBRELLA_FUZZ_CHECK(false, "StrToFloat accepted a refused text");
    } catch (const EConvertError& e) {
      CALIBRELLA_FUZZ_CHECK(
          e.what() == FailureText("'" + text + "' is not a valid floating point value"), e.what());
    }
    return;
  }
  CALIBRELLA_FUZZ_CHECK(std::isfinite(value), "not finite");
  CALIBRELLA_FUZZ_CHECK(SameDouble(StrToFloat(text), value), "StrToFloat value");
  // The same number from a second form of the text: its digits and exponent alone.
  if (!plain.digits.empty() && std::fabs(value) >= 2.2250738585072014e-308) {
    std::string digits = plain.digits.substr(0, 800);
    std::string second = "0." + digits + "e" + std::to_string(plain.exponent + 1);
    double expected = 0;
    auto [ptr, ec] = std::from_chars(second.data(), second.data() + second.size(), expected);
    const bool truncated = digits.size() < plain.digits.size();
    if (ec == std::errc() && !truncated) {
      CALIBRELLA_FUZZ_CHECK(SameDouble(std::fabs(value), expected), "value against " + second);
    }
  }
  // Written out in the shortest form and read back: the same double, sign of zero included.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  CALIBRELLA_FUZZ_CHECK(ec == std::errc(), "to_chars");
  const std::string shortest(buf, end);
  double again = 0;
  CALIBRELLA_FUZZ_CHECK(TryStrToFloat(shortest, again) && SameDouble(again, value),
                        "shortest form read back: " + shortest);
  // As a header value: SetKey writes it, GetKey gives it back unchanged.
  if (text.size() <= 60 && text.front() != ' ' && text.back() != ' ') {
    TPlaca frame(nullptr);
    frame.SetKey("KEY", text, "");
    CALIBRELLA_FUZZ_CHECK(frame.GetKey("KEY") == text, "header value read back");
  }
}

inline void CheckNumberText(std::string_view bytes) {
  const std::string text(bytes);
  CheckIntegerText(text);
  CheckNumericText(text);
}

}  // namespace calibrella::fuzz
