// Output files that are named together, and the checks made on every output path before
// a run reads anything.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace calibrella::report {

// Files written one by one and named together: each goes to an AtomicOutFile of its own
// and none appears under its name before CommitAll(), which names them one after the
// other in the order they were opened (the folders flushed each time). Dropped without
// it, none appears and every name keeps the file it had. Open may be called from several
// threads.
//
// A set may also take texts for the front end's standard output (an output named "-",
// IsStandardOutput): they are handed to it after every file is in place, in the order they
// were given, and are dropped with the set like its files.
class OutputSet {
 public:
  AtomicOutFile& Open(const std::string& path);
  // Raises a failure naming the file that could not be put in place.
  void CommitAll();
  bool Empty() const { return files_.empty() && held_.empty(); }

  // Where the texts for standard output go; none by default (no output is "-" then).
  void ToStandardOutput(std::function<void(const std::string&)> write) {
    standard_output_ = std::move(write);
  }
  bool HasStandardOutput() const { return standard_output_ != nullptr; }
  // Keeps text for standard output until CommitAll().
  void HoldForStandardOutput(std::string text);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::unique_ptr<AtomicOutFile>>> files_;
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

// Refuses, before anything is read or written, an output that is one of the input files
// or two outputs that are one file: the same file by identity, not by spelling (links,
// "..", case on Windows). Dark files may repeat among themselves (two times that give one
// name write it twice, the later one staying), never with another output. Raises a
// failure naming both files.
void CheckOutputPaths(const std::vector<std::string>& inputs, const std::vector<PlannedFile>& darks,
                      const std::vector<PlannedFile>& others);

// Makes the folder of an output file when it is missing, and finds out, without leaving
// anything behind, whether the file can be written there as it will be: raises a failure
// naming the file when not.
void PrepareOutput(const PlannedFile& file);

// A failure of an output file, named: "No se puede escribir el informe HTML r.html: Disk full".
std::string OutputFailureText(const PlannedFile& file, const std::string& failure);

}  // namespace calibrella::report
