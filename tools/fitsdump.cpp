// fitsdump: prints a FITS frame's header cards and size, as the program reads them.
//   fitsdump FILE...
#include <cstdio>
#include <exception>

#include "UTPlaca.h"
#include "platform/Errors.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: fitsdump FICHERO...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    calibrella::TPlaca frame(nullptr);
    try {
      if (!frame.LoadFits(argv[i])) {
        std::printf("%s: %s\n", argv[i], frame.LastError.c_str());
        for (const auto& card : frame.Header) std::printf("%s\n", card.c_str());
        status = 1;
        continue;
      }
    } catch (const std::exception& e) {
      std::printf("%s: %s\n", argv[i], calibrella::MessageText(e.what()).c_str());
      status = 1;
      continue;
    }
    std::printf("%s: %u x %u\n", argv[i], frame.Width(), frame.Height());
    for (const auto& card : frame.Header) std::printf("%s\n", card.c_str());
  }
  return status;
}
