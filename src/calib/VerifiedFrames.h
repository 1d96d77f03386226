// The frames one verification accepted, as files on disk, for the stages of the same run.
//
// "Proceso" stacks the very files that its verification looked at. The verification notes
// the identity (platform/FileId.h) of each file it read, taken from the open file once it
// was read; each later stage of the run does the same with the file it read, and when
// that was another file, or the file was written since (its size, its data's time or its
// status change time differ), stops with a failure naming it, before the frame is used
// and before any output is written. The single-stage commands run without a verification
// and check nothing of this.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/FileId.h"

namespace calibrella {

class TPlaca;

enum class FrameList { kBias, kDarks };

class VerifiedFrames {
 public:
  // Notes the file at position index of its list, just read by the verification into
  // frame (nothing known when the read failed).
  void Record(FrameList list, size_t index, const TPlaca& frame);
  // Raises a failure naming path unless frame was just read from the file noted at index,
  // unchanged.
  void Check(FrameList list, size_t index, const std::string& path, const TPlaca& frame) const;
  // The same for a file read as a stream: `now` is its identity taken from the open file
  // (known false when the system could not tell).
  void Check(FrameList list, size_t index, const std::string& path, bool known,
             const FileId& now) const;

 private:
  struct Entry {
    bool known = false;  // the file could be looked at when it was read
    FileId id;
  };
  std::vector<Entry> bias_;
  std::vector<Entry> darks_;
};

}  // namespace calibrella
