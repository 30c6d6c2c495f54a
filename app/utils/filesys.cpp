#include "app/utils/filesys.h"

#include "app/utils/data_folders.h"
#include "base/log.h"

namespace tavio::app {

std::filesystem::path ensure_data_dir() {
  constexpr const char* kTarget = "app::utils::filesys";
  auto base = local_data_folder();
  if (!base) {
    TAVIO_WARN(kTarget,
               "[filesys] Could not determine local data directory, falling back to temp dir");
    std::error_code ec;
    base = std::filesystem::temp_directory_path(ec);
    if (ec) base = std::filesystem::path("/tmp");
  }
  const auto path = *base / "Tavio_data";
  std::error_code ec;
  const auto entry = std::filesystem::status(path, ec);
  if (ec || entry.type() == std::filesystem::file_type::not_found) {
    // A folder made meanwhile by another caller counts as success.
    std::filesystem::create_directories(path, ec);
    if (ec && !std::filesystem::is_directory(path))
      TAVIO_ERROR(kTarget, "[filesys] Failed to create data directory {}: {}", path.string(),
                  ec.message());
  }
  return path;
}

}  // namespace tavio::app
