// Names on Windows: "\" between folders, and names compared without regard to case.
#include <cwctype>

#include "platform/Files.h"
#include "platform/FolderNames.h"

namespace calibrella {

char SystemSeparator() { return '\\'; }

std::string ComparableName(const std::filesystem::path& path) {
  std::wstring wide = path.wstring();
  for (wchar_t& c : wide) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return Utf8FromPath(std::filesystem::path(wide));
}

}  // namespace calibrella
