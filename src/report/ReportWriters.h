// The report in its two forms: JSON for scripts, one self-contained HTML page for people.
// Both only format a RunReport; neither computes anything of its own.
#pragma once

#include <string>

#include "analysis/RunReport.h"

namespace calibrella::report {

std::string ReportJson(const RunReport& report);
std::string ReportHtml(const RunReport& report);

}  // namespace calibrella::report
