// fitsdump: prints a FITS frame's header cards and size, as the program reads them.
//   fitsdump FILE...
#include <cstdio>
#include <exception>

#include "UTPlaca.h"
#include "platform/Console.h"
#include "platform/Errors.h"

// Loads each named file in turn and keeps going after a failure, so one unreadable file does not
// stop the rest; the exit status is 2 without arguments, 1 if any file failed, otherwise 0.
int main(int argc, char** argv) {
  const std::vector<std::string> args = calibrella::ProgramArguments(argc, argv);
  if (args.empty()) {
    std::fprintf(stderr, "uso: fitsdump FICHERO...\n");
    return 2;
  }
  int status = 0;
  for (const std::string& name : args) {
    const char* const shown = name.c_str();
    // Constructed anew for each file, so no cards or error text carry over from the previous one.
    calibrella::TPlaca frame(nullptr);
    try {
      if (!frame.LoadFits(name)) {
        std::printf("%s: %s\n", shown, frame.LastError.c_str());
        // A refused file still lists whatever cards the frame holds, but no size.
        for (const auto& card : frame.Header) std::printf("%s\n", card.c_str());
        status = 1;
        continue;
      }
    } catch (const std::exception& e) {
      std::printf("%s: %s\n", shown, calibrella::MessageText(e.what()).c_str());
      status = 1;
      continue;
    }
    std::printf("%s: %u x %u\n", shown, frame.Width(), frame.Height());
    for (const auto& card : frame.Header) std::printf("%s\n", card.c_str());
  }
  return status;
}
