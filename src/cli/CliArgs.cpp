#include "cli/CliArgs.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "calib/CompressedFrames.h"
#include "calib/TimesText.h"
#include "outputs/OptionTable.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/FolderNames.h"
#include "platform/Memory.h"
#include "platform/NumText.h"

namespace calibrella::cli {
namespace {

// A bare "--" is too short to be an option, so it passes as a file name or a value, as does a word
// with a single dash such as "-5".
bool IsOptionWord(const std::string& word) { return word.size() > 2 && word.starts_with("--"); }

// The word that ends the options: every word after it is a file name or a value.
constexpr char kEndOfOptions[] = "--";

// "-" in place of an output file's name: standard output.
bool IsStandardOutputName(const std::string& name) { return name == "-"; }

// The short words of --help and --version.
const char* LongWordOf(const std::string& word) {
  if (word == "-h") return "--help";
  if (word == "-V") return "--version";
  return nullptr;
}

// Folds ASCII letters only, whatever the locale, so the bytes of a UTF-8 name outside ASCII stay
// as they are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The tail must be given in lower case, since only the name's characters are folded. The length
// test comes first because the iterator below would otherwise start before the name.
bool EndsWithNoCase(const std::string& name, std::string_view tail) {
  if (name.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), name.end() - static_cast<long>(tail.size()),
                    [](char t, char n) { return t == Lower(n); });
}

// Reads the options one word at a time; the first mistake ends the parse.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {
    end_ =
        static_cast<size_t>(std::find(args_.begin(), args_.end(), kEndOfOptions) - args_.begin());
  }

  CliParse Run() {
    CliParse result;
    while (i_ < args_.size() && error_.empty()) Step();
    if (error_.empty()) CheckRequired();
    // The options are moved out only after CheckRequired, which still writes the thresholds, the
    // name and the output directory into them.
    result.options = std::move(options_);
    result.error = error_;
    result.action = error_.empty() ? CliAction::kRun : CliAction::kUsageError;
    return result;
  }

 private:
  // Whether the word at i is an option: one that starts with "--", before the end of the
  // options.
  bool IsOptionAt(size_t i) const { return i < end_ && IsOptionWord(args_[i]); }

  void Step() {
    if (i_ == end_) {
      // The end of the options: what follows belongs to the file list being read, if any.
      ++i_;
      if (open_list_ != nullptr) {
        while (i_ < args_.size()) open_list_->push_back(args_[i_++]);
      } else if (i_ < args_.size()) {
        error_ = "argumento inesperado: " + args_[i_];
      }
      return;
    }
    const bool is_option = IsOptionAt(i_);
    std::string word = args_[i_++];
    open_list_ = nullptr;
    // "--option=value" gives the value, or the first file, in the same word, whatever it
    // looks like.
    inline_value_.reset();
    const size_t equals = word.find('=');
    if (is_option && equals != std::string::npos && TakesWords(word.substr(0, equals))) {
      inline_value_ = word.substr(equals + 1);
      word.resize(equals);
    }
    const report::Option* option = is_option ? report::FindOption(word) : nullptr;
    if (option != nullptr && !option->For(report::kProcesoCommand)) {
      error_ = word + " solo va con --lights o --watch";
      return;
    }
    if (option == nullptr) {
      error_ = (is_option ? "opción desconocida: " : "argumento inesperado: ") + word;
      return;
    }
    seen_[Index(*option)] = true;
    switch (option->takes) {
      case report::Takes::kNothing:
        if (option->input == report::Input::kNoLimit) options_.no_limit = true;
        if (option->input == report::Input::kQuiet) options_.quiet = true;
        if (option->input == report::Input::kVerbose) options_.verbose = true;
        if (option->flag) options_.*option->flag = true;
        break;
      case report::Takes::kValue:
        TakeValue(word, ValueOf(*option));
        break;
      case report::Takes::kFiles:
        TakeFiles(word, FilesOf(*option));
        break;
    }
  }

  static size_t Index(const report::Option& option) {
    return static_cast<size_t>(&option - report::kOptions);
  }
  bool Seen(std::string_view word) const { return seen_[Index(*report::FindOption(word))]; }

  // Where an option's value goes: the inputs' own fields, the texts of numbers checked at
  // the end, or the field of the outputs that its row names.
  std::optional<std::string>& ValueOf(const report::Option& option) {
    switch (option.input) {
      case report::Input::kTimes:
        return options_.times;
      case report::Input::kTimesFile:
        return options_.times_file;
      case report::Input::kName:
        return name_;
      case report::Input::kOut:
        return out_;
      case report::Input::kModel:
        return options_.model_file;
      case report::Input::kDarkAt:
        return options_.dark_at;
      case report::Input::kDoublingTemperature:
        return doubling_text_;
      case report::Input::kSaveModel:
        return options_.save_model;
      default:
        break;
    }
    if (option.number) return number_texts_[Index(option)];
    return options_.*option.text;
  }

  std::vector<std::string>& FilesOf(const report::Option& option) {
    if (option.input == report::Input::kBias) return options_.bias;
    if (option.input == report::Input::kDark) return options_.darks;
    if (option.input == report::Input::kFrames) return options_.frames;
    return options_.*option.files;
  }

  // The files of a list option: its "=value", then every word up to the next option (the
  // end of the options, "--", is skipped, and every word after it taken).
  void TakeFiles(const std::string& option, std::vector<std::string>& list) {
    const size_t before = list.size();
    if (inline_value_) list.push_back(*inline_value_);
    while (i_ < args_.size() && !IsOptionAt(i_)) {
      if (i_ == end_) {
        ++i_;
        continue;
      }
      list.push_back(args_[i_++]);
    }
    if (list.size() == before) error_ = option + " necesita al menos un fichero o directorio";
    open_list_ = &list;
  }

  // An option that takes a value or files, which "=" may join to it.
  static bool TakesWords(const std::string& word) {
    const report::Option* option = report::FindOption(word);
    return option != nullptr && option->takes != report::Takes::kNothing;
  }

  // The value of an option: the rest of its word after "=", or the next word, which must
  // not look like an option (a forgotten value would otherwise swallow the next option).
  // After the end of the options, "--", the next word is a value whatever it looks like.
  void TakeValue(const std::string& option, std::optional<std::string>& value) {
    if (!inline_value_ && i_ == end_ && i_ + 1 < args_.size()) ++i_;
    if (value) {
      error_ = option + " dada más de una vez";
    } else if (inline_value_) {
      value = *inline_value_;
    } else if (i_ >= args_.size() || i_ == end_) {
      error_ = "falta el valor de " + option;
    } else if (IsOptionAt(i_)) {
      error_ = "falta el valor de " + option + " (para un valor que empieza por \"--\", escribe " +
               option + "=" + args_[i_] + ")";
    } else {
      value = args_[i_++];
    }
  }

  // --doubling-temperature's degrees, above 0; false, with the error, when they do not read.
  bool ReadDoubling() {
    if (!doubling_text_) return true;
    double c = 0;
    if (!TryStrToFloat(*doubling_text_, c) || !(c > 0) || !std::isfinite(c)) {
      error_ =
          "--doubling-temperature necesita un número de grados mayor que 0: " + *doubling_text_;
      return false;
    }
    options_.doubling_temperature = c;
    return true;
  }

  // The camera model's run: its own rules; the stacking run's options have no place in it.
  void CheckModelRun() {
    options_.model_run = true;
    if (Seen("--frames") && Seen("--model")) {
      error_ = "--frames y --model no pueden ir juntas";
      return;
    }
    for (const char* word :
         {"--bias", "--dark", "--times", "--times-file", "--no-limit", "--masters", "--hot-pixels",
          "--hot-rate", "--hot-sigma", "--provenance", "--reject-outliers", "--check-darks"}) {
      if (Seen(word)) {
        error_ = std::string(word) + " no va con " + (Seen("--frames") ? "--frames" : "--model");
        return;
      }
    }
    if (Seen("--model")) {
      for (const char* word : {"--doubling-temperature", "--save-model", "--check-darks-list"}) {
        if (Seen(word)) {
          error_ = std::string(word) + " necesita --frames";
          return;
        }
      }
    }
    if (options_.check_darks_list && !options_.check_darks_list->ends_with(".lst")) {
      error_ =
          "--check-darks-list necesita un nombre terminado en .lst (Siril solo carga listas "
          ".lst): " +
          *options_.check_darks_list;
      return;
    }
    if (!ReadDoubling()) return;
#ifndef CALIBRELLA_WITH_REPORTS
    error_ = "esta compilación no incluye el modelo de la cámara";
#endif
    options_.name = name_.value_or("dark");
    options_.out = out_.value_or("");
  }

  void CheckRequired() {
    // A model beside the stack's lists and real darks to check gives the check its
    // temperature term: the run is "Proceso"'s.
    const bool check_model =
        Seen("--model") && !Seen("--frames") && Seen("--bias") && Seen("--check-darks");
    if (Seen("--frames") || (Seen("--model") && !check_model)) return CheckModelRun();
    if (check_model && Seen("--doubling-temperature")) {
      error_ = "--doubling-temperature y --model no pueden ir juntas";
      return;
    }
    for (const char* word : {"--dark-at", "--save-model"}) {
      if (check_model && Seen(word)) {
        error_ = std::string(word) + " no va con --bias";
        return;
      }
    }
    for (const char* word : {"--dark-at", "--doubling-temperature", "--save-model"}) {
      // The real darks' check predicts the darks at another temperature with it.
      if (Seen(word) && !(Seen("--check-darks") && word == std::string("--doubling-temperature"))) {
        error_ = std::string(word) + " necesita --frames o --model" +
                 (word == std::string("--doubling-temperature") ? " (o --check-darks)" : "");
        return;
      }
    }
    if (!Seen("--bias")) {
      error_ = "falta --bias";
    } else if (!Seen("--dark")) {
      error_ = "falta --dark";
    } else if (!name_) {
      error_ = "falta --name";
    } else if (options_.times && options_.times_file) {
      error_ = "--times y --times-file no pueden ir juntas";
    }
    // Siril's cosmetic correction loads only lists named *.lst.
    if (error_.empty() && options_.hot_pixels && !options_.hot_pixels->ends_with(".lst")) {
      error_ =
          "--hot-pixels necesita un nombre terminado en .lst (Siril solo carga listas .lst): " +
          *options_.hot_pixels;
    }
    if (error_.empty() && options_.check_darks_list) {
      if (!Seen("--check-darks")) {
        error_ = "--check-darks-list necesita --check-darks";
      } else if (!options_.check_darks_list->ends_with(".lst")) {
        error_ =
            "--check-darks-list necesita un nombre terminado en .lst (Siril solo carga listas "
            ".lst): " +
            *options_.check_darks_list;
      }
    }
    if (error_.empty()) ReadDoubling();
    if (error_.empty() && options_.quiet && options_.verbose) {
      error_ = "--quiet y --verbose no pueden ir juntas";
    }
    if (error_.empty() && options_.report_html && options_.report_json &&
        IsStandardOutputName(*options_.report_html) &&
        IsStandardOutputName(*options_.report_json)) {
      error_ = "solo un informe puede ir a la salida estándar (-)";
    }
    if (error_.empty() && Seen("--hot-sigma") && Seen("--hot-rate")) {
      error_ = "--hot-rate y --hot-sigma no pueden ir juntas";
    }
    for (const report::Option& option : report::kOptions) {
      const std::optional<std::string>& text = number_texts_[Index(option)];
      if (!error_.empty() || !option.number || !text) continue;
      double k = 0;
      if (!options_.hot_pixels) {
        error_ = std::string(option.word) + " necesita --hot-pixels";
      } else if (!TryStrToFloat(*text, k) || !(k > 0) || !std::isfinite(k)) {
        error_ = std::string(option.word) + " necesita un número mayor que 0: " + *text;
      } else {
        options_.*option.number = k;
      }
    }
#ifndef CALIBRELLA_WITH_REPORTS
    for (const report::Option& option : report::kOptions) {
      if (error_.empty() && option.IsOutput() && seen_[Index(option)])
        error_ = "esta compilación no incluye informes ni ficheros para otros programas";
    }
#endif
    options_.name = name_.value_or("");
    options_.out = out_.value_or("");
  }

  const std::vector<std::string>& args_;
  size_t i_ = 0;
  CliOptions options_;
  std::optional<std::string> name_;
  std::optional<std::string> out_;
  std::optional<std::string> inline_value_;        // the "=value" of the word being read
  size_t end_ = 0;                                 // where "--" stands; args_.size() without one
  std::vector<std::string>* open_list_ = nullptr;  // the file list the last words went to
  std::optional<std::string> doubling_text_;
  bool seen_[report::kOptionCount] = {};
  // The texts of the options that take a number, read once every word is known.
  std::optional<std::string> number_texts_[report::kOptionCount];
  std::string error_;
};

}  // namespace

