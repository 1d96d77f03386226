// The options of a run, each once: its word on the command line, the value it takes, its
// line in --help, its part of the usage line, and what it asks of the output plan (the field
// of OutputOptions it sets) or, for the run's inputs, which input it gives. The command
// line's parser, its usage line and --help text (and so the manual page, made from --help),
// the output plan's fields and the window's menu items that turn an option on all come from
// here: cli/CliArgs.cpp reads the words by this table and writes its texts from it;
// ui/FormMenu.h names the row each check item stands for.
//
// A new output is one row here, its field in OutputOptions (analysis/OutputOptions.h), its
// writer in the output plan (outputs/OutputPlan.cpp), its test and its words in docs/.
// Rules between options (one needs another, two exclude each other, a list's name) stay
// with the parser's checks (cli/CliArgs.cpp).
//
// Header only, with no library behind it: a build without the report libraries still knows
// every option's words, to refuse them by name.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/OutputOptions.h"

namespace calibrella::report {

enum class Takes {
  kNothing,  // a switch
  kValue,    // the next word, or the rest of its own word after "="
  kFiles,    // every following word up to the next option (at least one); may be repeated
};

// The run's inputs, which the command line keeps itself (cli/CliArgs.h): none is an output.
// kQuiet and kVerbose are how much of the run standard error shows. The darks for lights
// (cli/LightsCli.h) keep theirs the same way, sharing the camera model's where they are its.
enum class Input {
  kNone,
  kBias,
  kDark,
  kTimes,
  kTimesFile,
  kName,
  kOut,
  kNoLimit,
  kQuiet,
  kVerbose,
  // The camera model's run, the program's second form: its inputs, its requests, its file.
  kFrames,
  kModel,
  kDarkAt,
  kDoublingTemperature,
  kSaveModel,
  // The darks for lights (with kFrames, kModel, kDoublingTemperature and kOut).
  kLights,
  kUseSetPoint,
  kExtrapolate,
  kWatch,
};

// The options of the camera model's run, which the usage line shows as a form of its own.
constexpr bool IsModelInput(Input input) {
  return input == Input::kFrames || input == Input::kModel || input == Input::kDarkAt ||
         input == Input::kDoublingTemperature || input == Input::kSaveModel;
}

// The commands of the command line an option belongs to: "Proceso" (--bias, --dark...) with
// the camera model's run, and the darks for lights (--lights or --watch); a set of them.
enum Command : unsigned { kProcesoCommand = 1, kLightsCommand = 2 };

struct Option {
  std::string_view word;  // "--report"
  Takes takes = Takes::kNothing;
  std::string_view value;  // the value's name in --help ("FICHERO"); "" for a switch
  // The text of its --help line; each "\n" goes on in a line of its own, under the first.
  std::string_view help;
  // Its part of the usage line ("" when another option's part shows it), and whether that
  // part starts a new line of the usage.
  std::string_view usage;
  bool usage_break = false;
  Input input = Input::kNone;
  // What it asks of the output plan: the field it sets, of the one kind that fits it.
  std::optional<std::string> OutputOptions::*text = nullptr;  // a file or folder name
  bool OutputOptions::*flag = nullptr;                        // on when given
  std::vector<std::string> OutputOptions::*files = nullptr;   // the words given, in order
  double OutputOptions::*number = nullptr;                    // a number above 0
  unsigned commands = kProcesoCommand;                        // where it may be given

