/*
 * Runs the command that gives each light a dark: it recognises the command, reads its options, has
 * lights::LightsRun decide and write, then prints the decision table. With --watch the same run
 * stays open: FolderWatch hands over each frame file once it looks complete, and the run adds it
 * and prints its line. The watch loop ends on an interrupt request, from Ctrl-C or StopWatch. Its
 * two times are shared atomics, so they can be set while it runs. A refused light, first or
 * watched, makes the exit status 1.
 */
#include "cli/LightsCli.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "cli/CliArgs.h"
#include "cli/StatusPrinter.h"
#include "platform/Console.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/NumText.h"
#ifdef CALIBRELLA_WITH_REPORTS
#include "outputs/LightsRun.h"
#endif

namespace calibrella::cli {
namespace {

// A bare "--" is no option word, so it can stand as a value or as an entry of a file list.
bool IsOptionWord(const std::string& word) { return word.size() > 2 && word.starts_with("--"); }

// In milliseconds. Each is loaded at every use, so a change takes effect within a running watch.
std::atomic<int> settle_ms{1000};
std::atomic<int> poll_ms{250};

// Raises a failure when what was written to standard output did not all reach it.
void Written(std::FILE* out) {
  // The flush comes first because buffered text can fail only when it is written out; the error
  // flag also tells of an earlier write that failed.
  if (std::fflush(out) != 0 || std::ferror(out))
    throw Exception("No se puede escribir en la salida est\xC3\xA1ndar");
}

// Flushes after every text, so a reader of a pipe gets each watched light's line when it is
// decided.
void Print(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  Written(out);
}

}  // namespace

void SetWatchTimes(int settle, int poll) {
  settle_ms = settle;
  poll_ms = poll;
}

void StopWatch() { RequestInterrupt(); }

// Only the part before "=" is compared, so "--watch=dir" counts like "--watch dir", at whatever
// position it stands.
bool IsLightsCommand(const std::vector<std::string>& args) {
  for (const std::string& word : args) {
    const std::string option = word.substr(0, word.find('='));
    if (option == "--lights" || option == "--watch") return true;
  }
  return false;
}

// The first mistake ends the reading and is left in error; the options returned are then only
// partly filled, so error has to be looked at first.
LightsOptions ParseLightsArgs(const std::vector<std::string>& args, std::string& error) {
  LightsOptions o;
  std::optional<std::string> td_text;
  error.clear();
  for (size_t i = 0; i < args.size() && error.empty();) {
    std::string word = args[i++];
    std::optional<std::string> inline_value;
    const size_t equals = word.find('=');
    // Cut at the first "=" and only for an option that takes one value: "--model=a=b.fits" gives
    // "--model" and "a=b.fits".
    if (IsOptionWord(word) && equals != std::string::npos) {
      const report::Option* option = report::FindOption(word.substr(0, equals));
      if (option != nullptr && option->takes == report::Takes::kValue) {
        inline_value = word.substr(equals + 1);
        word.resize(equals);
      }
    }
    // Looked up anew, as the word may just have lost its "=value" part.
    const report::Option* option = report::FindOption(word);
    if (option == nullptr || !option->For(report::kLightsCommand)) {
      error = IsOptionWord(word) ? "opci\xC3\xB3n desconocida con --lights: " + word
                                 : "argumento inesperado: " + word;
      break;
    }
    if (option->takes == report::Takes::kFiles) {
      std::vector<std::string>& list =
          option->input == report::Input::kLights ? o.lights : o.frames;
      (option->input == report::Input::kLights ? o.seen_lights : o.seen_frames) = true;
      // Words are taken up to the next option word, and a repeated option adds to its list. If i
      // has not moved, no file followed the option.
      const size_t first = i;
      while (i < args.size() && !IsOptionWord(args[i])) list.push_back(args[i++]);
      if (i == first) error = word + " necesita al menos un fichero o directorio";
      continue;
    }
    if (option->takes == report::Takes::kNothing) {
      if (option->input == report::Input::kUseSetPoint) o.use_set_point = true;
      if (option->input == report::Input::kExtrapolate) o.extrapolate = true;
      if (option->input == report::Input::kQuiet) o.quiet = true;
      if (option->input == report::Input::kVerbose) o.verbose = true;
      continue;
    }
    // Points at the field to fill, so the tests for a repeated, joined or absent value are written
    // once for all these options.
    std::optional<std::string>* value = nullptr;
    switch (option->input) {
      case report::Input::kModel:
        value = &o.model;
        break;
      case report::Input::kOut:
        value = &o.out;
        break;
      case report::Input::kWatch:
        value = &o.watch;
        break;
      default:
        value = &td_text;
        break;
    }
    if (*value) {
      error = word + " dada m\xC3\xA1s de una vez";
    } else if (inline_value) {
      *value = *inline_value;
    } else if (i >= args.size() || IsOptionWord(args[i])) {
      // A value that itself starts with "--" has to be joined with "=".
      error = "falta el valor de " + word;
    } else {
      *value = args[i++];
    }
  }
  if (!error.empty()) return o;
  double td = 0;
  // Written as !(td > 0) so that NaN is refused too; isfinite refuses infinity.
  if (td_text && (!TryStrToFloat(*td_text, td) || !(td > 0) || !std::isfinite(td))) {
    error = "--doubling-temperature necesita un n\xC3\xBAmero mayor que 0: " + *td_text;
  } else if (td_text) {
    o.doubling_temperature = td;
  }
  if (!error.empty()) return o;
  if (o.quiet && o.verbose) {
    error = "--quiet y --verbose no pueden ir juntas";
  } else if (!o.seen_lights && !o.watch) {
    // Equal flags mean both sources or neither: exactly one of --frames and --model must be given.
    error = "falta --lights";
  } else if (o.seen_frames == o.model.has_value()) {
    error = o.seen_frames ? "--frames y --model no pueden ir juntas" : "falta --frames o --model";
  }
  return o;
}

const char* LightsUsageLine() {
  // Static, so the pointer returned stays valid after the call.
  static const std::string line = CommandUsage(report::kLightsCommand);
  return line.c_str();
}

// Some literals are split right after a hex escape, because the escape would take in a following
// hex digit, such as the "C" after the degree sign.
std::string LightsHelpText() {
  std::string text =
      "\n"
      "Con --lights o --watch, un dark para cada light: lee la cabecera de cada light\n"
      "(exposici\xC3\xB3n, temperatura, tama\xC3\xB1o, binning, ganancia, offset, modo de "
      "lectura,\n"
      "instrumento) y le da el dark de un conjunto de darks reales de su exposici\xC3\xB3n a "
      "menos\n"
      "de 1 \xC2\xB0"
      "C, o uno sint\xC3\xA9tico del modelo de la c\xC3\xA1mara (--frames o --model) con su "
      "error\n"
      "esperado, o lo rechaza diciendo por qu\xC3\xA9. Escribe en --out los darks\n"
      "(dark_300s_-10.2C.fit) y las tablas darks_for_lights.json y .csv. C\xC3\xB3"
      "digo de salida:\n"
      "0 todos los lights tienen dark, 1 alguno rechazado, 2 fallo o uso incorrecto.\n\n";
  // Its own options; --out, --frames, --model and --doubling-temperature are those above.
  for (const report::Option& option : report::kOptions)
    if (option.For(report::kLightsCommand) && !option.For(report::kProcesoCommand))
      text += HelpLine(option);
  return text;
}

#ifdef CALIBRELLA_WITH_REPORTS

namespace {

// The frame files of the watched folder, with their size and since when it has stayed so.
class FolderWatch {
 public:
  // Names to ignore are compared as text, so they must be spelt as ExpandFrameArgs spells the
  // files of dir.
  FolderWatch(std::string dir, std::set<std::string> ignore)
      : dir_(std::move(dir)), ignore_(std::move(ignore)) {}

