#include "analysis/Texts.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "UTPlaca.h"

namespace calibrella::report {
namespace {

constexpr size_t kValueColumn = 30;   // fixed-format values end in column 30
constexpr size_t kHistoryText = 72;   // characters after "HISTORY "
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
}  // namespace calibrella::report
