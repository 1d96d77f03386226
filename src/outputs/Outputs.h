// Files for other tools: the two masters as float FITS, and the hot-pixel list with its
// mask.
#pragma once

#include <string>
#include <vector>

#include "analysis/DarkCheck.h"
#include "analysis/MasterStats.h"
#include "analysis/RunReport.h"
#include "calib/Calibration.h"

namespace calibrella::report {

class OutputSet;

inline constexpr const char* kBiasMasterName = "bias_master.fit";
// Bias-free dark current: never called a master dark, which tools would subtract as if it
// still held the bias.
inline constexpr const char* kThermalMasterName = "thermal_master.fit";

// The writers below write alone, or with the rest of a set when one is given
// (outputs/OutputSet.h).

// Writes text to a file, replacing it whole; raises the platform's input/output errors.
void WriteTextFile(const std::string& path, const std::string& text, OutputSet* set = nullptr);

// Writes bias_master.fit and thermal_master.fit into dir (which must exist; a name ending
// without a separator gets one). The frames' records give the input names, the counts
// and the reference temperature (the first dark frame's, as the verification takes it).
void WriteMasters(const std::string& dir, const Calibration& calibration,
                  const std::vector<FrameRecord>& frames, OutputSet* set = nullptr);
// One of them: the master bias (bias) or the thermal master. The master bias is final, and
// can be written, once the first dark frame is stacked.
void WriteMaster(const std::string& dir, const Calibration& calibration,
                 const std::vector<FrameRecord>& frames, bool bias, OutputSet* set = nullptr);

// The mask written beside a hot-pixel list: its name without the extension, "_mask.fit".
std::string MaskPathFor(const std::string& list_path);

// Writes the list of the thermal summary's hot pixels as "P x y H" lines and the mask
// beside it. The list uses the cosmetic-correction convention of Siril (and IRIS before
// it): x and y start at 0, x along the first FITS axis, y counted from the top row as the
// image is shown, that is the last FITS row is y = 0.
void WriteHotPixels(const std::string& list_path, const MasterSummary& thermal,
                    OutputSet* set = nullptr);

// The second list, in the same convention: the pixels that do not scale in the real darks
// compared (analysis/DarkCheck.h), with its mask beside it.
void WriteNonScalingPixels(const std::string& list_path, const DarkCheck& check,
                           OutputSet* set = nullptr);

// The pixels that do not follow the camera model in some real dark left out of its fit
// (check.non_scaling, at check's size), in the same convention, with its mask beside it.
void WriteNotFollowingPixels(const std::string& list_path, const DarkCheck& check,
                             OutputSet* set = nullptr);

}  // namespace calibrella::report
