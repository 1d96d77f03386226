// read_files: the floor for stacking, reading the given files' bytes into memory and
// nothing else.
//   read_files [--hold] FILE...
// By default every file is read into one reused buffer (the pure cost of the reads);
// with --hold each file gets a buffer of its own and all stay in memory, as a program
// that loads the whole stack before combining it does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  bool hold = false;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hold") == 0) {
      hold = true;
    } else {
      files.push_back(argv[i]);
    }
  }
  std::vector<std::unique_ptr<char[]>> held;
  std::unique_ptr<char[]> reused;
  size_t reused_size = 0;
  unsigned long long total = 0, checksum = 0;
  for (const char* name : files) {
    int fd = ::open(name, O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      std::perror(name);
      return 2;
    }
    size_t size = static_cast<size_t>(st.st_size);
    char* buffer;
    if (hold) {
      held.emplace_back(new char[size]);
      buffer = held.back().get();
    } else {
      if (size > reused_size) {
        reused.reset(new char[size]);
        reused_size = size;
      }
      buffer = reused.get();
    }
    size_t done = 0;
    while (done < size) {
      ssize_t got = ::read(fd, buffer + done, size - done);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    ::close(fd);
    total += done;
    checksum += static_cast<unsigned char>(buffer[done / 2]);
  }
  std::printf("read %llu bytes (%llu)\n", total, checksum);
  return 0;
}
