// The watch task on virtual time, with channels of the test's own and steps that only note when
// they ran: the first pass at once, the 5 s quiet period and what restarts it, the wake that is
// not kept, the receivers' starting versions, the observer, and the end at a closed channel.

#include "app/quorvelle/auto_bulk_sync/watch_loop.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::app::quorvelle {
namespace {

using namespace std::chrono_literals;
using tavio::quorvelle::ConnectionKind;
using tavio::quorvelle::DeviceRecordingState;
using tavio::quorvelle::DeviceState;
using tavio::quorvelle::UsbVolumeState;

class WatchLoopTest : public ::testing::Test {
 protected:
  WatchLoopTest() {
    auto [dtx, drx] = runtime::watch::channel(DeviceState{});
    device_tx.emplace(std::move(dtx));
    device_source.emplace(std::move(drx));
    auto [utx, urx] = runtime::watch::channel(UsbVolumeState{});
    usb_tx.emplace(std::move(utx));
    usb_source.emplace(std::move(urx));
    start_time = rt.block_on(
        []() -> boost::asio::awaitable<runtime::TimePoint> { co_return runtime::now(); }());
  }

  // Receivers copied from the sources, as the set-up copies the program's.
  void start_loop() {
    WatchLoopSteps steps;
    steps.usb_check = [this] { return note("usb_check"); };
    steps.reconcile = [this] { return note("reconcile"); };
    loop = rt.spawn(run_watch_loop(manager, *device_source, *usb_source, std::move(steps)));
    wait(0s);
  }

  boost::asio::awaitable<void> note(std::string what) {
    const auto at =
        std::chrono::duration_cast<std::chrono::milliseconds>(runtime::now() - start_time);
    {
      std::lock_guard lock(mutex);
      passes.push_back(what + "@" + std::to_string(at.count()) + "ms");
    }
    if (what == "reconcile" && on_reconcile) on_reconcile();
    co_return;
  }

  // Lets virtual time move on by `d`, running whatever falls due.
  void wait(runtime::Duration d) { rt.block_on(runtime::sleep(d)); }

  void publish_device(DeviceState state) { device_tx->send_replace(std::move(state)); }
  void publish_usb(bool mounted) {
    usb_tx->send_replace(
        UsbVolumeState{mounted, mounted ? std::optional<std::string>("/media/QV") : std::nullopt});
  }

  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return passes;
  }

  template <typename T>
  T read(runtime::AsyncMutex<T>& cell) {
    return rt.block_on([](runtime::AsyncMutex<T>& c) -> boost::asio::awaitable<T> {
      auto guard = co_await c.lock();
      co_return *guard;
    }(cell));
  }

  runtime::Runtime rt{{.virtual_time = true}};
  std::shared_ptr<AutoBulkSyncManager> manager = std::make_shared<AutoBulkSyncManager>();
  std::optional<runtime::watch::Sender<DeviceState>> device_tx;
  std::optional<DeviceStateReceiver> device_source;
  std::optional<runtime::watch::Sender<UsbVolumeState>> usb_tx;
  std::optional<UsbVolumeReceiver> usb_source;
  runtime::TimePoint start_time;
  runtime::JoinHandle<void> loop;
  std::mutex mutex;
  std::vector<std::string> passes;
  std::function<void()> on_reconcile;
};

DeviceState with_battery(std::uint8_t level) {
  DeviceState state;
  state.battery_level = level;
  return state;
}

TEST_F(WatchLoopTest, FirstPassAtOnceThenOnePassFiveSecondsAfterTheLastOfABurst) {
  start_loop();
  EXPECT_EQ(taken(), (std::vector<std::string>{"reconcile@0ms"}));

  // A change every 3 s keeps the quiet period open, whichever channel it comes from.
  wait(10s);
  publish_device(with_battery(90));
  wait(3s);
  publish_usb(true);
  wait(3s);
  publish_device(with_battery(80));
  wait(3s);
  publish_usb(false);
  wait(4900ms);
  EXPECT_EQ(taken().size(), 1u) << ::testing::PrintToString(taken());
  wait(40s);
  EXPECT_EQ(taken(),
            (std::vector<std::string>{"reconcile@0ms", "usb_check@24000ms", "reconcile@24000ms"}));
  EXPECT_FALSE(loop.is_finished());
  loop.abort();
}

