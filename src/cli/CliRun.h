// One run of calibrella-cli: the words of the command line in, the exit status out.
//
// The error report goes to out, one report line per line; status texts, the final status
// and the text of a raised failure (as the window's message box shows it) go to err.
// After a raised failure of "Proceso", out still gets the report lines found until then,
// and err, above the failure's text, the last status text whole and a line naming the
// stage and the file the failure came from. Output that does not reach out is a failure.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/StatusPrinter.h"

namespace calibrella::cli {

inline constexpr int kExitFinished = 0;  // "Proceso finalizado"
inline constexpr int kExitFindings = 1;  // the verification filled the error report
inline constexpr int kExitFailure = 2;   // a raised failure, or a usage mistake

// err_stream: what err is (cli/StatusPrinter.h).
int RunCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
           const ErrorStream& err_stream);
// err_columns: the terminal's width when err is a terminal that takes escapes, else 0.
int RunCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, int err_columns);

}  // namespace calibrella::cli
