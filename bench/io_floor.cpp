// io_floor: the input/output floor of a whole calibration run, for bench/compare.sh.
//   io_floor [--writes K] [--out DIR] FILE...
// Reads every FILE into one reused buffer (as the run reads each frame once), then writes
// K files as the run writes its dark series: each a new file of the size of the last FILE,
// written in chunks of about a megabyte, its data flushed to the disk, renamed into place
// over the file of the previous run and its folder flushed. Without --out nothing is
// written (the read floor of a stacking stage). The run's own work is no part of it: the
// ratio of the run to this program is what the run adds to the bytes it must move.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(2);
}

void WriteAll(int fd, const char* data, size_t n, const std::string& name) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put <= 0) Die(name);
    data += put;
    n -= static_cast<size_t>(put);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int writes = 0;
  std::string out;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--writes") == 0 && i + 1 < argc) {
      writes = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty() || (writes > 0 && out.empty())) {
    std::fprintf(stderr, "uso: io_floor [--writes K --out DIR] FICHERO...\n");
    return 2;
  }
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0, last = 0;
  unsigned long long total = 0, checksum = 0;
  for (const char* name : files) {
    const int fd = ::open(name, O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) Die(name);
    const auto size = static_cast<size_t>(st.st_size);
    if (size > capacity) {
      buffer.reset(new char[size]);
      capacity = size;
    }
    size_t done = 0;
    while (done < size) {
      const ssize_t got = ::read(fd, buffer.get() + done, size - done);
      if (got <= 0) Die(name);
      done += static_cast<size_t>(got);
    }
    ::close(fd);
    last = size;
    total += done;
    checksum += static_cast<unsigned char>(buffer[done / 2]);
  }
  constexpr size_t kChunk = size_t{1} << 20;
  for (int k = 0; k < writes; ++k) {
    const std::string target = out + "/floor_" + std::to_string(k) + ".fit";
    const std::string temp = out + "/.floor.tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Die(temp);
    for (size_t at = 0; at < last; at += kChunk)
      WriteAll(fd, buffer.get() + at, std::min(kChunk, last - at), temp);
    if (::fdatasync(fd) != 0) Die(temp);
    if (::close(fd) != 0) Die(temp);
    if (::rename(temp.c_str(), target.c_str()) != 0) Die(target);
    const int dir = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) Die(out);
    ::close(dir);
    total += last;
  }
  std::printf("moved %llu bytes (%llu)\n", total, checksum);
  return 0;
}
