// The report in its two forms: JSON for scripts, one self-contained HTML page for people.
// Both only format a RunReport; neither computes anything of its own.
#pragma once

#include <string>

#include "report/RunReport.h"

namespace calibrella::report {

std::string ReportJson(const RunReport& report);
std::string ReportHtml(const RunReport& report);

class OutputSet;

// Writes text to a file, replacing it whole (with the rest of the set when one is given:
// report/OutputSet.h); raises the platform's input/output errors.
void WriteTextFile(const std::string& path, const std::string& text, OutputSet* set = nullptr);

}  // namespace calibrella::report