CliParse ParseCliArgs(const std::vector<std::string>& args) {
  for (const std::string& given : args) {
    if (given == kEndOfOptions) break;
    const std::string word = LongWordOf(given) ? LongWordOf(given) : given;
    if (word == "--help") return CliParse{CliAction::kHelp, {}, {}};
    if (word == "--version") return CliParse{CliAction::kVersion, {}, {}};
  }
  return Parser(args).Run();
}

// The last tail has no dot, so "darkfts" counts as a frame as well as "dark.FTS".
bool IsFrameFileName(const std::string& name) {
  return EndsWithNoCase(name, ".fit") || EndsWithNoCase(name, ".fits") ||
         EndsWithNoCase(name, "fts");
}

std::vector<std::string> ExpandFrameArgs(const std::vector<std::string>& words,
                                         std::vector<std::string>* left_out) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const std::string& word : words) {
    std::error_code ec;
    if (word.empty() || !fs::is_directory(PathFromUtf8(word), ec)) {
      files.push_back(word);
      continue;
    }
    std::vector<std::string> names;
    std::string unreadable;               // the first frame name whose entry cannot be looked at
    std::vector<std::string> compressed;  // names of compressed frames, which give no frame
    bool tiles = false, whole = false;
    fs::directory_iterator it(PathFromUtf8(word), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = Utf8FromPath(it->path().filename());
      if (const Compression c = CompressionOfName(name); c != Compression::kNone) {
        (c == Compression::kTiles ? tiles : whole) = true;
        compressed.push_back(name);
        continue;
      }
      if (!IsFrameFileName(name)) continue;
      // A symbolic-link loop or an entry that cannot be looked at is a frame the user
      // listed that cannot be read, told by its name; a link to nothing is no file.
      std::error_code entry_ec;
      const fs::file_status status = it->status(entry_ec);
      if (status.type() == fs::file_type::not_found) continue;
      if (entry_ec && unreadable.empty()) unreadable = name;
      if (fs::is_regular_file(status)) names.push_back(std::move(name));
    }
    if (ec) throw CliUsageError("no se puede leer el directorio " + word);
    std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
    const std::string prefix = WithSeparator(word);
    if (!unreadable.empty()) throw Exception("No se puede leer el fichero " + prefix + unreadable);
    if (names.empty() && !compressed.empty()) {
      // Said here: a folder that gives no frame would otherwise end in a count finding.
      std::sort(compressed.begin(), compressed.end());
      const std::string programs =
          tiles && whole ? "funpack o gunzip"
                         : DecompressingProgram(tiles ? Compression::kTiles : Compression::kWhole);
      throw CliUsageError("el directorio " + word + " solo tiene fotogramas comprimidos (" +
                          std::to_string(compressed.size()) + ", como " + prefix +
                          compressed.front() + "): descomprímelos con " + programs);
    }
    for (const std::string& name : names) files.push_back(prefix + name);
    if (left_out != nullptr) {
      std::sort(compressed.begin(), compressed.end());
      for (const std::string& name : compressed) left_out->push_back(prefix + name);
    }
  }
  return files;
}

