#include "app/utils/data_folders.h"

#include <cstdlib>

namespace tavio::app {

std::optional<std::filesystem::path> local_data_folder() {
  // Relative values are ignored, as the XDG base directory rules ask.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
    return std::filesystem::path(data);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace tavio::app
