/*
 * Owns the lifetime of the monitor task and feeds it commands. A start ends whatever ran before
 * and gives the new task the receiving end of a fresh queue, while the handle keeps the sending
 * end; a stop drops that sender and then aborts the task. Commands go out with try_send, so the
 * caller never waits for the monitor to read them.
 */
#include "plugins/quorvelle/actor/device_monitor_link.h"

#include "base/log.h"
#include "plugins/quorvelle/actor/device_monitor.h"
#include "runtime/runtime.h"

namespace tavio::quorvelle {

void DeviceMonitorHandle::send_command(DeviceMonitorCommand command) {
  if (!commands) return;
  auto sent = commands->try_send(command);
  if (sent) return;
  TAVIO_WARN("quorvelle::actor", "[DeviceMonitor] command dropped: {}",
             sent.error().error.is(runtime::ChannelError::Kind::full) ? "no available capacity"
                                                                      : "channel closed");
}

void DeviceMonitorHandle::start(runtime::mpsc::Sender<DeviceMonitorSignal> signals,
                                DeviceStateWatcher watcher,
                                std::shared_ptr<std::atomic<bool>> usb_abort,
                                BatteryReplyStamp replies) {
  // Without this a restart would leave the old queue's commands in play; after it the new monitor
  // begins with an empty queue.
  stop();
  auto [command_tx, command_rx] =
      runtime::mpsc::channel<DeviceMonitorCommand>(kMonitorChannelCapacity);
  commands.emplace(std::move(command_tx));
  auto* runtime = runtime::Runtime::current();
  if (runtime == nullptr) return;
  task = OwnedTask(runtime->spawn(run_device_monitor(std::move(command_rx), std::move(signals),
                                                     std::move(watcher), std::move(usb_abort),
                                                     std::move(replies))));
}

void DeviceMonitorHandle::stop() {
  commands.reset();
  task.abort();
}

}  // namespace tavio::quorvelle
