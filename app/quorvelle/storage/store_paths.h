#pragma once
// Where the sync store keeps its files, under the shell's per-application data folder:
//   Tavio_data/quorvelle/sync_tracking.db, migration_failure.json,
//   offline-cache/<user>/<serial>/, temp/<user>/<serial>/
// The path operations only build paths; none touches the disk.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tavio::app::quorvelle::storage {

std::filesystem::path store_dir(const std::filesystem::path& app_data_dir);
std::filesystem::path sync_db_path(const std::filesystem::path& app_data_dir);
std::filesystem::path migration_marker_path(const std::filesystem::path& app_data_dir);
std::filesystem::path temp_dir(const std::filesystem::path& app_data_dir);

// The longest name one folder or file may have.
inline constexpr std::size_t kMaxPathComponentBytes = 255;

// A user id or device serial names exactly one folder, and these folders are later removed
// with their contents: empty, ".", "..", separators ("/", "\"), ":", NUL and names longer than
// 255 bytes are refused.
std::expected<void, std::string> check_path_component(std::string_view what,
                                                      std::string_view value);

std::expected<std::filesystem::path, std::string> offline_cache_path(
    const std::filesystem::path& app_data_dir, std::string_view user_id,
    std::string_view device_serial);
std::expected<std::filesystem::path, std::string> temp_file_path(
    const std::filesystem::path& app_data_dir, std::string_view user_id,
    std::string_view device_serial);

// Removes the temporary folder with everything in it; a missing folder is no failure. The
// folder is not made again here: its users make what they need.
std::expected<void, std::error_code> prepare_temp_dir(const std::filesystem::path& app_data_dir);

}  // namespace tavio::app::quorvelle::storage
