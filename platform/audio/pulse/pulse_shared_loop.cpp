#include "platform/audio/pulse/pulse_shared_loop.h"

namespace tavio::platform::audio::pulse {

std::expected<std::shared_ptr<PulseLoop>, std::string> SharedPulseLoop::acquire() {
  std::lock_guard lock(mutex_);
  if (auto live = loop_.lock()) {
    PulseLoop::Lock loop_lock(*live);
    // A dead context stays with the streams still holding it; new streams get a new one.
    if (live->context_ready()) return live;
  }
  auto connected = PulseLoop::connect(client_name_);
  if (!connected) return std::unexpected(connected.error());
  std::shared_ptr<PulseLoop> loop = std::move(*connected);
  loop_ = loop;
  return loop;
}

}  // namespace tavio::platform::audio::pulse
