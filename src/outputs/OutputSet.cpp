#include "outputs/OutputSet.h"

#include <filesystem>
#include <system_error>

#include "platform/DirAccess.h"
#include "platform/Errors.h"
#include "platform/FileId.h"
#include "platform/FilesDetail.h"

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

// The absolute name of a file with the links that lead to it followed and "." and ".."
// resolved.
std::string ResolvedName(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(PathFromUtf8(path), ec);
  if (ec) p = PathFromUtf8(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code link_ec;
    if (!fs::is_symlink(fs::symlink_status(p, link_ec))) break;
    const fs::path target = fs::read_symlink(p, link_ec);
    if (link_ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path canonical = fs::weakly_canonical(p, ec);
  if (!ec) p = canonical;
  return Utf8FromPath(p.lexically_normal());
}

std::string Described(const PlannedFile& file) { return file.path + " (" + file.what + ")"; }

}  // namespace

bool OutputIdentity::Same(const OutputIdentity& other) const {
  if (name == other.name) return true;
  return exists && other.exists && file.device == other.file.device &&
         file.index == other.file.index;
}

OutputIdentity IdentityOf(const std::string& path) {
  OutputIdentity id;
  id.name = FoldCase(ResolvedName(path));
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
  for (auto& [path, file] : files_) {
    try {
      file->Commit();
    } catch (const std::exception& e) {
      throw Exception("No se puede escribir " + path + ": " + e.what());
    }
  }
  files_.clear();
}

void OutputSet::Drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.clear();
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