  // The files that are complete now: a size that has not changed for settle_ms, the whole
  // image the header announces there, and no writer holding it where the system can tell
  // (Windows). Each is given once.
  std::vector<std::string> Ready() {
    namespace fs = std::filesystem;
    std::vector<std::string> ready;
    std::vector<std::string> names;
    try {
      names = ExpandFrameArgs({dir_});
    } catch (const std::exception&) {
      return ready;  // looked at again at the next turn
    }
    const auto now = std::chrono::steady_clock::now();
    for (const std::string& name : names) {
      if (done_.count(name) != 0 || ignore_.count(name) != 0) continue;
      std::error_code ec;
      const uint64_t size = fs::file_size(PathFromUtf8(name), ec);
      if (ec) continue;
      // A first sight or a changed size starts the wait again. With 1000 ms to settle, a file seen
      // at 0 ms and found grown at 250 ms is not considered before 1250 ms.
      auto [it, fresh] = seen_.try_emplace(name, Seen{size, now});
      if (fresh || it->second.size != size) {
        it->second = Seen{size, now};
        continue;
      }
      if (now - it->second.since < std::chrono::milliseconds(settle_ms.load())) continue;
      const lights::LightHeader h = lights::ReadLightHeader(name);
      // A file whose header or data is not all there yet is waited for (a light that stays
      // so is told when the watch ends... or never: it is no complete image).
      if (!h.unreadable.empty() && size < 2880) continue;
      // An unreadable header in a file of 2880 bytes or more passes both tests, so such a file is
      // handed over, not waited for.
      if (h.unreadable.empty() && size < h.data_end) continue;
      if (!NoOneWritesTo(name)) continue;  // a writer still holds it (where the system tells)
      done_.insert(name);
      ready.push_back(name);
    }
    return ready;
  }

