// Provenance cards of a synthetic dark: how it was made, for whoever reads it later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace calibrella {
class TPlaca;
}

namespace calibrella::report {

struct ProvenanceInfo {
  size_t bias_frames = 0;
  size_t dark_frames = 0;
  double dark_exposure = 0;  // seconds
  std::string version;       // the program's version
};

// Edits the header of the dark frame for time t (scale = t / dark exposure) before it is
// saved: HISTORY lines (frame counts, method, the darks' exposure, the scale, the program
// version), NCOMBINE (the dark frames stacked into it), and DARKTIME (seconds) and
// EXPOINUS (microseconds) set to t where the header already has them, since readers that
// prefer those keywords would otherwise see the template's exposure.
//
// The dark series saves one template frame again and again, so the HISTORY lines of the
// previous time are still there: every HISTORY card of ours (text starting "Calibrella:")
// is taken away first, and each file carries only its own.
void ApplyProvenance(TPlaca& frame, const ProvenanceInfo& info, int32_t t, double scale);

// The text our HISTORY cards start with.
inline constexpr const char* kHistoryMark = "Calibrella:";

}  // namespace calibrella::report