// Empty pieces are kept: "5,,7" gives three entries and "5," two, and the empty one then fails the
// number check of the verification. An empty text gives no entries at all.
std::vector<std::string> SplitTimesOption(const std::string& text) {
  std::vector<std::string> entries;
  if (text.empty()) return entries;
  size_t start = 0;
  for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
    entries.push_back(text.substr(start, comma - start));
  }
  entries.push_back(text.substr(start));
  return entries;
}

namespace {

// What the list of a times file's entries takes beside its text: one string object per line,
// the vector holding them counted three times over (while it grows, the old block and the
// new one of twice the size are both held), and the characters of lines too long to be
// kept inside their string object, with the allocator's overhead.
MemoryNeed TimesListNeed(const std::string& text) {
  constexpr uint64_t kInline = 15;         // characters a string holds without a block
  constexpr uint64_t kBlockOverhead = 32;  // a heap block's header and rounding, at most
  uint64_t lines = 0;
  uint64_t long_bytes = 0;
  uint64_t length = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      ++length;
      continue;
    }
    // Line breaks are counted by the rules of SplitTimesText, so the estimate matches the number
    // of entries it will make; a change there belongs here too.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    ++lines;
    // A line of 20 characters adds 20 + 1 + 32 = 53 bytes, the 1 being its terminator; a line of
    // 15 or fewer adds nothing.
    if (length > kInline) long_bytes += length + 1 + kBlockOverhead;
    length = 0;
  }
  if (length > 0) {
    ++lines;
    if (length > kInline) long_bytes += length + 1 + kBlockOverhead;
  }
  MemoryNeed need;
  need.Add(text.size(), text.size());
  need.Add(3 * lines * sizeof(std::string));
  need.Add(long_bytes);
  return need;
}

}  // namespace

