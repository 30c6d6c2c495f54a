#pragma once
// Firmware images for an update: a file the user picked, or one cached image per model and
// version in the cache folder, downloaded when there is no usable one. Every failure is
// FirmwareDownloadFailed with its reason, for the local file as well.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plugins/quorvelle/error/quorvelle_error.h"

namespace tavio::quorvelle::ota {

inline constexpr std::uint64_t kMaxFirmwareSize = 10'485'760;

struct FirmwareImage {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;
};

struct FirmwareCacheSettings {
  // None when the program has no local data folder.
  std::optional<std::filesystem::path> cache_dir;
  // The whole download, connection included.
  std::chrono::milliseconds download_timeout{std::chrono::minutes(5)};

  // The local data folder's "firmware"; TAVIO_FIRMWARE_DOWNLOAD_TIMEOUT_SECS (1 to 3600)
  // replaces the download's limit.
  static FirmwareCacheSettings from_environment(
      std::optional<std::filesystem::path> app_local_data);
};

using ImageResult = std::expected<FirmwareImage, QuorvelleError>;

// Needs a ".bin" name (any case); 1 to kMaxFirmwareSize bytes.
boost::asio::awaitable<ImageResult> load_firmware_file(std::string path);

// A non-empty cache file is used without a request. A download must be https (http only to a
// loopback host), is bounded in time and size, and becomes the cache file only once it passed
// load_firmware_file's checks; a cache file those checks refuse is removed.
boost::asio::awaitable<ImageResult> get_or_download_firmware(const FirmwareCacheSettings& settings,
                                                             std::string url, std::string model,
                                                             std::string version);

}  // namespace tavio::quorvelle::ota
