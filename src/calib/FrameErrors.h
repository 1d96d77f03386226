// Failures of the stages about one listed frame, each naming the file.
#pragma once

#include <string>

#include "UTPlaca.h"
#include "calib/CompressedFrames.h"
#include "platform/Errors.h"
#include "platform/Files.h"

namespace calibrella {

// A listed frame that LoadFits refused: its own message, which names a missing file
// already; any other refusal is told after the file's name.
// A compressed frame is told as such, with what decompresses it.
inline Exception UnreadableFrame(const std::string& name, const TPlaca& frame) {
  if (!FileExists(name)) return Exception(frame.LastError);
  const Compression compression = CompressionOf(name);
  std::string what = frame.LastError;
  if (compression != Compression::kNone) {
    what = CompressedFrameText(compression);
    what[0] = static_cast<char>(what[0] - 'A' + 'a');  // "fotograma comprimido..."
  }
  return Exception("No se puede leer el fichero " + name + ": " + what);
}

// A listed frame whose size is not the one the stages work with.
inline Exception WrongFrameSize(const std::string& name, const TPlaca& frame, size_t width,
                                size_t height) {
  return Exception("Dimensiones incorrectas en " + name + ": " + std::to_string(frame.Width()) +
                   " x " + std::to_string(frame.Height()) + " en lugar de " +
                   std::to_string(width) + " x " + std::to_string(height));
}

// A dark file the series will not write (its name leads to a frame of the run, or elsewhere
// than it led when the run began): the text names the file, which file() gives.
class DarkFileRefused : public Exception {
 public:
  DarkFileRefused(const std::string& path, const std::string& why)
      : Exception("El fichero de salida " + path + why), path_(path) {}
  const std::string& file() const { return path_; }

 private:
  std::string path_;
};

}  // namespace calibrella
