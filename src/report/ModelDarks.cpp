// The camera model behind the darks for lights (report/LightsRun.h): fitted from the
// request's frames, or read from its model file.
#include "platform/Errors.h"
#include "report/LightsRun.h"

namespace calibrella::lights {

std::unique_ptr<SyntheticDarks> CameraModel(const LightsRequest& request,
                                            const std::vector<LightHeader>& frames,
                                            ProgressSink& progress) {
  (void)frames, (void)progress;
  if (request.model)
    throw Exception("Esta versi\xC3\xB3n de Calibrella no lee modelos de la c\xC3\xA1mara: " +
                    *request.model);
  return nullptr;
}

}  // namespace calibrella::lights
