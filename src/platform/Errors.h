// Raised failures of the runtime platform.
//
// Every failure that ends a command is one of these exceptions. Their what() is the
// platform's English text (or, for failures of our own, a Spanish text naming the file);
// the window program shows it through its general error handler, the command-line tool
// prints it. Callers never catch them in between: a raised failure ends the running
// command and what was done before stays done.
#pragma once

#include <stdexcept>
#include <string>

namespace calibrella {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that does not read as the number a conversion expects.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  static EConvertError NotInteger(const std::string& text);
  static EConvertError NotFloat(const std::string& text);
};

// Input or output error of a frame file, with the platform's code.
class EInOutError : public Exception {
 public:
  explicit EInOutError(int code);
  int code() const { return code_; }
  static std::string TextFor(int code);

 private:
  int code_;
};

// Platform input/output codes used by the frame files.
namespace io_code {
inline constexpr int kFileNotFound = 2;
inline constexpr int kInvalidFilename = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kReadBeyondEnd = 100;
inline constexpr int kDiskFull = 101;
inline constexpr int kInvalidNumericInput = 106;
inline constexpr int kDeviceFailure = 31;  // shown as "I/O error 31"
}  // namespace io_code

// Maps a POSIX errno value to the platform's input/output code.
int IoCodeFromErrno(int err);
// Maps a Windows system error code (GetLastError) to the platform's input/output code.
int IoCodeFromWindowsError(unsigned long err);

class EInvalidOp : public Exception {
 public:
  EInvalidOp() : Exception("Invalid floating point operation") {}
};

class EZeroDivide : public Exception {
 public:
  EZeroDivide() : Exception("Floating point division by zero") {}
};

class EOverflow : public Exception {
 public:
  EOverflow() : Exception("Floating point overflow") {}
};

class EListError : public Exception {
 public:
  explicit EListError(long long index);
};

// Stream failures of the settings file.
class EFOpenError : public Exception {
 public:
  explicit EFOpenError(const std::string& path) : Exception("Cannot open file " + path) {}
};

class EFCreateError : public Exception {
 public:
  explicit EFCreateError(const std::string& path) : Exception("Cannot create file " + path) {}
};

class EWriteError : public Exception {
 public:
  EWriteError() : Exception("Stream write error") {}
};

class EMemoCapacity : public Exception {
 public:
  EMemoCapacity() : Exception("Text exceeds memo capacity") {}
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
};

// The text a message box shows for a raised failure: a "." is added when the text is
// not empty and its last character sorts after ".".
std::string MessageText(const std::string& what);

}  // namespace calibrella
