#include "app/lib/own_folders.h"

#include <system_error>

#include "base/log.h"
#include "base/private_files.h"

namespace tavio::app {

std::vector<std::filesystem::path> own_folders(const shell::PathResolver& paths) {
  using shell::BaseDirectory;
  std::vector<std::filesystem::path> out;
  for (auto dir :
       {BaseDirectory::app_local_data, BaseDirectory::app_config, BaseDirectory::app_cache}) {
    if (auto p = paths.resolve(dir)) out.push_back(*p);
  }
  // The recordings and the practice-system settings live beside the per-application folders.
  if (auto p = paths.resolve(BaseDirectory::local_data)) out.push_back(*p / "Tavio_data");
  if (auto p = paths.resolve(BaseDirectory::config)) out.push_back(*p / "tavio");
  return out;
}

void close_own_folders(const shell::PathResolver& paths) {
  for (const auto& folder : own_folders(paths)) {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) continue;
    if (auto failed = make_private_folder(folder)) {
      TAVIO_WARN("app", "Could not close a data folder to other users: {}", failed.message());
    }
  }
}

}  // namespace tavio::app