std::vector<std::string> ReadTimesFile(const std::string& path) {
  std::ifstream in;
  if (FileExists(path)) in.open(PathFromUtf8(path), std::ios::binary);
  if (!in.is_open()) throw EFOpenError(path);
  // The whole text is held, then one entry per line: both are counted against the memory
  // the system can give before they are allocated (a large file of short lines takes many
  // times its size as a list).
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // tellg gives -1 on failure, which must be caught before the size is converted to an unsigned
  // count.
  if (size < 0 || !in) throw EFOpenError(path);
  MemoryNeed text_need;
  text_need.Add(static_cast<uint64_t>(size));
  CheckMemory(text_need);
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), size);
  // A file that became shorter after it was measured gives fewer bytes; cutting the text to them
  // keeps trailing zero characters out of the last entry.
  text.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) throw EFOpenError(path);
  CheckMemory(TimesListNeed(text));
  return SplitTimesText(text);
}

std::string OutputDir(const std::string& out) {
  if (out.empty()) return "./";
  return WithSeparator(out);
}

CalibrationInputs ResolveInputs(const CliOptions& options, std::vector<std::string>* notes) {
  CalibrationInputs in;
  std::vector<std::string> left_out;
  in.bias = ExpandFrameArgs(options.bias, &left_out);
  in.darks = ExpandFrameArgs(options.darks, &left_out);
  for (const std::string& name : left_out) {
    if (notes == nullptr) break;
    std::string what = CompressedFrameText(CompressionOfName(name));
    what[0] = static_cast<char>(what[0] - 'A' + 'a');  // "fotograma comprimido..."
    notes->push_back("Aviso: " + name + " no se usa: " + what);
  }
  if (options.times) {
    in.times = SplitTimesOption(*options.times);
  } else if (options.times_file) {
    in.times = ReadTimesFile(*options.times_file);
  } else {
    in.times = DefaultTimes();
  }
  in.base_name = options.name;
  in.minimum_count = !options.no_limit;
  return in;
}

