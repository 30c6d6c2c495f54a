#pragma once
// Waits until a file the practice system drops has stopped changing: its size and modification
// time both stay the same for a quiet period. Runs on the runtime's clock.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>

#include "plugins/integrations/gdt/error.h"
#include "plugins/integrations/gdt/io/file_system.h"

namespace tavio::gdt {

inline constexpr std::chrono::milliseconds kStabilityPollInterval{50};
inline constexpr std::chrono::milliseconds kStabilityQuietTime{100};
inline constexpr std::chrono::seconds kStabilityLimit{1};

// FileError when the file cannot be examined, or (timed out) when it keeps changing.
boost::asio::awaitable<std::expected<void, GdtError>> wait_for_stable_file(
    FileSystem& fs, const std::filesystem::path& path);

}  // namespace tavio::gdt
