#include "app/session/online_session_settings.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/log.h"

namespace tavio::app {
namespace {

constexpr const char* kSettingsLog = "app::session::online_session";

std::optional<int> parse_whole_seconds(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 3600)
    return std::nullopt;
  return value;
}

void replace_from(const char* variable, runtime::Duration& setting) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return;
  if (const auto seconds = parse_whole_seconds(text)) {
    setting = std::chrono::seconds(*seconds);
    return;
  }
  TAVIO_WARN(kSettingsLog, "{} must be 1 to 3600 seconds; using {} s", variable,
             std::chrono::duration_cast<std::chrono::seconds>(setting).count());
}

}  // namespace

OnlineSessionSettings OnlineSessionSettings::builtin() {
  return {.stop_recording_wait = std::chrono::seconds(30),
          .device_delete_wait = std::chrono::seconds(120),
          .drain_wait = std::chrono::seconds(600),
          .backup_wait = std::chrono::seconds(60)};
}

OnlineSessionSettings OnlineSessionSettings::from_environment() {
  auto settings = builtin();
  replace_from("TAVIO_ONLINE_STOP_RECORDING_WAIT_SECS", settings.stop_recording_wait);
  replace_from("TAVIO_ONLINE_DEVICE_DELETE_WAIT_SECS", settings.device_delete_wait);
  replace_from("TAVIO_ONLINE_DRAIN_WAIT_SECS", settings.drain_wait);
  replace_from("TAVIO_ONLINE_BACKUP_WAIT_SECS", settings.backup_wait);
  return settings;
}

}  // namespace tavio::app
