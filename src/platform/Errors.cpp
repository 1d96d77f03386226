/*
 * Turns system error numbers into the platform's input/output codes, and those codes into the
 * English texts that the exceptions carry. A caller with an errno or GetLastError value maps it
 * first and gives the result to EInOutError, which fixes its text at construction and keeps the
 * code beside it. On Linux, ENOSPC (28) thus becomes 101 and reads "Disk full". A number with no
 * mapping passes through unchanged and ends up in an "I/O error" text.
 */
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
    case io_code::kFileNotFound:
      return "File not found";
    case io_code::kInvalidFilename:
      return "Invalid filename";
    case io_code::kTooManyOpenFiles:
      return "Too many open files";
    case io_code::kAccessDenied:
      return "File access denied";
    case io_code::kReadBeyondEnd:
      return "Read beyond end of file";
    case io_code::kDiskFull:
      return "Disk full";
    case io_code::kInvalidNumericInput:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(code);
  }
}

// TextFor is static, so it can run here before the base class and code_ exist.
EInOutError::EInOutError(int code) : Exception(TextFor(code)), code_(code) {}

int IoCodeFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return io_code::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return io_code::kInvalidFilename;
    case EMFILE:
    case ENFILE:
      return io_code::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return io_code::kAccessDenied;
    // A used-up quota and a file beyond the size limit also leave no room for the write.
    case ENOSPC:
#if defined(EDQUOT)
    case EDQUOT:
#endif
    case EFBIG:
      return io_code::kDiskFull;
    // A failing device. Its errno, 5, is the platform's "File access denied": give the
    // platform's code for a device that does not work instead.
    case EIO:
      return io_code::kDeviceFailure;
    default:
      return err;
  }
}

// Plain numbers let this compile without the Windows headers. A name after a return belongs to the
// case just above it.
int IoCodeFromWindowsError(unsigned long err) {
  switch (err) {
    case 2:
      return io_code::kFileNotFound;  // ERROR_FILE_NOT_FOUND
    case 3:                           // ERROR_PATH_NOT_FOUND
    case 123:                         // ERROR_INVALID_NAME
    case 161:                         // ERROR_BAD_PATHNAME
    case 206:                         // ERROR_FILENAME_EXCED_RANGE
    case 267:
      return io_code::kInvalidFilename;  // ERROR_DIRECTORY
    case 4:
      return io_code::kTooManyOpenFiles;  // ERROR_TOO_MANY_OPEN_FILES
    case 5:                               // ERROR_ACCESS_DENIED
    case 19:                              // ERROR_WRITE_PROTECT
    case 32:                              // ERROR_SHARING_VIOLATION
    case 33:
      return io_code::kAccessDenied;  // ERROR_LOCK_VIOLATION
    case 38:
      return io_code::kReadBeyondEnd;  // ERROR_HANDLE_EOF
    case 39:                           // ERROR_HANDLE_DISK_FULL
    case 112:
      return io_code::kDiskFull;  // ERROR_DISK_FULL
    case 23:                      // ERROR_CRC
    case 1117:
      return io_code::kDeviceFailure;  // ERROR_IO_DEVICE
    default:
      return static_cast<int>(err);
  }
}

EListError::EListError(long long index)
    : Exception("List index out of bounds (" + std::to_string(index) + ")") {}

std::string MessageText(const std::string& what) {
  // The cast makes UTF-8 bytes from 128 up sort after "." even where char is signed. "Disk full"
  // ends in "l" (108) and gains a "."; a list index text ends in ")" (41) and stays as it is.
  if (!what.empty() && static_cast<unsigned char>(what.back()) > '.') return what + ".";
  return what;
}

}  // namespace calibrella