  bool IsOutput() const { return input == Input::kNone; }
  bool For(Command command) const { return (commands & command) != 0; }
};

// In the order of --help.
inline constexpr Option kOptions[] = {
    {"--bias", Takes::kFiles, "FICHERO...",
     "bias (un directorio aporta sus *.fit, *.fits y *fts, por nombre)", "--bias FICHERO...", false,
     Input::kBias},
    {"--dark", Takes::kFiles, "FICHERO...", "darks, igual que --bias", "--dark FICHERO...", false,
     Input::kDark},
    {"--times", Takes::kValue, "LISTA", "tiempos separados por comas (por defecto 5,7,10,...,300)",
     "[--times 5,7,10 | --times-file FICHERO]", false, Input::kTimes},
    {"--times-file", Takes::kValue, "FICHERO",
     "tiempos en el formato de tiempos.ini (uno por línea)", "", false, Input::kTimesFile},
    {"--name", Takes::kValue, "BASE", "nombre base de los darks sintéticos (puede ser \"\")",
     "--name BASE", false, Input::kName},
    {"--out", Takes::kValue, "DIR",
     "directorio de salida (por defecto el actual; se crea si falta)", "[--out DIR]", false,
     Input::kOut, nullptr, nullptr, nullptr, nullptr, kProcesoCommand | kLightsCommand},
    {"--no-limit", Takes::kNothing, "", "no exige 10 bias y 10 darks como mínimo", "[--no-limit]",
     false, Input::kNoLimit},
    {"--report", Takes::kValue, "FICHERO", "informe HTML del conjunto (también con errores)",
     "[--report FICHERO.html]", true, Input::kNone, &OutputOptions::report_html},
    {"--report-json", Takes::kValue, "FICHERO", "las mismas cifras en JSON",
     "[--report-json FICHERO.json]", false, Input::kNone, &OutputOptions::report_json},
    {"--masters", Takes::kValue, "DIR", "master bias y master térmico en FITS de 32 bits (float)",
     "[--masters DIR]", false, Input::kNone, &OutputOptions::masters_dir},
    {"--hot-pixels", Takes::kValue, "FICHERO.lst",
     "lista \"P x y H\" de píxeles calientes (Siril) y su máscara",
     "[--hot-pixels FICHERO.lst [--hot-rate R | --hot-sigma K]]", true, Input::kNone,
     &OutputOptions::hot_pixels},
    {"--hot-rate", Takes::kValue, "R",
     "umbral de la lista: corriente de oscuridad en ADU/s (por defecto 1)", "", false, Input::kNone,
     nullptr, nullptr, nullptr, &OutputOptions::hot_rate},
    {"--hot-sigma", Takes::kValue, "K",
     "umbral en sigmas robustas sobre la mediana del térmico, en su lugar", "", false, Input::kNone,
     nullptr, nullptr, nullptr, &OutputOptions::hot_sigma},
    {"--provenance", Takes::kNothing, "",
     "líneas HISTORY, NCOMBINE, DARKTIME y EXPOINUS en los darks", "[--provenance]", false,
     Input::kNone, nullptr, &OutputOptions::provenance},
    {"--reject-outliers", Takes::kNothing, "",
     "deja fuera de los masters los fotogramas atípicos (apila de\n"
     "nuevo solo si deja alguno fuera; 5 de cada tipo como mínimo)",
     "[--reject-outliers]", true, Input::kNone, nullptr, &OutputOptions::reject_outliers},
    {"--check-darks", Takes::kFiles, "FICHERO...",
     "compara darks reales de cualquier exposición con el dark\n"
     "sintético de su exposición (hecho en memoria); tabla por la\n"
     "salida estándar, y en los informes",
     "[--check-darks FICHERO... [--check-darks-list FICHERO.lst]\n"
     "[--doubling-temperature C | --model FICHERO.fits]]",
     false, Input::kNone, nullptr, nullptr, &OutputOptions::check_darks},
    {"--check-darks-list", Takes::kValue, "FICHERO.lst",
     "lista \"P x y H\" de los píxeles que no escalan\n"
     "(más de 5σ entre real y sintético) y su máscara",
     "", false, Input::kNone, &OutputOptions::check_darks_list},
    {"--quiet", Takes::kNothing, "", "en la salida de errores, solo los fallos",
     "[--quiet | --verbose]", true, Input::kQuiet, nullptr, nullptr, nullptr, nullptr,
     kProcesoCommand | kLightsCommand},
    {"--verbose", Takes::kNothing, "",
     "en la salida de errores, todos los textos de estado (uno por\n"
     "columna al calcular los masters)",
     "", false, Input::kVerbose, nullptr, nullptr, nullptr, nullptr,
     kProcesoCommand | kLightsCommand},
    // The darks for lights (their list first, for their usage line), then the camera model.
    {"--lights", Takes::kFiles, "FICHERO...",
     "los lights (un directorio aporta sus *.fit, *.fits y *fts)", "--lights FICHERO|DIR...", false,
     Input::kLights, nullptr, nullptr, nullptr, nullptr, kLightsCommand},
    {"--frames", Takes::kFiles, "FICHERO...",
     "bias y darks de cualquier exposición y temperatura (se agrupan\n"
     "por sus cabeceras) para el modelo de la cámara, en lugar del\n"
     "proceso o con --lights; cada dark real se predice sin él y se\n"
     "compara",
     "(--frames FICHERO|DIR... | --model FICHERO.fits)", false, Input::kFrames, nullptr, nullptr,
     nullptr, nullptr, kProcesoCommand | kLightsCommand},
    {"--model", Takes::kValue, "FICHERO.fits",
     "un modelo guardado con --save-model, sin fotogramas; con\n"
     "--check-darks, su término de temperatura predice los darks\n"
     "reales a otra temperatura",
     "", false, Input::kModel, nullptr, nullptr, nullptr, nullptr,
     kProcesoCommand | kLightsCommand},
    {"--dark-at", Takes::kValue, "T@C,...",
     "un dark de T segundos a C grados por petición, hecho por el\n"
     "modelo: BASE_Ts_CC.fit en --out (BASE: --name, o dark)",
     "[--dark-at 300@-10.5,...] [--name BASE] [--out DIR]", false, Input::kDarkAt},
    {"--doubling-temperature", Takes::kValue, "C",
     "grados en que se duplica la corriente de oscuridad, para\n"
     "darks de una sola temperatura (o para todos los píxeles);\n"
     "con --check-darks, los darks reales a otra temperatura se\n"
     "predicen con él en lugar de quedar sin comparar",
     "[--doubling-temperature C]", true, Input::kDoublingTemperature, nullptr, nullptr, nullptr,
     nullptr, kProcesoCommand | kLightsCommand},
    {"--save-model", Takes::kValue, "FICHERO.fits",
     "guarda el modelo: FITS con un plano por extensión",
     "[--save-model FICHERO.fits] [--report FICHERO.html] [--report-json FICHERO.json]\n"
     "[--check-darks-list FICHERO.lst]",
     true, Input::kSaveModel},
    // The darks for lights: their own options.
    {"--use-set-point", Takes::kNothing, "",
     "un light sin temperatura medida toma la de consigna (SET-TEMP)", "[--use-set-point]", true,
     Input::kUseSetPoint, nullptr, nullptr, nullptr, nullptr, kLightsCommand},
    {"--extrapolate", Takes::kNothing, "",
     "permite temperaturas a m\xC3\xA1s de 5 \xC2\xB0"
     "C de las del modelo",
     "[--extrapolate]", false, Input::kExtrapolate, nullptr, nullptr, nullptr, nullptr,
     kLightsCommand},
    {"--watch", Takes::kValue, "DIR",
     "espera lights nuevos en DIR y da a cada uno su dark\n"
     "(Ctrl-C termina; --lights puede faltar)",
     "[--watch DIR]", false, Input::kWatch, nullptr, nullptr, nullptr, nullptr, kLightsCommand},
};

inline constexpr size_t kOptionCount = std::size(kOptions);

// The row of a word ("--report"), or nullptr.
constexpr const Option* FindOption(std::string_view word) {
  for (const Option& option : kOptions)
    if (option.word == word) return &option;
  return nullptr;
}

}  // namespace calibrella::report