namespace {

constexpr std::string_view kProgram = "calibrella-cli";
constexpr size_t kHelpColumn = 23;  // where the options' texts start in --help

}  // namespace

std::string CommandUsage(unsigned command) {
  return "uso: " + std::string(kProgram) + CommandUsageParts(command);
}

std::string CommandUsageParts(unsigned command) {
  const std::string indent(std::string("uso: ").size() + kProgram.size() + 1, ' ');
  std::string line;
  bool first = true;
  const auto add = [&](const report::Option& option) {
    line += option.usage_break && !first ? "\n" + indent : " ";
    first = false;
    std::string_view usage = option.usage;
    for (size_t end; (end = usage.find('\n')) != std::string_view::npos;
         usage.remove_prefix(end + 1))
      line += std::string(usage.substr(0, end)) + "\n" + indent;
    line += usage;
  };
  // How much standard error shows ends the form, as it ends the run's.
  const auto shown = [&](const report::Option& option) {
    return !option.usage.empty() && (option.commands & command) != 0;
  };
  for (const report::Option& option : report::kOptions)
    if (shown(option) && option.input != report::Input::kQuiet) add(option);
  for (const report::Option& option : report::kOptions)
    if (shown(option) && option.input == report::Input::kQuiet) add(option);
  return line;
}

