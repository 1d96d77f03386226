#include "TestFiles.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace calibrella::test {

ScratchDir::ScratchDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "calibrella-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Give back write permission that a test may have taken away before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TextCard(const std::string& text) {
  std::string card = text.substr(0, 80);
  card.resize(80, ' ');
  return card;
}

std::string RawCard(const std::string& key, const std::string& value) {
  std::string card = key;
  card.resize(8, ' ');
  return TextCard(card + "= " + value);
}

std::vector<std::string> FrameCards(int width, int height, const std::string& bzero,
                                    const std::vector<std::string>& extra) {
  std::vector<std::string> cards = {
      RawCard("SIMPLE", "                   T"),
      RawCard("BITPIX", "                  16"),
      RawCard("NAXIS", "                   2"),
      RawCard("NAXIS1", std::to_string(width)),
      RawCard("NAXIS2", std::to_string(height)),
  };
  if (!bzero.empty()) cards.push_back(RawCard("BZERO", bzero));
  cards.insert(cards.end(), extra.begin(), extra.end());
  return cards;
}

std::string FitsBytes(const std::vector<std::string>& cards, const std::vector<int32_t>& stored) {
  std::string bytes;
  for (const auto& c : cards) bytes += TextCard(c);
  bytes += TextCard("END");
  bytes.resize((bytes.size() + 2879) / 2880 * 2880, ' ');
  for (int32_t v : stored) {
    auto u = static_cast<uint16_t>(v);
    bytes += static_cast<char>(u >> 8);
    bytes += static_cast<char>(u & 0xFF);
  }
  if (!stored.empty()) bytes.resize((bytes.size() + 2879) / 2880 * 2880, '\0');
  return bytes;
}

std::vector<int32_t> StoredFromPhysical(const std::vector<uint16_t>& physical) {
  std::vector<int32_t> stored;
  stored.reserve(physical.size());
  for (uint16_t p : physical) stored.push_back(int32_t{p} - 32768);
  return stored;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TruncateTo(const std::string& path, size_t size) { std::filesystem::resize_file(path, size); }

void WriteFrame(const std::string& path, int width, int height,
                const std::vector<uint16_t>& physical, const std::string& exptime,
                const std::string& ccdtemp, const std::vector<std::string>& extra) {
  std::vector<std::string> more;
  if (!exptime.empty()) more.push_back(RawCard("EXPTIME", exptime));
  if (!ccdtemp.empty()) more.push_back(RawCard("CCD-TEMP", ccdtemp));
  more.insert(more.end(), extra.begin(), extra.end());
  WriteBytes(path, FitsBytes(FrameCards(width, height, "32768", more), StoredFromPhysical(physical)));
}

}  // namespace calibrella::test
