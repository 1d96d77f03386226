#include "outputs/OutputSet.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>
#include <thread>

#include "platform/DirAccess.h"
#include "platform/Errors.h"
#include "platform/FileId.h"
#include "platform/FilesDetail.h"
#include "platform/FolderNames.h"

namespace calibrella::report {
namespace {

namespace fs = std::filesystem;

// A name with its letters in one case: ASCII and the Latin-1 letters (UTF-8 C3 80 to C3 9E,
// less the sign ×), those a folder that ignores case folds in every file system that does.
std::string FoldCase(std::string name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') {
      name[i] = static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xC3 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97)
        name[i + 1] = static_cast<char>(next + 0x20);
      ++i;
    }
  }
  return name;
}

std::string Described(const PlannedFile& file) { return file.path + " (" + file.what + ")"; }

// A set's record: what its naming renames, field by field with their lengths (a name may
// hold any byte), and the identity of each new file, by which the next run tells what
// was named already.
constexpr char kRecordHeader[] = "calibrella set 1\n";
constexpr char kRecordEnd[] = "end\n";

void Field(std::string& text, const std::string& value) {
  text += std::to_string(value.size()) + ":" + value + " ";
}

std::string SetRecordText(const std::vector<SetNaming::Entry>& entries,
                          const std::vector<std::string>& records) {
  std::string text = kRecordHeader;
  for (const SetNaming::Entry& e : entries) {
    FileId id;
    GetFileId(e.staged, id);
    text += "file ";
    for (const std::string* f : {&e.target, &e.staged, &e.backup}) Field(text, *f);
    Field(text, std::to_string(id.device));
    Field(text, std::to_string(id.index));
    text += "\n";
  }
  for (const std::string& r : records) {
    text += "record ";
    Field(text, r);
    text += "\n";
  }
  return text + kRecordEnd;
}

struct RecordedFile {
  std::string target, staged, backup;
  uint64_t device = 0, index = 0;
};

// Reads a record back; false when it is not one whole.
bool ParseSetRecord(const std::string& text, std::vector<RecordedFile>& files,
                    std::vector<std::string>& records) {
  const std::string header = kRecordHeader;
  const std::string end = kRecordEnd;
  if (text.compare(0, header.size(), header) != 0 || text.size() < header.size() + end.size() ||
      text.compare(text.size() - end.size(), end.size(), end) != 0)
    return false;
  size_t at = header.size();
  const size_t stop = text.size() - end.size();
  const auto field = [&](std::string& value) {
    const size_t colon = text.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 6) return false;
    size_t n = 0;
    for (size_t i = at; i < colon; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      n = n * 10 + size_t(text[i] - '0');
    }
    if (colon + 1 + n + 1 > stop || text[colon + 1 + n] != ' ') return false;
    value = text.substr(colon + 1, n);
    at = colon + 1 + n + 1;
    return true;
  };
  const auto number = [&](uint64_t& value) {
    std::string digits;
    if (!field(digits) || digits.empty() || digits.size() > 20) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + uint64_t(c - '0');
    }
    return true;
  };
  while (at < stop) {
    if (text.compare(at, 5, "file ") == 0) {
      at += 5;
      RecordedFile f;
      if (!field(f.target) || !field(f.staged) || !field(f.backup) || !number(f.device) ||
          !number(f.index))
        return false;
      files.push_back(f);
    } else if (text.compare(at, 7, "record ") == 0) {
      at += 7;
      std::string r;
      if (!field(r)) return false;
      records.push_back(r);
    } else {
      return false;
    }
    if (at >= stop || text[at] != '\n') return false;
    ++at;
  }
  return !files.empty();
}

bool IsFile(const std::string& path, uint64_t device, uint64_t index) {
  FileId id;
  return GetFileId(path, id) && id.device == device && id.index == index;
}

