#pragma once
// A transfer can report success and leave a file that is empty or shorter than the recording
// (a link that dropped silently). Such a file is removed from the cache before anything is
// decrypted or deleted on the recorder, and the error says it will be fetched again.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "app/quorvelle/bulk_sync_error.h"

namespace tavio::app::quorvelle {

// `local_size`: the file's length (0 when it could not be read); `expected_size`: the listed
// size, else the transfer's reported total, else 0 (nothing to compare with).
boost::asio::awaitable<std::expected<void, BulkSyncError>> verify_download_size(
    std::filesystem::path local_path, std::string device_filename, std::uint64_t local_size,
    std::uint64_t expected_size);

}  // namespace tavio::app::quorvelle
