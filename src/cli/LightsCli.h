// calibrella-cli's darks for lights: a dark for every light frame of a night.
//
//   calibrella-cli [--out DIR] --lights FILE|DIR... (--frames FILE|DIR... | --model FILE.fits)
//                  [--use-set-point] [--extrapolate] [--doubling-temperature C] [--watch DIR]
//
// Each light's header is read; each gets a real dark, a synthetic one or a refusal with its
// reason (report/DarksForLights.h). The darks (dark_300s_-10.2C.fit...) and the tables
// darks_for_lights.json and .csv go into --out (the current folder by default) as one set; standard
// output gets the short table, standard error the status texts. With --watch DIR (--lights may then
// be left out), every light that appears in DIR later, once its file is complete, gets its dark in
// its turn and a line of the table; Ctrl-C ends the watch with the tables whole.
// Exit status: 0 every light has its dark, 1 some light was refused (the set is written
// all the same), 2 a failure or bad usage.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace calibrella::cli {

class StatusPrinter;

struct LightsOptions {
  std::vector<std::string> lights;  // as given: files and directories
  std::vector<std::string> frames;
  std::optional<std::string> model;
  std::optional<std::string> out;
  std::optional<std::string> watch;
  std::optional<double> doubling_temperature;  // --doubling-temperature C, for the model
  bool use_set_point = false;
  bool extrapolate = false;
  bool quiet = false;        // --quiet: on standard error, the failures alone
  bool verbose = false;      // --verbose: every status text
  bool seen_lights = false;  // --lights given (at least one file)
  bool seen_frames = false;
};

// Whether the words ask for darks for lights (--lights or --watch among them).
bool IsLightsCommand(const std::vector<std::string>& args);

// Reads the words; the error (one line, without the usage) is empty when they are right.
LightsOptions ParseLightsArgs(const std::vector<std::string>& args, std::string& error);

const char* LightsUsageLine();
// What --help adds for them.
std::string LightsHelpText();

// The whole command; raises its failures (CliRun tells them).
int RunLights(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
              StatusPrinter& status);

// For --watch: how long a file's size must stay the same before it is taken as complete,
// and how often the folder is looked at, in milliseconds. Tests shorten them.
void SetWatchTimes(int settle_ms, int poll_ms);
// Ends a running --watch as Ctrl-C does (for tests; safe from any thread).
void StopWatch();

}  // namespace calibrella::cli
