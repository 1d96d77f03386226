// What the stages tell their front ends as they go, as declared values: each status-line
// text as the system writes it, what kind of step it is, the file it is about, and where
// the step stands among the stage's steps of its kind. Front ends show the text and act on
// the kind, the file and the count (a progress bar); none parses a text back.
#pragma once

#include <cstdint>
#include <string>

namespace calibrella {

// The steps of a run, one kind of status text each.
enum class StatusKind {
  kVerifying,         // "VERIFICANDO: " and the frame
  kReadingBias,       // "LEYENDO BIAS: " and the frame
  kReadingDark,       // "LEYENDO DARK: " and the frame
  kComputingBias,     // "CALCULANDO BIAS: " and the column, "x-LastX"
  kComputingThermal,  // "CALCULANDO TÉRMICO: " and the column
  kWriting,           // "GRABANDO: " and the dark file's name
  kFinished,          // "Proceso finalizado"
  kStoppedByFindings  // "Proceso no terminado por errores"
};

// The stages of "Proceso", each as its expert button is named.
enum class Stage { kVerifica, kMasterBias, kMasterTermico, kHaceDarks };

// The texts of the status line.
inline constexpr char kVerifyingText[] = "VERIFICANDO: ";
inline constexpr char kReadingBiasText[] = "LEYENDO BIAS: ";
inline constexpr char kReadingDarkText[] = "LEYENDO DARK: ";
inline constexpr char kComputingBiasText[] = "CALCULANDO BIAS: ";
inline constexpr char kComputingThermalText[] = "CALCULANDO TÉRMICO: ";
inline constexpr char kWritingText[] = "GRABANDO: ";
inline constexpr char kFinishedText[] = "Proceso finalizado";
inline constexpr char kStoppedByFindingsText[] = "Proceso no terminado por errores";

// The stage's name, as its expert button shows it ("Master Térmico").
const char* StageName(Stage stage);

struct StatusEvent {
  StatusKind kind = StatusKind::kFinished;
  std::string text;  // the status line's whole text
  // The frame being verified or read, as listed; the dark file's name being written (in
  // the program directory); empty for the other kinds.
  std::string file;
  // The step's place among the `steps` steps of its kind in its stage, from 0: the frame
  // among all the frames verified (the bias list, then the darks), the frame among those
  // read for the master, the column among the master's columns, the dark file among the
  // times. Both 0 for the outcome texts.
  uint64_t step = 0;
  uint64_t steps = 0;

  static StatusEvent Verifying(const std::string& frame, uint64_t step, uint64_t steps);
  static StatusEvent Reading(bool bias, const std::string& frame, uint64_t step, uint64_t steps);
  static StatusEvent Computing(bool bias, int32_t x, int32_t last_x);
  static StatusEvent Writing(const std::string& dark_name, uint64_t step, uint64_t steps);
  static StatusEvent Finished();
  static StatusEvent StoppedByFindings();
};

// Receives each status as a stage sets it; afterwards it lets pending window input be
// processed (the window program) or prints it (the command-line tool).
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Status(const StatusEvent& event) = 0;
  // "Proceso" is about to run a stage, so that a failure can be told where it came from.
  // Sets no status text.
  virtual void StageStarted(Stage stage) { (void)stage; }
  // A status held back from the status line until the run may show it (the frames are
  // being judged); the front end may still show that the run is working. Sets no status
  // text.
  virtual void Held(const StatusEvent& event) { (void)event; }
};

}  // namespace calibrella
