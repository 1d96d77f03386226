// Names on Windows: "\" between folders, and every letter folded when names are compared.
#include <cwctype>
#include <filesystem>

#include "platform/Files.h"
#include "platform/FolderNames.h"

namespace calibrella {

char SystemSeparator() { return '\\'; }

std::string SystemFoldedName(const std::string& name) {
  std::wstring wide = PathFromUtf8(name).wstring();
  for (wchar_t& c : wide) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return Utf8FromPath(std::filesystem::path(wide));
}

}  // namespace calibrella
