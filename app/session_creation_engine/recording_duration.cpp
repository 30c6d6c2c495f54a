#include "app/session_creation_engine/recording_duration.h"

#include "app/quorvelle/mp3_frames.h"
#include "base/log.h"
#include "base/redacted_file_name.h"
#include "runtime/runtime.h"

namespace tavio::app::engine {

std::optional<double> recording_duration(const std::filesystem::path& path) {
  auto scanned = quorvelle::scan_mp3_duration(path);
  if (scanned) return *scanned;
  const auto& error = scanned.error();
  if (error.partial_seconds > 0) {
    TAVIO_INFO("quorvelle",
               "[quorvelle] mp3_duration failed for {} at offset {} ({}) \u2014 using partial "
               "duration {}",
               redacted_file_name(path.string()), error.offset, error.text(),
               error.partial_seconds);
    return error.partial_seconds;
  }
  TAVIO_WARN("quorvelle", "[quorvelle] mp3_duration failed for {}: {}",
             redacted_file_name(path.string()), error.text());
  return std::nullopt;
}

boost::asio::awaitable<std::optional<double>> compute_recording_end_time(
    std::filesystem::path path) {
  auto* runtime = runtime::Runtime::current();
  auto measure = [path = std::move(path)] { return recording_duration(path); };
  auto measured = co_await runtime->spawn_blocking(std::move(measure));
  if (!measured) co_return std::nullopt;
  co_return *measured;
}

}  // namespace tavio::app::engine