  void Done(const std::string& name) { done_.insert(name); }
  void Ignore(const std::string& name) { ignore_.insert(name); }

 private:
  struct Seen {
    uint64_t size;
    // The turn at which this size was first seen, not the file's modification time.
    std::chrono::steady_clock::time_point since;
  };
  std::string dir_;
  std::set<std::string> ignore_;
  std::set<std::string> done_;
  std::map<std::string, Seen> seen_;
};

// Compares what the paths lead to, not their spelling: "lights" and "./lights/" are the same
// folder. An error, such as a path that does not exist, gives false.
bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(PathFromUtf8(a), PathFromUtf8(b), ec);
}

}  // namespace

int RunLights(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
              StatusPrinter& status) {
  std::string error;
  const LightsOptions o = ParseLightsArgs(args, error);
  if (!error.empty()) {
    std::fprintf(err, "%s\ncalibrella-cli: %s\n", LightsUsageLine(), error.c_str());
    return 2;
  }
  status.SetVerbosity(o.quiet     ? Verbosity::kQuiet
                      : o.verbose ? Verbosity::kVerbose
                                  : Verbosity::kNormal);
  lights::LightsRequest request;
  request.lights = ExpandFrameArgs(o.lights);
  request.frames = ExpandFrameArgs(o.frames);
  request.model = o.model;
  request.out_dir = OutputDir(o.out.value_or(""));
  request.decision.use_set_point = o.use_set_point;
  request.decision.extrapolate = o.extrapolate;
  request.doubling_temperature = o.doubling_temperature;
  if (o.watch) {
    std::error_code ec;
    // Tested before the run prepares or writes, so a wrong folder costs no work.
    if (!std::filesystem::is_directory(PathFromUtf8(*o.watch), ec))
      throw CliUsageError("--watch necesita un directorio: " + *o.watch);
    CatchInterrupts();
  }
  // The interruptions go back to their usual handlers however the watch ends.
  struct InterruptsBack {
    // False without --watch, when no handlers were set. The destructor also covers an exception
    // from the run or from Print.
    bool caught;
    ~InterruptsBack() {
      if (caught) StopCatchingInterrupts();
    }
  } interrupts_back{o.watch.has_value()};
  lights::LightsRun run(request);
  run.Prepare(status);
  run.Write(status);
  status.Finish();
  Print(out, lights::DecisionsTable(run.Decision()));
  // Kept across the first lights and the watched ones, since one refusal among them decides the
  // exit status.
  bool refused = false;
  for (const lights::LightDecision& d : run.Decision().lights)
    refused = refused || d.how == lights::How::kRefused;
  if (o.watch) {
    // The lights named on the command line are already decided, so the watch must not add them
    // again.
    std::set<std::string> given(request.lights.begin(), request.lights.end());
    FolderWatch watch(*o.watch, given);
    const bool beside = SameFolder(*o.watch, request.out_dir);
    status.Note("Esperando lights en " + *o.watch + " (Ctrl-C termina)");
    while (!InterruptRequested()) {
      for (const std::string& name : watch.Ready()) {
        // A stop request is looked at between files too, so a long batch need not be finished
        // first.
        if (InterruptRequested()) break;
        // The darks written into the watched folder are no lights.
        const std::string file = Utf8FromPath(PathFromUtf8(name).filename());
        // The plan's darks are gone through for each name, as the plan belongs to a run that is
        // still taking lights. A light that shares a dark's file name is skipped only when both
        // folders are the same.
        bool ours = false;
        for (const lights::DarkPlan& p : run.Decision().darks) ours = ours || p.file == file;
        if (beside && ours) continue;
        const lights::LightDecision& d = run.Add(name, status);
        status.Finish();
        refused = refused || d.how == lights::How::kRefused;
        Print(out, lights::DecisionLine(run.Decision(), d));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms.load()));
    }
    status.Note("Fin de la espera: " + run.JsonPath() + " y " + run.CsvPath() + " completas");
    ClearInterrupt();
  }
  status.Note(lights::DecisionsSummary(run.Decision()));
  status.Finish();
  return refused ? 1 : 0;
}

#else

// Takes the command's place in a build without reports: IsLightsCommand still recognises the
// words, and the run ends with the failure status.
int RunLights(const std::vector<std::string>&, std::FILE*, std::FILE* err, StatusPrinter&) {
  std::fprintf(err, "calibrella-cli: esta compilaci\xC3\xB3n no incluye los darks para lights\n");
  return 2;
}

#endif

}  // namespace calibrella::cli
