/*
 * Publishes device states through a watch channel: channel() makes the shared sender and the first
 * watcher, update() drops equal states, logs connection changes and sends the rest, and watch()
 * subscribes more readers.
 */
#include "plugins/quorvelle/actor/shared_device_state.h"

#include "base/log.h"
#include "base/quoted_text.h"

namespace tavio::quorvelle {

std::pair<SharedDeviceState, DeviceStateWatcher> SharedDeviceState::channel(DeviceState initial) {
  auto [tx, rx] = runtime::watch::channel(std::move(initial));
  return {SharedDeviceState(std::make_shared<runtime::watch::Sender<DeviceState>>(std::move(tx))),
          DeviceStateWatcher(std::move(rx))};
}

void SharedDeviceState::update(DeviceState& own, DeviceState next) const {
  if (next == own) return;
  if (next.connection_state != own.connection_state) {
    TAVIO_INFO("quorvelle::actor", "[Quorvelle] connection status: {} -> {} (device_id={})",
               to_log_text(own.connection_state), to_log_text(next.connection_state),
               optional_debug_text(next.device_id));
  }
  // Copied before the move below, and whatever the send returns: the next comparison runs against
  // this state even when the channel still holds an older one.
  own = next;
  // Without any watcher the value is simply dropped: nobody could read it.
  (void)tx_->send(std::move(next));
}

DeviceStateWatcher SharedDeviceState::watch() const { return DeviceStateWatcher(tx_->subscribe()); }

std::string optional_debug_text(const std::optional<std::string>& value) {
  if (!value) return "None";
  return "Some(" + quoted_text(*value) + ")";
}

}  // namespace tavio::quorvelle
