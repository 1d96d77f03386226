// stack_bias: runs the master-bias stage alone on the given files, as the window's expert
// "Master Bias" command does after a verification, and prints the master's checksum.
//   stack_bias [--dump FILE] [--band-bytes N | --frame-at-a-time] FRAME...
// --dump writes the master as raw little-endian doubles, [y][x] (row-major, as numpy
// reads it), so another program's master can be compared bit for bit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "UTPlaca.h"
#include "calib/Calibration.h"
#include "calib/Stacking.h"
#include "platform/Errors.h"

namespace {
struct Quiet : calibrella::ProgressSink {
  void Status(const calibrella::StatusEvent&) override {}
};
}  // namespace

int main(int argc, char** argv) {
  using namespace calibrella;
  std::string dump;
  CalibrationInputs in;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
      dump = argv[++i];
    } else if (std::strcmp(argv[i], "--band-bytes") == 0 && i + 1 < argc) {
      LimitStreaming(SIZE_MAX, std::strtoull(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--frame-at-a-time") == 0) {
      LimitStreaming(0);
    } else {
      in.bias.push_back(argv[i]);
    }
  }
  if (in.bias.empty()) {
    std::fprintf(stderr, "uso: stack_bias [--dump FICHERO] FOTOGRAMA...\n");
    return 2;
  }
  try {
    Calibration calib;
    {
      // The frame size, as the verification records it from the first bias frame (its
      // header only: the stage reads every file once).
      TPlaca first(nullptr);
      if (!first.LoadFitsHeader(in.bias[0])) throw Exception(first.LastError);
      calib.State.LastX = first.Width() - 1;
      calib.State.LastY = first.Height() - 1;
    }
    Quiet quiet;
    calib.MasterBias(in, quiet);
    const MasterGrid& m = calib.State.BiasMaster;
    double sum = 0;
    std::vector<double> column(size_t(m.Height()));
    for (int32_t x = 0; x < m.Width(); ++x) {
      m.Values(x, 0, column.size(), column.data());
      for (const double v : column) sum += v;
    }
    std::printf("master %d x %d, sum %.6f\n", m.Width(), m.Height(), sum);
    if (!dump.empty()) {
      std::vector<double> rows(size_t(m.Width()) * m.Height());
      for (int32_t x = 0; x < m.Width(); ++x) {
        m.Values(x, 0, column.size(), column.data());
        for (int32_t y = 0; y < m.Height(); ++y)
          rows[size_t(y) * m.Width() + x] = column[size_t(y)];
      }
      std::ofstream out(dump, std::ios::binary);
      out.write(reinterpret_cast<const char*>(rows.data()),
                static_cast<std::streamsize>(rows.size() * sizeof(double)));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", MessageText(e.what()).c_str());
    return 2;
  }
  return 0;
}
