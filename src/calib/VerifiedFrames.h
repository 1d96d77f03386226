// The frames one verification accepted, as files on disk, for the stages of the same run.
//
// "Proceso" stacks the very files that its verification looked at. The verification notes
// the identity of each listed file (platform/FileId.h) as it reads it; each later stage of
// the run looks again after reading a frame and, when the name now leads to another file
// or the file was written since, stops with a failure naming it, before the frame is used
// and before any output is written. The single-stage commands run without a verification
// and check nothing of this.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/FileId.h"

namespace calibrella {

enum class FrameList { kBias, kDarks };

class VerifiedFrames {
 public:
  // Notes the file at position index of its list, just read by the verification.
  void Record(FrameList list, size_t index, const std::string& path);
  // Raises a failure naming path unless it still leads to the file noted at index.
  void Check(FrameList list, size_t index, const std::string& path) const;

 private:
  struct Entry {
    bool known = false;  // the file could be looked at when it was read
    FileId id;
  };
  std::vector<Entry> bias_;
  std::vector<Entry> darks_;
};

}  // namespace calibrella
