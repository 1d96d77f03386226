/*
 * Completes a folder name for joining; an empty one given "/" would become the root.
 */
#include "platform/FolderNames.h"

#include "platform/Files.h"

namespace calibrella {

std::string WithSeparator(std::string folder, char separator) {
  if (!folder.empty() && !IsPathSeparator(folder.back())) folder += separator;
  return folder;
}

}  // namespace calibrella
