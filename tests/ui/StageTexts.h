// The status texts a window must show at least: the last one of each kind in a run, found
// by running the same inputs through the engine alone in a folder of its own.
#pragma once

#include <string>
#include <vector>

#include "CalibTestSupport.h"
#include "TestFiles.h"
#include "calib/Calibration.h"

namespace calibrella::test {

inline std::vector<std::string> LastTextOfEachStage(const CalibrationInputs& inputs) {
  ScratchDir other;
  Calibration alone;
  alone.State.ProgramDir = other.Dir();
  RecordingSink sink;
  alone.Proceso(inputs, sink, [] {});
  std::vector<std::string> last_of_stage;
  for (size_t i = 0; i < sink.events.size(); ++i) {
    if (i + 1 == sink.events.size() || sink.events[i].kind != sink.events[i + 1].kind)
      last_of_stage.push_back(sink.events[i].text);
  }
  return last_of_stage;
}

}  // namespace calibrella::test
