/*
 * Keeps the dictation microphone as a device id behind an async read-write lock and turns the
 * device name chosen by the user into that id. Names that cannot be resolved end as no id, which
 * stands for the system default, and are logged instead of returned as errors.
 */
#include "plugins/audio-recorder/dictation/dictation_input_device.h"

#include "base/log.h"
#include "base/utf8.h"
#include "plugins/audio-recorder/shared/device.h"

namespace tavio::audio_recorder {

namespace {
constexpr const char* kDictationInputDeviceLog = "audio_recorder::dictation";
}

// Returns a copy, so the read lock is released before the caller uses the id.
boost::asio::awaitable<std::optional<std::string>> DictationInputStore::get() {
  auto guard = co_await device_id_.read();
  co_return *guard;
}

boost::asio::awaitable<void> DictationInputStore::set(std::optional<std::string> device_id) {
  auto guard = co_await device_id_.write();
  *guard = std::move(device_id);
}

boost::asio::awaitable<void> set_dictation_input_device(platform::audio::Host& host,
                                                        DictationInputStore& store,
                                                        std::optional<std::string> device_name) {
  // Stays empty on each path that finds no device, and an empty value is what selects the default.
  std::optional<std::string> chosen;
  if (device_name) {
    const std::string name(utf8::trim(*device_name));
    // Blank names and "default" need no lookup, so the host is not asked to list its devices for
    // them.
    if (!name.empty() && name != "default") {
      auto devices = list_input_devices(host);
      if (!devices) {
        TAVIO_WARN(
            kDictationInputDeviceLog,
            "[Dictation] set_dictation_input_device: failed to enumerate input devices ({}); OS "
            "default will be used",
            devices.error().debug());
      } else {
        for (const auto& entry : *devices) {
          if (entry.name == name) {
            chosen = entry.id;
            // The first match wins when several devices share a name.
            break;
          }
        }
        if (!chosen) {
          TAVIO_WARN(kDictationInputDeviceLog,
                     "[Dictation] set_dictation_input_device: '{}' not found in enumeration; OS "
                     "default will be used",
                     name);
        }
      }
    }
  }
  // Reached on every path: an unknown name or a failed listing also clears the earlier choice.
  co_await store.set(std::move(chosen));
}

boost::asio::awaitable<std::expected<void, std::string>> DictationInputDeviceCommand::select(
    std::optional<std::string> device_name) {
  // Nothing here reports failure to the caller; a name that could not be resolved shows only in
  // the log.
  co_await set_dictation_input_device(*host_, *store_, std::move(device_name));
  co_return std::expected<void, std::string>{};
}

}  // namespace tavio::audio_recorder