// Completes, or undoes when nothing of it was named, the naming of the set a record
// tells of.
void CompleteSet(const std::string& record, FolderLocks& locks) {
  std::string text;
  {
    std::ifstream in(PathFromUtf8(record), std::ios::binary);
    if (!in) return;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<RecordedFile> files;
  std::vector<std::string> records;
  if (!ParseSetRecord(text, files, records)) return;  // not a record of ours: left alone
  // Every folder of the set is this run's while it is completed (a folder another run
  // writes into stops this one, named).
  for (const RecordedFile& f : files) locks.Lock(DirectoryOf(f.target));
  bool any_named = false, any_lost = false;
  for (const RecordedFile& f : files) {
    if (IsFile(f.staged, f.device, f.index)) continue;
    if (IsFile(f.target, f.device, f.index)) {
      any_named = true;
    } else {
      any_lost = true;
    }
  }
  std::error_code ec;
  // Whole new when any of it has its name (and the rest is there to name); whole old when
  // none has and a file is missing.
  const bool forward = any_named || !any_lost;
  for (const RecordedFile& f : files) {
    if (!IsFile(f.staged, f.device, f.index)) continue;
    if (forward) {
      fs::rename(PathFromUtf8(f.staged), PathFromUtf8(f.target), ec);
      if (ec) return;  // the record stays, for a later run
    } else {
      fs::remove(PathFromUtf8(f.staged), ec);
    }
  }
  for (const RecordedFile& f : files)
    if (!f.backup.empty()) fs::remove(PathFromUtf8(f.backup), ec);
  if (std::find(records.begin(), records.end(), record) == records.end()) records.push_back(record);
  for (const std::string& r : records) fs::remove(PathFromUtf8(r), ec);
}

}  // namespace

bool OutputIdentity::Same(const OutputIdentity& other) const {
  if (name == other.name) return true;
  return exists && other.exists && file.device == other.file.device &&
         file.index == other.file.index;
}

OutputIdentity IdentityOf(const std::string& path) {
  OutputIdentity id;
  id.name = SystemFoldedName(FoldCase(ResolvedName(path)));
  id.exists = GetFileId(path, id.file);
  return id;
}

AtomicOutFile& OutputSet::Open(const std::string& path) {
  Recheck([&] { checks_->Recheck(path); });
  auto file = std::make_unique<AtomicOutFile>(path, WriteErrors::kInOut);
  // Opening followed the name as it is now: it must still lead where it was checked.
  Recheck([&] { checks_->Recheck(path); });
  std::lock_guard<std::mutex> lock(mutex_);
  files_.emplace_back(path, std::move(file));
  return *files_.back().second;
}

void OutputSet::CommitAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (checks_ && !files_.empty()) {
    fault::detail::Step(fault::OutputStep::kChecking, files_.front().first);
    std::vector<std::string> paths;
    for (const auto& entry : files_) paths.push_back(entry.first);
    Recheck([&] { checks_->RecheckTogether(paths); });
  }
  const auto failed = [](const std::string& path, const std::exception& e) {
    return Exception("No se puede escribir " + path + ": " + e.what());
  };
  // Every file complete and flushed under a temporary name of its folder.
  for (auto& [path, file] : files_) {
    try {
      file->Stage();
    } catch (const std::exception& e) {
      throw failed(path, e);
    }
  }
  NameTogether(failed);
  files_.clear();
  std::vector<std::string> held = std::move(held_);
  held_.clear();
  for (const std::string& text : held) standard_output_(text);
}