TEST_F(WatchLoopTest, AWakeStartsAPassOrRestartsTheQuietPeriodButIsNotKeptForLater) {
  // A hand-over while the task reconciles (not waiting) is lost: nothing follows the first pass.
  bool first = true;
  on_reconcile = [&] {
    if (std::exchange(first, false)) manager->wake.notify_waiters();
  };
  start_loop();
  wait(20s);
  EXPECT_EQ(taken(), (std::vector<std::string>{"reconcile@0ms"}));

  manager->wake.notify_waiters();  // idle: starts a pass, due 5 s later
  wait(3s);
  manager->wake.notify_waiters();  // settling: the quiet period starts again
  wait(20s);
  EXPECT_EQ(taken(),
            (std::vector<std::string>{"reconcile@0ms", "usb_check@28000ms", "reconcile@28000ms"}));
  loop.abort();
}

TEST_F(WatchLoopTest, APublicationBeforeTheReceiversWereTakenEndsTheFirstIdleWait) {
  DeviceState recording;
  recording.connection_state = {ConnectionKind::Connected};
  recording.serial_number = "QV-9";
  recording.recording_state = DeviceRecordingState::Paused;
  publish_device(recording);
  start_loop();
  wait(6s);
  EXPECT_EQ(taken(),
            (std::vector<std::string>{"reconcile@0ms", "usb_check@5000ms", "reconcile@5000ms"}));
  EXPECT_EQ(read(manager->device_serial), std::optional<std::string>("QV-9"));
  EXPECT_TRUE(read(manager->last_recording_seen).has_value());
  loop.abort();
}

TEST_F(WatchLoopTest, TheObserverKeepsAKnownSerialAndMarksOnlyRecordingOrPaused) {
  auto observe = [&](DeviceState state) {
    publish_device(std::move(state));
    rt.block_on(observe_device_state(*manager, *device_source));
  };
  DeviceState idle_with_serial;
  idle_with_serial.serial_number = "QV-1";
  observe(idle_with_serial);
  EXPECT_EQ(read(manager->device_serial), std::optional<std::string>("QV-1"));
  EXPECT_FALSE(read(manager->last_recording_seen).has_value());
  EXPECT_FALSE(*device_source->has_changed()) << "the state is marked seen";

  DeviceState recording_without_serial;
  recording_without_serial.recording_state = DeviceRecordingState::Recording;
  observe(recording_without_serial);
  EXPECT_EQ(read(manager->device_serial), std::optional<std::string>("QV-1"));
  EXPECT_TRUE(read(manager->last_recording_seen).has_value());

  DeviceState new_serial;
  new_serial.serial_number = "QV-2";
  observe(new_serial);
  EXPECT_EQ(read(manager->device_serial), std::optional<std::string>("QV-2"));
}

TEST_F(WatchLoopTest, AClosedDeviceChannelEndsTheTaskFromTheIdleWait) {
  testing::LogCapture logs;
  start_loop();
  device_tx.reset();
  wait(10s);
  EXPECT_TRUE(loop.is_finished());
  EXPECT_EQ(taken(), (std::vector<std::string>{"reconcile@0ms"}));
  EXPECT_TRUE(logs.contains("[auto_bulk_sync] Device state channel closed"));
  EXPECT_TRUE(logs.contains("[auto_bulk_sync] Reconcile loop exited"));
}

TEST_F(WatchLoopTest, AChannelClosedWhileSettlingGetsOneMorePassAtOnce) {
  testing::LogCapture logs;
  start_loop();
  wait(1s);
  publish_device(with_battery(50));
  wait(2s);
  usb_tx.reset();
  wait(10s);
  // The pass runs at the closure (3 s), not after a quiet period; then the task ends.
  EXPECT_EQ(taken(),
            (std::vector<std::string>{"reconcile@0ms", "usb_check@3000ms", "reconcile@3000ms"}));
  EXPECT_TRUE(loop.is_finished());
  EXPECT_TRUE(logs.contains("[auto_bulk_sync] USB volume state channel closed"));
  EXPECT_FALSE(logs.contains("[auto_bulk_sync] Device state channel closed"));
}

}  // namespace
}  // namespace tavio::app::quorvelle
