// The camera model in the report's two forms: the JSON for scripts and a self-contained HTML
// page with its chart (dark level against exposure at each temperature, measured beside
// predicted).
#pragma once

#include <string>
#include <vector>

#include "model/CameraModel.h"

namespace calibrella::report {

// What a model run gives the report: the frames' groups (none for a model read from its
// file), the model, the leave-out check (empty without frames), the darks made.
struct ModelReportData {
  std::vector<model::FrameGroup> groups;
  const model::CameraModel* model = nullptr;
  model::LeaveOut check;
  struct Made {
    std::string file;
    model::DarkRequest request;
    model::ExpectedError expected;
    std::vector<std::string> warnings;
    uint64_t clamped = 0;
  };
  std::vector<Made> darks;
  std::vector<std::string> refusals;
  std::string started;  // UTC
};

std::string ModelReportJson(const ModelReportData& data);
std::string ModelReportHtml(const ModelReportData& data);

}  // namespace calibrella::report
