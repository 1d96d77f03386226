/*
 * Keeps a run's output files from clobbering its inputs or each other, and lets several files
 * appear under their names together. CheckOutputPaths compares identity keys and PrepareOutput
 * tries each place, both before the real writing. Writers then go through OutputFile, which either
 * owns its file or borrows one from an OutputSet. CommitAll puts the set's files in place and then
 * releases the texts held for standard output; one mutex guards both lists while they change.
 */
#include "report/OutputSet.h"

#include <cwctype>
#include <filesystem>
#include <system_error>

#include "platform/DirAccess.h"
#include "platform/Errors.h"
#include "platform/FileId.h"

namespace calibrella::report {
namespace {

namespace fs = std::filesystem;

// A text that two names of one file share. An existing file is known by its device and
// number (hard links, symbolic links and every spelling of its name lead there); a file
// still to be made, by its absolute name with the links that lead to it followed and "."
// and ".." resolved, without regard to case on Windows.
std::string IdentityKey(const std::string& path) {
  FileId id;
  if (GetFileId(path, id))
    return "file " + std::to_string(id.device) + " " + std::to_string(id.index);
  std::error_code ec;
  fs::path p = fs::absolute(PathFromUtf8(path), ec);
  if (ec) p = PathFromUtf8(path);
  // Reached when no file identity was found, as with a link to a file not made yet. The limit ends
  // a cycle such as a -> b -> a.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code link_ec;
    if (!fs::is_symlink(fs::symlink_status(p, link_ec))) break;
    const fs::path target = fs::read_symlink(p, link_ec);
    if (link_ec) break;
    // A relative target counts from the link's own folder: /a/out linked to ../b/x gives
    // /a/../b/x, which becomes /b/x below.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path canonical = fs::weakly_canonical(p, ec);
  if (!ec) p = canonical;
  p = p.lexically_normal();
#if defined(_WIN32)
  std::wstring wide = p.wstring();
  for (wchar_t& c : wide) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return "name " + Utf8FromPath(fs::path(wide));
#else
  return "name " + p.string();
#endif
}

std::string Described(const PlannedFile& file) { return file.path + " (" + file.what + ")"; }

}  // namespace

AtomicOutFile& OutputSet::Open(const std::string& path) {
  // Built before the lock is taken, so a failure adds nothing to the set. The returned reference
  // points to a heap object and survives growth of the list, but not a successful CommitAll.
  auto file = std::make_unique<AtomicOutFile>(path, WriteErrors::kInOut);
  std::lock_guard<std::mutex> lock(mutex_);
  files_.emplace_back(path, std::move(file));
  return *files_.back().second;
}

void OutputSet::CommitAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [path, file] : files_) {
    try {
      file->Commit();
    } catch (const std::exception& e) {
      // Leaves before the held texts are sent; files committed earlier in the loop stay in place.
      throw Exception("No se puede escribir " + path + ": " + e.what());
    }
  }
  files_.clear();
  std::vector<std::string> held = std::move(held_);
  held_.clear();
  // Runs with the mutex held, so the receiver must not call Open or HoldForStandardOutput on this
  // set. It must have been set if any text was held.
  for (const std::string& text : held) standard_output_(text);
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
  // Does nothing for a file in a set, which waits for CommitAll.
  if (own_) own_->Commit();
}

void CheckOutputPaths(const std::vector<std::string>& inputs, const std::vector<PlannedFile>& darks,
                      const std::vector<PlannedFile>& others) {
  std::vector<std::string> input_keys;
  input_keys.reserve(inputs.size());
  for (const std::string& input : inputs) input_keys.push_back(IdentityKey(input));
  struct Output {
    const PlannedFile* file;
    std::string key;
    bool dark;
  };
  std::vector<Output> outputs;
  for (const PlannedFile& f : darks) outputs.push_back({&f, IdentityKey(f.path), true});
  for (const PlannedFile& f : others) outputs.push_back({&f, IdentityKey(f.path), false});
  for (const Output& out : outputs) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (out.key == input_keys[i])
        throw Exception("El fichero de salida " + Described(*out.file) +
                        " es el fichero de entrada " + inputs[i] + ": no se sobrescribe");
    }
  }
  for (size_t a = 0; a < outputs.size(); ++a) {
    for (size_t b = a + 1; b < outputs.size(); ++b) {
      // Only a pair of two darks may share a key; a dark and a report with the same key are
      // refused.
      if (outputs[a].key != outputs[b].key || (outputs[a].dark && outputs[b].dark)) continue;
      throw Exception("Dos ficheros de salida son el mismo fichero: " +
                      Described(*outputs[a].file) + " y " + Described(*outputs[b].file));
    }
  }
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
