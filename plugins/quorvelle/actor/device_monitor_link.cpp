#include "plugins/quorvelle/actor/device_monitor_link.h"

#include "base/log.h"

namespace tavio::quorvelle {

void DeviceMonitorHandle::send_command(DeviceMonitorCommand command) {
  if (!commands) return;
  auto sent = commands->try_send(command);
  if (sent) return;
  TAVIO_WARN("quorvelle::actor", "[DeviceMonitor] command dropped: {}",
             sent.error().error.is(runtime::ChannelError::Kind::full) ? "no available capacity"
                                                                      : "channel closed");
}

}  // namespace tavio::quorvelle
