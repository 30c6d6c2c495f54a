#pragma once
// Keep-awake on a Linux desktop: the session's screen-saver inhibit (org.freedesktop.ScreenSaver
// Inhibit/UnInhibit) on the session bus. Each hold has a bus connection of its own, so the
// desktop also drops the inhibit when the program ends without releasing it.

#include <chrono>
#include <optional>
#include <string>

#include "platform/power/keep_awake.h"

namespace tavio::platform::power::linux_backend {

struct ScreenSaverInhibitOptions {
  // The session bus: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when it exists.
  std::optional<std::string> bus_address;
  std::string bus_name = "org.freedesktop.ScreenSaver";
  std::string object_path = "/org/freedesktop/ScreenSaver";
  std::string application = "Tavio";
  std::string reason = "Recording a consultation";
  std::chrono::milliseconds call_timeout{2000};
};

class ScreenSaverInhibit final : public KeepAwake {
 public:
  explicit ScreenSaverInhibit(ScreenSaverInhibitOptions options = {});
  std::expected<std::unique_ptr<KeepAwakeHold>, std::string> request() override;

 private:
  ScreenSaverInhibitOptions options_;
};

}  // namespace tavio::platform::power::linux_backend
