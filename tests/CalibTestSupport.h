// Shared pieces of the calibration tests: a progress sink that records the status texts,
// and a fixture that writes small frame sets into a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "calib/Calibration.h"

namespace calibrella::test {

class RecordingSink : public ProgressSink {
 public:
  void Status(const StatusEvent& event) override {
    texts.push_back(event.text);
    events.push_back(event);
    if (on_status) on_status(event.text);
  }
  std::vector<StatusEvent> events;
  std::vector<std::string> texts;
  std::function<void(const std::string&)> on_status;
};

class CalibTest : public ::testing::Test {
 protected:
  CalibTest() { calib_.State.ProgramDir = dir_.Dir(); }

  // Writes count frames name_01.fit ... of width x height, every pixel `value`, and gives
  // their paths.
  std::vector<std::string> Frames(const std::string& name, int count, int width, int height,
                                  uint16_t value, const std::string& exptime,
                                  const std::string& temp) {
    std::vector<std::string> paths;
    for (int i = 1; i <= count; ++i) {
      std::string path = dir_.File(name + "_" + (i < 10 ? "0" : "") + std::to_string(i) + ".fit");
      WriteFrame(path, width, height, std::vector<uint16_t>(size_t(width) * height, value), exptime,
                 temp);
      paths.push_back(path);
    }
    return paths;
  }

  // A consistent set: 10 bias at 0 s and 10 darks at 60 s, both at -10 degrees.
  CalibrationInputs GoodInputs(int width = 4, int height = 3) {
    CalibrationInputs in;
    in.bias = Frames("bias", 10, width, height, 1000, "0.0", "-10.0");
    in.darks = Frames("dark", 10, width, height, 1060, "60", "-10.0");
    in.times = DefaultTimes();
    in.base_name = "dk";
    return in;
  }

  ScratchDir dir_;
  Calibration calib_;
  RecordingSink sink_;
};

}  // namespace calibrella::test
