// Numbers and header cards as text, the same in every file and page the program writes:
// "." always, and cards of 80 characters with their values where FITS readers look.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace calibrella::report {

// A card whose value is written as given, right-aligned to column 30 (numbers, T, F).
std::string ValueCard(std::string_view key, std::string_view value, std::string_view comment);
// A card with a character string value: quoted, quotes inside doubled, at least 8 characters.
std::string StringCard(std::string_view key, std::string_view text, std::string_view comment);
// HISTORY cards carrying the text, split between words over as many cards as it needs
// (a word longer than a card is cut); each card's text starts with prefix.
std::vector<std::string> HistoryCards(std::string_view text, std::string_view prefix = "");

// A number with the given decimals, "." always.
std::string FixedText(double value, int decimals);
// The shortest text that reads back as the same double ("." always, exponent when needed).
std::string ShortestText(double value);
// The current UTC time as FITS wants it in DATE: "YYYY-MM-DDThh:mm:ss".
std::string UtcNowText();

}  // namespace calibrella::report