namespace {

// The run's usage, then the camera model's run as a form of its own.
std::string MakeUsageLine() {
  const std::string indent(std::string("uso: ").size() + kProgram.size() + 1, ' ');
  std::string line = "uso: " + std::string(kProgram);
  bool second_form = false;
  for (const report::Option& option : report::kOptions) {
    if (option.usage.empty() || !option.For(report::kProcesoCommand)) continue;
    if (report::IsModelInput(option.input) && !second_form) {
      second_form = true;
      line += "\n     " + std::string(kProgram) + " " + std::string(option.usage);
      continue;
    }
    line += option.usage_break ? "\n" + indent : " ";
    std::string_view usage = option.usage;
    for (size_t end; (end = usage.find('\n')) != std::string_view::npos;
         usage.remove_prefix(end + 1))
      line += std::string(usage.substr(0, end)) + "\n" + indent;
    line += usage;
  }
  // The darks for lights, the third form.
  line += "\n     " + std::string(kProgram) + CommandUsageParts(report::kLightsCommand);
  return line + "\n     " + std::string(kProgram) + " -h | --help | -V | --version";
}

}  // namespace

// "  --opt VALUE" and its text from kHelpColumn on (one blank at least, two when the term
// reaches the column), each further line of the text under the first.
std::string HelpLine(const report::Option& option) {
  std::string line = "  " + std::string(option.word);
  if (!option.value.empty()) line += " " + std::string(option.value);
  line += line.size() + 1 <= kHelpColumn ? std::string(kHelpColumn - line.size(), ' ') : "  ";
  std::string_view text = option.help;
  for (size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1))
    line += std::string(text.substr(0, end)) + "\n" + std::string(kHelpColumn, ' ');
  return line + std::string(text) + "\n";
}

const char* UsageLine() {
  static const std::string line = MakeUsageLine();
  return line.c_str();
}

std::string HelpText() {
  std::string text = std::string(UsageLine()) +
                     "\n\n"
                     "Verifica los bias y los darks, calcula el master bias y el master térmico y "
                     "escribe\n"
                     "un dark sintético BASE_NNN.fit por cada tiempo de exposición.\n\n";
  for (const report::Option& option : report::kOptions)
    if (option.For(report::kProcesoCommand)) text += HelpLine(option);
  return text +
         "  -h, --help           esta ayuda\n"
         "  -V, --version        la versión\n\n"
         "El valor de una opción puede ir en la misma palabra tras \"=\" (--name=dk, --bias=DIR);\n"
         "tras \"--\" ninguna palabra es una opción (ficheros cuyo nombre empieza por \"--\").\n"
         "Con \"-\" como FICHERO, --report o --report-json escriben el informe por la salida\n"
         "estándar, tras las líneas del informe de errores si las hay.\n\n"
         "El informe de errores sale por la salida estándar; el progreso y el resultado, por la\n"
         "salida de errores: en un terminal, una línea de progreso que se rehace; si no, una\n"
         "línea por etapa y por fichero. Código de salida: 0 proceso finalizado, 1 errores en\n"
         "la verificación, 2 fallo o uso incorrecto.\n";
}

}  // namespace calibrella::cli
