// Helpers for tests that write small FITS files: a scratch directory per test, raw file
// builders that lay out cards and data byte by byte, and damage helpers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace calibrella::test {

// A fresh directory under the system's temporary directory, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A file in it, joined with "/" as the program joins its folder and a name.
  std::string File(const std::string& name) const { return Dir() + name; }
  // Path of the directory ending with "/", as the program directory is held.
  std::string Dir() const { return path_.string() + "/"; }

 private:
  std::filesystem::path path_;
};

// A file to stand for a standard stream of a run in this process, in a folder of its own
// and removed with it. Not tmpfile(): Wine's C runtime names those so that test programs
// making theirs at the same moment can be refused one.
class StreamFile {
 public:
  StreamFile();
  ~StreamFile();
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;

  std::FILE* get() const { return file_; }
  // Everything written to it so far.
  std::string Text();

 private:
  ScratchDir dir_;
  std::FILE* file_ = nullptr;
};

// An 80-byte card "KEY     = value" (value written from column 11, as given).
std::string RawCard(const std::string& key, const std::string& value);
// A card of exactly the given text, padded to 80.
std::string TextCard(const std::string& text);

// The start of a compressed frame file: with tiles, what fpack writes (a primary header
// without an image, then the header of a tile-compressed 16-bit image of 4 x 3 in a binary
// table, and a block of table data); otherwise gzip's mark and some bytes.
std::string CompressedFrameBytes(bool tiles);

// The header cards of a 16-bit frame of the given size, with optional extra cards.
std::vector<std::string> FrameCards(int width, int height, const std::string& bzero = "32768",
                                    const std::vector<std::string>& extra = {});

// Bytes of a FITS file: the cards, END, blank fill, then the stored 16-bit values
// big-endian (x fastest) and zero fill to the block.
std::string FitsBytes(const std::vector<std::string>& cards, const std::vector<int32_t>& stored);

// Stored values for physical values under BZERO 32768, row by row (x fastest).
std::vector<int32_t> StoredFromPhysical(const std::vector<uint16_t>& physical);

// A name held in a std::string is UTF-8, as in the program (on Windows too).
std::filesystem::path PathOf(const std::string& utf8);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
inline void WriteBytes(const std::string& path, const std::string& bytes) {
  WriteBytes(PathOf(path), bytes);
}
inline void WriteBytes(const char* path, const std::string& bytes) {
  WriteBytes(PathOf(path), bytes);
}
std::string ReadBytes(const std::filesystem::path& path);
inline std::string ReadBytes(const std::string& path) { return ReadBytes(PathOf(path)); }
inline std::string ReadBytes(const char* path) { return ReadBytes(PathOf(path)); }
void TruncateTo(const std::string& path, size_t size);

// Runs body as a user without privileges, where permissions count: in this process when
// it is not root's, else in a child process that drops to "nobody" (uid and gid 65534).
// Gives body's answer ("" for success, else what went wrong); sets skipped (with the
// reason in the answer) when no such user can be had. Folders body uses must be open to
// that user.
std::string RunUnprivileged(const std::function<std::string()>& body, bool& skipped);

// Writes a frame of the given physical pixels (x fastest) with EXPTIME and CCD-TEMP cards.
void WriteFrame(const std::string& path, int width, int height,
                const std::vector<uint16_t>& physical, const std::string& exptime,
                const std::string& ccdtemp, const std::vector<std::string>& extra = {});

// A small tmpfs on a directory for one test: a real disk that fills up or turns read-only.
// Mounting needs root with CAP_SYS_ADMIN (and Linux); where that is refused, mounted() is
// false and the test is skipped.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const std::string& options);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  bool MakeReadOnly();
  // Writes a file that takes every free byte.
  void Fill();

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace calibrella::test
