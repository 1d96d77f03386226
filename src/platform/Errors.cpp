#include "platform/Errors.h"

#include <cerrno>

namespace calibrella {

EConvertError EConvertError::NotInteger(const std::string& text) {
  return EConvertError("'" + text + "' is not a valid integer value");
}

EConvertError EConvertError::NotFloat(const std::string& text) {
  return EConvertError("'" + text + "' is not a valid floating point value");
}

std::string EInOutError::TextFor(int code) {
  switch (code) {
    case io_code::kFileNotFound: return "File not found";
    case io_code::kInvalidFilename: return "Invalid filename";
    case io_code::kTooManyOpenFiles: return "Too many open files";
    case io_code::kAccessDenied: return "File access denied";
    case io_code::kReadBeyondEnd: return "Read beyond end of file";
    case io_code::kDiskFull: return "Disk full";
    case io_code::kInvalidNumericInput: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code);
  }
}

EInOutError::EInOutError(int code) : Exception(TextFor(code)), code_(code) {}

int IoCodeFromErrno(int err) {
  switch (err) {
    case ENOENT: return io_code::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return io_code::kInvalidFilename;
    case EMFILE:
    case ENFILE: return io_code::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return io_code::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return io_code::kDiskFull;
    // A failing device. Its errno, 5, is the platform's "File access denied": give the
    // platform's code for a device that does not work instead.
    case EIO: return io_code::kDeviceFailure;
    default: return err;
  }
}

EListError::EListError(long long index)
    : Exception("List index out of bounds (" + std::to_string(index) + ")") {}

std::string MessageText(const std::string& what) {
  if (!what.empty() && static_cast<unsigned char>(what.back()) > '.') return what + ".";
  return what;
}

}  // namespace calibrella
