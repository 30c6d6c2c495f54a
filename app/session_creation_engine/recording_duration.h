#pragma once
// The playing time of a recording (an MP3 file), read on the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>

namespace tavio::app::engine {

// Seconds, or none when the file is unreadable or holds no audio. Audio that ends in a broken
// frame counts up to that frame.
std::optional<double> recording_duration(const std::filesystem::path& path);
boost::asio::awaitable<std::optional<double>> compute_recording_end_time(std::filesystem::path path);

}  // namespace tavio::app::engine
