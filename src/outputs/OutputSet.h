// Output files that are named together, and the checks made on every output path before
// a run reads anything.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DirAccess.h"
#include "platform/Errors.h"
#include "platform/FileId.h"
#include "platform/Files.h"

namespace calibrella::report {

class OutputChecks;

// A failure that refuses an output before it is written: its text stands alone, naming
// the files, without the "No se puede escribir" of a writer's failure.
class OutputRefused : public Exception {
 public:
  using Exception::Exception;
};

// Files written one by one and named together: each goes to an AtomicOutFile of its own
// and none appears under its name before CommitAll(). That leaves every file complete and
// flushed under a hidden name of its folder, gives each old file a second hidden name,
// writes a record of the renames into every folder of the set, then renames them in the
// order they were opened: a failure puts the old files back, an interruption (SIGINT,
// SIGTERM, SIGHUP) completes the renames, and after kill -9 or a power cut the next run
// into any of the folders completes them from the record (RecoverFolder). A reader sees
// the whole old set or the whole new one. Dropped without CommitAll(), none appears and
// every name keeps the file it had. Open may be called from several threads.
//
// A set may also take texts for the front end's standard output (an output named "-",
// IsStandardOutput): they are handed to it after every file is in place, in the order they
// were given, and are dropped with the set like its files.
class OutputSet {
 public:
  // The checks every file of the set passes again when it is opened and, all of them,
  // just before the set is named: a file that now leads to an input, or elsewhere than
  // where it led before the run, is refused and nothing of the set is named. Set before
  // the first Open().
  void Guard(std::shared_ptr<const OutputChecks> checks) { checks_ = std::move(checks); }
  AtomicOutFile& Open(const std::string& path);
  // Raises a failure naming the file that could not be put in place.
  void CommitAll();
  // Leaves every file opened so far unnamed (a set whose writing failed).
  void Drop();
  // Whether a file of the set was refused by its checks: the folders changed under the
  // run, and nothing more is written into them.
  bool Refused() const { return refused_; }
  bool Empty() const { return files_.empty() && held_.empty(); }

  // Where the texts for standard output go; none by default (no output is "-" then).
  void ToStandardOutput(std::function<void(const std::string&)> write) {
    standard_output_ = std::move(write);
  }
  bool HasStandardOutput() const { return standard_output_ != nullptr; }
  // Keeps text for standard output until CommitAll().
  void HoldForStandardOutput(std::string text);

 private:
  // Names the staged files one after another, with the set's records written first.
  void NameTogether(
      const std::function<Exception(const std::string&, const std::exception&)>& failed);
  template <typename Check>
  void Recheck(Check check) {
    if (!checks_) return;
    try {
      check();
    } catch (const OutputRefused&) {
      refused_ = true;
      throw;
    }
  }

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::unique_ptr<AtomicOutFile>>> files_;
  std::shared_ptr<const OutputChecks> checks_;
  std::atomic<bool> refused_{false};
  std::function<void(const std::string&)> standard_output_;
  std::vector<std::string> held_;
};

// The name that stands for standard output in place of an output file's: "-". A front end
// that takes it says so (OutputSet::ToStandardOutput, OutputOptions::standard_output); no
// file is checked, made or written for it.
inline bool IsStandardOutput(const std::string& path) { return path == "-"; }

// One output file of a writer: in a set when one is given (named by the set), else
// alone (named by Done()).
class OutputFile {
 public:
  OutputFile(const std::string& path, OutputSet* set);
  AtomicOutFile& operator*() { return *file_; }
  AtomicOutFile* operator->() { return file_; }
  void Done();

 private:
  std::unique_ptr<AtomicOutFile> own_;
  AtomicOutFile* file_;
};

// An output of a run besides the dark files, with what it is for the messages
// ("el informe HTML").
struct PlannedFile {
  std::string path;
  std::string what;
};

// Where a name leads: the absolute name of the file, its symbolic links, "." and ".."
// resolved and its letters folded to one case, and the file itself when it exists.
struct OutputIdentity {
  std::string name;
  bool exists = false;
  FileId file;
  // One file: the same name (whatever the case of its letters: a folder on a card or a
  // Windows disk ignores it), or the same existing file (hard links).
  bool Same(const OutputIdentity& other) const;
};
OutputIdentity IdentityOf(const std::string& path);

// The inputs of a run and its outputs, as they were found before anything was read.
// Made, it has refused an output that is one of the input files, or two outputs that
// are one file: the same file by identity, not by spelling (links, "..", case). Dark
// files may repeat among themselves (two times that give one name write it twice, the
// later one staying), never with another output. Raises OutputRefused naming both files.
class OutputChecks {
 public:
  OutputChecks(const std::vector<std::string>& inputs, const std::vector<PlannedFile>& darks,
               const std::vector<PlannedFile>& others);
  // Looks at the outputs again once their folders are made, and records where each leads
  // then: what Recheck() compares with.
  void Settle();
  // Raises OutputRefused when the output file `path` now leads to one of the inputs, or
  // elsewhere than where it led when the checks settled.
  void Recheck(const std::string& path) const;
  // Recheck() for each, and raises when two of them now lead to one file.
  void RecheckTogether(const std::vector<std::string>& paths) const;

 private:
  struct Output {
    PlannedFile file;
    OutputIdentity where;
    bool dark;
  };
  void Compare() const;
  std::string Named(const std::string& path) const;
  std::vector<std::string> inputs_;
  std::vector<OutputIdentity> input_ids_;
  std::vector<Output> outputs_;
};

// Before a run reads anything, for each folder it writes into (held in locks, before any
// output file is opened there): a set whose naming a run could not finish (killed, or the
// power gone) is completed, or undone when none of it had its name yet, its other folders
// held in locks too; then the stale temporaries go.
void RecoverFolder(const std::string& dir, FolderLocks& locks);

// OutputChecks made and dropped: the check before the run, alone.
void CheckOutputPaths(const std::vector<std::string>& inputs, const std::vector<PlannedFile>& darks,
                      const std::vector<PlannedFile>& others);

// Makes the folder of an output file when it is missing, and finds out, without leaving
// anything behind, whether the file can be written there as it will be: raises a failure
// naming the file when not.
void PrepareOutput(const PlannedFile& file);

// Everything a run does with its outputs before it reads a frame: checks them against the
// inputs and one another (OutputChecks), keeps the inputs from the sweeps, makes the
// folders, holds each in locks and recovers it (RecoverFolder), tries each file but the
// darks (PrepareOutput), and returns the checks settled, for the sets that write them
// (OutputSet::Guard): a dark is written alone in a set of its own.
std::shared_ptr<const OutputChecks> HoldOutputs(const std::vector<std::string>& inputs,
                                                const std::vector<PlannedFile>& darks,
                                                const std::vector<PlannedFile>& others,
                                                FolderLocks& locks);

// A read-only file under an output's name is replaced as the program replaces its own:
// its read-only attribute cleared first, once the name is known to lead where it led.
void ClearReadOnlyOutput(const std::string& path, const OutputChecks& checks);

// A failure of an output file, named: "No se puede escribir el informe HTML r.html: Disk full".
std::string OutputFailureText(const PlannedFile& file, const std::string& failure);

}  // namespace calibrella::report
