/*
 * Takes send_command through its outcomes, with no queue, a free slot, a full queue and a closed
 * one, using a queue of one and no monitor task.
 */
#include "plugins/quorvelle/actor/device_monitor_link.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace tavio::quorvelle {
namespace {

TEST(DeviceMonitorHandle, CommandsGoOutWithoutWaitingAndAreDroppedWithALineWhenTheyCannot) {
  testing::LogCapture logs;
  DeviceMonitorHandle none;
  none.send_command(DeviceMonitorCommand::Stop);  // no monitor: nothing at all
  EXPECT_TRUE(logs.messages().empty());

  auto [tx, rx] = runtime::mpsc::channel<DeviceMonitorCommand>(1);
  DeviceMonitorHandle monitor;
  monitor.commands.emplace(std::move(tx));
  monitor.send_command(DeviceMonitorCommand::TransportLost);
  // TransportLost still fills the only slot, so this command is the one dropped; the older one
  // stays.
  monitor.send_command(DeviceMonitorCommand::BatteryResponse);
  EXPECT_EQ(rx.try_recv().value(), DeviceMonitorCommand::TransportLost);
  EXPECT_TRUE(logs.contains("[DeviceMonitor] command dropped: no available capacity"));
  { auto gone = std::move(rx); }
  // The try_recv above freed the slot, so only the closed queue can refuse this.
  monitor.send_command(DeviceMonitorCommand::ReconnectSucceeded);
  EXPECT_TRUE(logs.contains("[DeviceMonitor] command dropped: channel closed"));
}

}  // namespace
}  // namespace tavio::quorvelle
