/*
 * Builds the store's paths from the application data folder, so the layout is set in one place.
 * Paths with a user and device part go through `per_device`, which checks both names before
 * joining them and returns the reason as text when one is refused. Only `prepare_temp_dir` changes
 * the disk.
 */
#include "app/quorvelle/storage/store_paths.h"

#include <fmt/format.h>

namespace tavio::app::quorvelle::storage {
namespace fs = std::filesystem;

fs::path store_dir(const fs::path& app_data_dir) {
  return app_data_dir / "Tavio_data" / "quorvelle";
}

fs::path sync_db_path(const fs::path& app_data_dir) {
  return store_dir(app_data_dir) / "sync_tracking.db";
}

fs::path migration_marker_path(const fs::path& app_data_dir) {
  return store_dir(app_data_dir) / "migration_failure.json";
}

fs::path temp_dir(const fs::path& app_data_dir) { return store_dir(app_data_dir) / "temp"; }

std::expected<void, std::string> check_path_component(std::string_view what,
                                                      std::string_view value) {
  if (value.empty()) return std::unexpected(fmt::format("{} is empty", what));
  // Only the exact names are refused; "a..b" passes.
  if (value == "." || value == "..")
    return std::unexpected(fmt::format("{} \"{}\" cannot name a folder", what, value));
  // The length 4 is given because a view made from the bare literal would end at the NUL and not
  // search for it.
  if (value.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos)
    return std::unexpected(fmt::format("{} contains a path separator, \":\" or NUL", what));
  // One folder name: no file system here takes a longer one.
  if (value.size() > kMaxPathComponentBytes)
    return std::unexpected(fmt::format("{} is longer than {} bytes", what, kMaxPathComponentBytes));
  return {};
}

namespace {

// Both checks come before the join, since ".." would climb out of `base` and an absolute part
// would replace it. "u1" and "SN1" give base/u1/SN1.
std::expected<fs::path, std::string> per_device(const fs::path& base, std::string_view user_id,
                                                std::string_view device_serial) {
  if (auto ok = check_path_component("the user id", user_id); !ok)
    return std::unexpected(ok.error());
  if (auto ok = check_path_component("the device serial", device_serial); !ok)
    return std::unexpected(ok.error());
  return base / user_id / device_serial;
}

}  // namespace

std::expected<fs::path, std::string> offline_cache_path(const fs::path& app_data_dir,
                                                        std::string_view user_id,
                                                        std::string_view device_serial) {
  return per_device(store_dir(app_data_dir) / "offline-cache", user_id, device_serial);
}

std::expected<fs::path, std::string> temp_file_path(const fs::path& app_data_dir,
                                                    std::string_view user_id,
                                                    std::string_view device_serial) {
  return per_device(temp_dir(app_data_dir), user_id, device_serial);
}

std::expected<void, std::error_code> prepare_temp_dir(const fs::path& app_data_dir) {
  std::error_code ec;
  // Clears the folders of all users and devices at once. The error_code form reports a file system
  // failure through `ec` instead of throwing.
  fs::remove_all(temp_dir(app_data_dir), ec);
  if (ec) return std::unexpected(ec);
  return {};
}

}  // namespace tavio::app::quorvelle::storage
