/*
 * Builds FITS files as strings of bytes, writes them to disk, and sets up the places and
 * conditions tests need: temporary directories, a small mounted disk, a process without root's
 * rights. A frame passes from WriteFrame through StoredFromPhysical and FrameCards to FitsBytes,
 * which lays out header and data, and then to WriteBytes. The directory, stream and disk types tie
 * their cleanup to their destructors, so a StreamFile closes its file before its directory goes.
 */
#include "TestFiles.h"

#if defined(__linux__)
#include <sys/mount.h>
#endif

#if !defined(_WIN32)
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace calibrella::test {

ScratchDir::ScratchDir() {
#if defined(_WIN32)
  // No mkdtemp: a random name, made only when it is new.
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = std::filesystem::temp_directory_path() /
            ("calibrella-test-" + std::to_string(random() % 1000000000));
    // False means the directory already existed, so a name in use leads to another try instead of
    // a shared directory.
    if (std::filesystem::create_directory(path_)) return;
  }
  throw std::runtime_error("cannot make a scratch directory");
#else
  // mkdtemp overwrites the six X's in place, so it needs a writable string that ends with them.
  std::string templ = (std::filesystem::temp_directory_path() / "calibrella-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = templ;
#endif
}

ScratchDir::~ScratchDir() {
  // Errors go into ec because an exception leaving a destructor would end the test program.
  std::error_code ec;
  // Give back write permission that a test may have taken away before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A directory is visited before the walk enters it, so the added rights let the next increment
    // open it.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // The walk yields only what is inside path_, so the top directory needs its own call.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// dir_ is declared before file_, so the directory exists by the time the file is opened in it.
StreamFile::StreamFile() : file_(std::fopen((dir_.path() / "stream").string().c_str(), "w+b")) {
  if (file_ == nullptr) throw std::runtime_error("no file for a stream in " + dir_.Dir());
}

StreamFile::~StreamFile() { std::fclose(file_); }

std::string StreamFile::Text() {
  // A stream must be flushed or repositioned between writing and reading. Reading to the end
  // leaves the position there, so later writes are appended.
  std::fflush(file_);
  std::rewind(file_);
  std::string text;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
    text.append(buffer, got);
  return text;
}

std::string TextCard(const std::string& text) {
  std::string card = text.substr(0, 80);
  card.resize(80, ' ');
  return card;
}

// The key is padded or cut to 8 characters, so "= " always fills columns 9 and 10.
std::string RawCard(const std::string& key, const std::string& value) {
  std::string card = key;
  card.resize(8, ' ');
  return TextCard(card + "= " + value);
}

std::string CompressedFrameBytes(bool tiles) {
  // The length is given because the literal holds zero bytes, where a plain conversion would stop:
  // 10 bytes, 8 of name and its closing zero make 19.
  if (!tiles)
    return std::string(
               "\x1f\x8b\x08\x08\0\0\0\0\0\x03"
               "d01.fits\0",
               19) +
           "xyz";
  auto header = [](const std::vector<std::string>& cards) {
    std::string bytes;
    for (const std::string& card : cards) bytes += card;
    bytes += TextCard("END");
    // Rounds up to whole 2880-byte blocks: four cards and END are 400 bytes, and (400 + 2879) /
    // 2880 gives 1 block.
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, ' ');
    return bytes;
  };
  return header({RawCard("SIMPLE", "                   T"),
                 RawCard("BITPIX", "                   8"),
                 RawCard("NAXIS", "                   0"),
                 RawCard("EXTEND", "                   T")}) +
         header({RawCard("XTENSION", "'BINTABLE'"), RawCard("BITPIX", "                   8"),
                 RawCard("NAXIS", "                   2"), RawCard("NAXIS1", "8"),
                 RawCard("NAXIS2", "3"), RawCard("PCOUNT", "24"), RawCard("GCOUNT", "1"),
                 RawCard("TFIELDS", "1"), RawCard("TTYPE1", "'COMPRESSED_DATA'"),
                 RawCard("TFORM1", "'1PB(8)'"), RawCard("ZIMAGE", "                   T"),
                 RawCard("ZBITPIX", "                  16"), RawCard("ZNAXIS", "2"),
                 RawCard("ZNAXIS1", "4"), RawCard("ZNAXIS2", "3"),
                 RawCard("ZCMPTYPE", "'RICE_1'")}) +
         std::string(2880, '\0');
}

std::vector<std::string> FrameCards(int width, int height, const std::string& bzero,
                                    const std::vector<std::string>& extra) {
  // FITS fixes the order of these first cards, so BZERO and the extra cards can only follow them.
  std::vector<std::string> cards = {
      RawCard("SIMPLE", "                   T"), RawCard("BITPIX", "                  16"),
      RawCard("NAXIS", "                   2"),  RawCard("NAXIS1", std::to_string(width)),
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
    // The conversion wraps modulo 65536 and so keeps the two's complement bits: -32768 becomes
    // 0x8000, written as 80 then 00.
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
  // Maps 0 to -32768, 32768 to 0 and 65535 to 32767, so the full unsigned range fits signed 16
  // bits.
  for (uint16_t p : physical) stored.push_back(int32_t{p} - 32768);
  return stored;
}

std::filesystem::path PathOf(const std::string& utf8) {
  // The char8_t string makes path take the bytes as UTF-8; from a plain string, Windows would use
  // its own narrow encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TruncateTo(const std::string& path, size_t size) { std::filesystem::resize_file(path, size); }

std::string RunUnprivileged(const std::function<std::string()>& body, bool& skipped) {
  skipped = false;
#if defined(_WIN32)
  skipped = true;
  return "file permissions are POSIX permissions";
#else
  if (::geteuid() != 0) return body();
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(fds[0]);
    std::string answer;
    int code = 0;
    // The user id goes last: once it is dropped, the process may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      answer = "root cannot drop its privileges here";
      code = 77;
    } else {
      // Runs in the child's copy of memory, so only the returned text reaches the caller;
      // variables that body changes stay unchanged in the parent.
      answer = body();
    }
    ssize_t ignored = ::write(fds[1], answer.data(), answer.size());
    (void)ignored;
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[256];
  // Reads until the write end is closed everywhere, which is why the parent closed its own copy
  // first. Reading before waitpid keeps a long answer from filling the pipe and blocking the child
  // for good.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) skipped = true;
  // A child killed by a signal may have sent nothing, and an empty answer would pass for success.
  if (!WIFEXITED(status)) answer += " (the child process died)";
  return answer;
#endif
}

void WriteFrame(const std::string& path, int width, int height,
                const std::vector<uint16_t>& physical, const std::string& exptime,
                const std::string& ccdtemp, const std::vector<std::string>& extra) {
  std::vector<std::string> more;
  // An empty exptime or ccdtemp leaves its card out, for frames that lack it.
  if (!exptime.empty()) more.push_back(RawCard("EXPTIME", exptime));
  if (!ccdtemp.empty()) more.push_back(RawCard("CCD-TEMP", ccdtemp));
  more.insert(more.end(), extra.begin(), extra.end());
  // The BZERO of 32768 must match the offset StoredFromPhysical subtracts, or readers would get
  // shifted pixels.
  WriteBytes(path,
             FitsBytes(FrameCards(width, height, "32768", more), StoredFromPhysical(physical)));
}

SmallDisk::SmallDisk(const std::string& dir, const std::string& options) : dir_(dir) {
  std::filesystem::create_directory(dir);
#if defined(__linux__)
  mounted_ =
      ::mount("calibrella-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
#else
  (void)options;  // a tmpfs of our own is a Linux thing: the test is skipped elsewhere
#endif
}

SmallDisk::~SmallDisk() {
#if defined(__linux__)
  // MNT_DETACH takes the mount out of the tree even while files on it are open. The directory
  // itself stays.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
#endif
}

bool SmallDisk::MakeReadOnly() {
#if defined(__linux__)
  // A remount replaces the mount's flags, so the two set at mounting are repeated.
  return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 nullptr) == 0;
#else
  return false;
#endif
}

// Stops only when a write fails, so call it only when mounted() is true; otherwise it fills the
// disk beneath the directory.
void SmallDisk::Fill() {
  std::ofstream out(dir_ + "/filler", std::ios::binary);
  const std::string chunk(4096, 'x');
  while (out.write(chunk.data(), chunk.size())) {
  }
}

}  // namespace calibrella::test