void OutputSet::NameTogether(
    const std::function<Exception(const std::string&, const std::exception&)>& failed) {
  std::vector<SetNaming::Entry> entries;
  std::vector<AtomicOutFile*> named;
  std::vector<std::string> paths, folders;
  for (auto& [path, file] : files_) {
    if (file->StagedName().empty()) continue;  // rewritten in place: done
    SetNaming::Entry entry{file->StagedName(), file->Target(), {}, false};
    std::error_code ec;
    if (fs::exists(fs::symlink_status(PathFromUtf8(entry.target), ec))) {
      // The old file keeps a second name until the set is named: what undoes the naming.
      entry.backup = TemporaryNameIn(DirectoryOf(entry.target), ".old");
      fs::create_hard_link(PathFromUtf8(entry.target), PathFromUtf8(entry.backup), ec);
      if (ec) {
        entry.backup.clear();
        entry.keep = true;
      }
    }
    const std::string folder = DirectoryOf(entry.target);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
    entries.push_back(entry);
    named.push_back(file.get());
    paths.push_back(path);
  }
  if (entries.empty()) return;
  // One record in each folder of the set, each naming every file: the next run into any
  // of them completes the naming that this one could not finish.
  std::vector<std::string> records, extras;
  for (const std::string& folder : folders) records.push_back(TemporaryNameIn(folder, ".set"));
  extras = records;
  for (const SetNaming::Entry& e : entries)
    if (!e.backup.empty()) extras.push_back(e.backup);
  SetNaming naming(entries, extras);
  const auto wait_for_the_end = [] {
    // An interruption has the set in hand and ends the program.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  };
  const auto remove_extras = [&] {
    for (const std::string& x : extras) {
      std::error_code ec;
      fs::remove(PathFromUtf8(x), ec);
    }
  };
  try {
    const std::string text = SetRecordText(entries, records);
    for (const std::string& record : records) {
      AtomicOutFile out(record, WriteErrors::kInOut);
      out.Write(text.data(), text.size());
      out.Commit();
    }
  } catch (const std::exception& e) {
    if (!naming.End()) wait_for_the_end();
    remove_extras();
    throw failed(paths.front(), e);
  }
  naming.Begin();
  for (size_t i = 0; i < entries.size(); ++i) {
    try {
      fault::detail::Step(fault::OutputStep::kRenaming, paths[i]);
      named[i]->Name();
      naming.Done(i);
    } catch (const std::exception& e) {
      if (named[i]->HasName()) naming.Done(i);
      // The old set back whole; when that cannot be, the records stay for the next run.
      if (!naming.Undo() && !naming.End()) wait_for_the_end();
      throw failed(paths[i], e);
    }
  }
  if (!naming.End()) wait_for_the_end();
  remove_extras();
}

void OutputSet::Drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.clear();
  held_.clear();
}

void OutputSet::HoldForStandardOutput(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.push_back(std::move(text));
}

OutputFile::OutputFile(const std::string& path, OutputSet* set) {
  if (set != nullptr) {
    file_ = &set->Open(path);
  } else {
    own_ = std::make_unique<AtomicOutFile>(path, WriteErrors::kInOut);
    file_ = own_.get();
  }
}

void OutputFile::Done() {
  if (own_) own_->Commit();
}

OutputChecks::OutputChecks(const std::vector<std::string>& inputs,
                           const std::vector<PlannedFile>& darks,
                           const std::vector<PlannedFile>& others)
    : inputs_(inputs) {
  input_ids_.reserve(inputs.size());
  for (const std::string& input : inputs) input_ids_.push_back(IdentityOf(input));
  for (const PlannedFile& f : darks) outputs_.push_back({f, IdentityOf(f.path), true});
  for (const PlannedFile& f : others) outputs_.push_back({f, IdentityOf(f.path), false});
  Compare();
}

void OutputChecks::Compare() const {
  for (const Output& out : outputs_) {
    for (size_t i = 0; i < inputs_.size(); ++i) {
      if (out.where.Same(input_ids_[i]))
        throw OutputRefused("El fichero de salida " + Described(out.file) +
                            " es el fichero de entrada " + inputs_[i] + ": no se sobrescribe");
    }
  }
  for (size_t a = 0; a < outputs_.size(); ++a) {
    for (size_t b = a + 1; b < outputs_.size(); ++b) {
      if (!outputs_[a].where.Same(outputs_[b].where) || (outputs_[a].dark && outputs_[b].dark))
        continue;
      throw OutputRefused("Dos ficheros de salida son el mismo fichero: " +
                          Described(outputs_[a].file) + " y " + Described(outputs_[b].file));
    }
  }
}

void OutputChecks::Settle() {
  for (Output& out : outputs_) out.where = IdentityOf(out.file.path);
  Compare();
}

