#include "cli/CliRun.h"

#include <filesystem>
#include <new>

#include "calib/Calibration.h"
#include "cli/CliArgs.h"
#include "cli/StatusPrinter.h"
#include "platform/Errors.h"
#include "platform/Files.h"

namespace calibrella::cli {
namespace {

int UsageError(std::FILE* err, const std::string& what) {
  std::fprintf(err, "calibrella-cli: %s\n%s\n", what.c_str(), UsageLine());
  return kExitFailure;
}

void PrintReport(const ErrorReport& report, std::FILE* out) {
  for (const std::string& line : report.Lines()) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
  }
  std::fflush(out);
}

// The output directory is made when it is missing, so that a run is one command.
void MakeOutputDir(const std::string& out) {
  if (out.empty()) return;
  std::error_code ec;
  const std::filesystem::path dir = PathFromUtf8(out);
  if (std::filesystem::is_directory(dir, ec)) return;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    throw CliUsageError("no se puede crear el directorio " + out);
  }
}

int Run(const CliOptions& options, std::FILE* out, StatusPrinter& status) {
  CalibrationInputs inputs = ResolveInputs(options);
  MakeOutputDir(options.out);
  Calibration calibration;
  calibration.State.ProgramDir = OutputDir(options.out);
  Calibration::Outcome outcome =
      calibration.Proceso(inputs, status, [&] { PrintReport(calibration.Report, out); });
  status.Finish();
  return outcome == Calibration::Outcome::kFinished ? kExitFinished : kExitFindings;
}

int Failure(StatusPrinter& status, std::FILE* err, const std::string& what) {
  status.Finish();
  std::fprintf(err, "%s\n", MessageText(what).c_str());
  return kExitFailure;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, int err_columns) {
  StatusPrinter status(err, err_columns > 0, err_columns);
  try {
    CliParse parse = ParseCliArgs(args);
    switch (parse.action) {
      case CliAction::kHelp:
        std::fputs(HelpText().c_str(), out);
        return kExitFinished;
      case CliAction::kVersion:
        std::fprintf(out, "calibrella-cli %s\n", CALIBRELLA_VERSION);
        return kExitFinished;
      case CliAction::kUsageError:
        return UsageError(err, parse.error);
      case CliAction::kRun:
        return Run(parse.options, out, status);
    }
    return kExitFailure;
  } catch (const CliUsageError& e) {
    status.Finish();
    return UsageError(err, e.what());
  } catch (const std::bad_alloc&) {
    return Failure(status, err, EOutOfMemory().what());
  } catch (const std::exception& e) {
    return Failure(status, err, e.what());
  }
}

}  // namespace calibrella::cli