std::string OutputChecks::Named(const std::string& path) const {
  for (const Output& out : outputs_)
    if (out.file.path == path) return Described(out.file);
  return path;
}

void OutputChecks::Recheck(const std::string& path) const {
  const OutputIdentity now = IdentityOf(path);
  for (size_t i = 0; i < inputs_.size(); ++i) {
    if (now.Same(input_ids_[i]))
      throw OutputRefused("El fichero de salida " + Named(path) + " es el fichero de entrada " +
                          inputs_[i] + ": no se sobrescribe");
  }
  for (const Output& out : outputs_) {
    if (out.file.path != path) continue;
    if (now.name != out.where.name)
      throw OutputRefused("El fichero de salida " + Named(path) +
                          " lleva ahora a otro fichero que antes del proceso: no se sobrescribe");
    return;
  }
}

void OutputChecks::RecheckTogether(const std::vector<std::string>& paths) const {
  std::vector<OutputIdentity> now;
  for (const std::string& path : paths) {
    Recheck(path);
    now.push_back(IdentityOf(path));
  }
  for (size_t a = 0; a < paths.size(); ++a) {
    for (size_t b = a + 1; b < paths.size(); ++b) {
      if (now[a].Same(now[b]))
        throw OutputRefused("Dos ficheros de salida son el mismo fichero: " + Named(paths[a]) +
                            " y " + Named(paths[b]));
    }
  }
}

void CheckOutputPaths(const std::vector<std::string>& inputs, const std::vector<PlannedFile>& darks,
                      const std::vector<PlannedFile>& others) {
  const OutputChecks checks(inputs, darks, others);
}

void RecoverFolder(const std::string& dir, FolderLocks& locks) {
  std::error_code ec;
  const fs::path folder = dir.empty() ? fs::path(".") : PathFromUtf8(dir);
  std::vector<std::string> records;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    uint64_t pid = 0;
    const std::string name = Utf8FromPath(it->path().filename());
    if (IsTemporaryName(name, ".set", pid)) records.push_back(Utf8FromPath(it->path()));
  }
  // The folder is held by this run: a record in it is one of a run that ended in its
  // naming (any record of this process is its own set being named, which never happens
  // while it checks a folder).
  for (const std::string& record : records) CompleteSet(record, locks);
  RemoveStaleTemporaries(dir);
}

std::shared_ptr<const OutputChecks> HoldOutputs(const std::vector<std::string>& inputs,
                                                const std::vector<PlannedFile>& darks,
                                                const std::vector<PlannedFile>& others,
                                                FolderLocks& locks) {
  auto checks = std::make_shared<OutputChecks>(inputs, darks, others);
  KeepFromSweeps(inputs);
  const auto hold = [&](const std::string& path) {
    const std::string dir = DirectoryOf(path);
    if (!dir.empty() && !MakeDirectories(dir))
      throw Exception("No se puede crear el directorio " + dir);
    locks.Lock(dir);
    RecoverFolder(dir, locks);
  };
  for (const PlannedFile& f : darks) hold(f.path);
  for (const PlannedFile& f : others) {
    hold(f.path);
    PrepareOutput(f);
  }
  checks->Settle();
  return checks;
}

void ClearReadOnlyOutput(const std::string& path, const OutputChecks& checks) {
  checks.Recheck(path);
  if (FileExists(path)) ClearReadOnly(path);
}

void PrepareOutput(const PlannedFile& file) {
  const std::string dir = DirectoryOf(file.path);
  if (!dir.empty() && !MakeDirectories(dir))
    throw Exception("No se puede crear el directorio " + dir);
  try {
    AtomicOutFile probe(file.path, WriteErrors::kInOut);  // dropped: leaves nothing behind
  } catch (const std::exception& e) {
    throw Exception(OutputFailureText(file, e.what()));
  }
}

std::string OutputFailureText(const PlannedFile& file, const std::string& failure) {
  return "No se puede escribir " + file.what + " " + file.path + ": " + failure;
}

}  // namespace calibrella::report
