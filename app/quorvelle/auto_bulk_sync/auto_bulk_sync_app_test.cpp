// The two credential commands and the watch task's USB check in a headless application, with a
// device manager whose actor is the test (it sees every request the check sends) and a real run
// slot.

// The device plugin's headers name `quorvelle::` from inside tavio::app: they come first.
#include "plugins/quorvelle/commands/stand_in_actor_for_test.h"
#include "plugins/quorvelle/quorvelle_manager.h"
#include "plugins/quorvelle/usb/volume_channel.h"
// (separate block: the order above matters)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/quorvelle/auto_bulk_sync/auto_bulk_sync_commands.h"
#include "app/quorvelle/auto_bulk_sync/auto_bulk_sync_setup.h"
#include "app/quorvelle/auto_bulk_sync/usb_check.h"
#include "app/quorvelle/bulk_download/run_handle.h"
#include "app/quorvelle/integration_state.h"
#include "app/quorvelle/storage/sync_storage.h"
#include "app/utils/headless_test_app.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace command = tavio::quorvelle::command;

// Holds a headless application with the device and USB managers registered. The sync manager and
// the store state are created but not registered; a test that needs them in the application does
// that itself, which lets other tests cover their absence. Member order matters: the actor uses
// the application's runtime, so the application is built first and destroyed last.
class AutoBulkSyncAppTest : public ::testing::Test {
 protected:
  AutoBulkSyncAppTest() {
    // The device manager needs both feeds to be built. The receiving ends go away with the
    // constructor.
    auto [events, unused_events] = runtime::broadcast::channel<tavio::quorvelle::StreamEvent>(4);
    auto [frames, unused_frames] = runtime::broadcast::channel<tavio::quorvelle::AudioFrame>(4);
    device = std::make_shared<tavio::quorvelle::QuorvelleManager>(
        actor.handle(), tavio::quorvelle::StreamFeeds(events, frames));
    EXPECT_TRUE(app.handle().manage(device));
    EXPECT_TRUE(app.handle().manage(usb));
    auto opened = storage::SyncStorage::open(dir.path() / "sync_tracking.db");
    EXPECT_TRUE(opened.has_value());
    // Opened on a database in the temporary folder, so each test starts with a store of its own.
    sync = setup_sync_storage(std::move(opened->storage), std::nullopt);
  }

  CommandContext context() const { return {app.handle(), "main"}; }

  // Runs the command on the application's runtime and blocks the test until it has answered, so
  // its stores are complete when this returns.
  std::expected<void, json> provide(std::string user, std::optional<std::string> serial) {
    return app.runtime->block_on(
        commands.auto_bulk_sync_provide_auth(std::move(user), std::move(serial), context()));
  }
  std::expected<void, json> clear() {
    return app.runtime->block_on(commands.auto_bulk_sync_clear_auth(context()));
  }

  // Copies the value out while the lock is held, so the test compares a snapshot. The cell is a
  // parameter and not a capture, which puts the reference in the coroutine's own frame.
  template <typename T>
  T read(runtime::AsyncMutex<T>& cell) {
    return app.runtime->block_on([](runtime::AsyncMutex<T>& c) -> boost::asio::awaitable<T> {
      co_return *(co_await c.lock());
    }(cell));
  }

  // A waiter on the manager's wake, registered now.
  runtime::JoinHandle<void> wake_waiter() { return app.runtime->spawn(manager->wake.notified()); }
  // Gives the runtime a short turn, so that a spawned task that has just been woken can finish
  // before the test looks at it.
  void settle() { app.runtime->block_on(runtime::sleep(1ms)); }

  // Fills the run slot in three steps: claim it, mark the handle as running, then publish the
  // handle under that claim. Marking comes before publishing, so whoever finds the run in the slot
  // finds it already running. The caller gets the same handle the slot holds and can watch its
  // cancel token.
  std::shared_ptr<BulkRunHandle> put_run(TransferTransport transport) {
    return app.runtime->block_on(
        [](QuorvelleSyncState& state,
           TransferTransport kind) -> boost::asio::awaitable<std::shared_ptr<BulkRunHandle>> {
          auto claimed = co_await claim_run_slot(state);
          EXPECT_TRUE(claimed.has_value());
          auto handle = std::make_shared<BulkRunHandle>("user-1", "QV-1", kind);
          co_await set_running(*handle, true);
          co_await publish_run(state, handle, *claimed);
          co_return handle;
        }(*sync, transport));
  }

  test::HeadlessApp app;
  tavio::quorvelle::test::StandInActor actor{*app.runtime};
  std::shared_ptr<tavio::quorvelle::QuorvelleManager> device;
  std::shared_ptr<tavio::quorvelle::UsbVolumeManager> usb =
      std::make_shared<tavio::quorvelle::UsbVolumeManager>();
  std::shared_ptr<AutoBulkSyncManager> manager = std::make_shared<AutoBulkSyncManager>();
  testing::TempDir dir{"auto-bulk-sync"};
  std::shared_ptr<QuorvelleSyncState> sync;
  AutoBulkSyncCommands commands;
};

TEST_F(AutoBulkSyncAppTest, ProvideStoresThenWakesAndClearForgetsEverything) {
  ASSERT_TRUE(app.handle().manage(manager));
  testing::LogCapture logs;
  // The waiter is in place before the command. One made afterwards could not show that this call
  // did the waking.
  auto waiting = wake_waiter();
  EXPECT_TRUE(provide("user-1", "QV-1").has_value());
  settle();
  EXPECT_TRUE(waiting.is_finished());
  EXPECT_EQ(read(manager->user_id), std::optional<std::string>("user-1"));
  EXPECT_EQ(read(manager->device_serial), std::optional<std::string>("QV-1"));
  EXPECT_TRUE(
      logs.contains("[auto_bulk_sync] Auth provided (user_id=user-1, serial_present=true)"));

  // A second hand-over replaces the first; without a serial it forgets the one held.
  waiting = wake_waiter();
  EXPECT_TRUE(provide("user-2", std::nullopt).has_value());
  settle();
  EXPECT_TRUE(waiting.is_finished());
  EXPECT_EQ(read(manager->user_id), std::optional<std::string>("user-2"));
  // The missing serial overwrites "QV-1". Had the old one been kept, user-2 would be paired with
  // the serial handed over for user-1.
  EXPECT_EQ(read(manager->device_serial), std::nullopt);
  EXPECT_TRUE(
      logs.contains("[auto_bulk_sync] Auth provided (user_id=user-2, serial_present=false)"));

  // The second hand-over left no serial and nothing has set the marker, so both are filled here.
  // Without this, the checks after the clear would hold even if it reset only the user.
  app.runtime->block_on([](AutoBulkSyncManager& m) -> boost::asio::awaitable<void> {
    *(co_await m.device_serial.lock()) = "QV-1";
    *(co_await m.last_recording_seen.lock()) = runtime::now();
  }(*manager));
  waiting = wake_waiter();
  EXPECT_TRUE(clear().has_value());
  settle();
  EXPECT_TRUE(waiting.is_finished());
  EXPECT_EQ(read(manager->user_id), std::nullopt);
  EXPECT_EQ(read(manager->device_serial), std::nullopt);
  EXPECT_EQ(read(manager->last_recording_seen), std::nullopt);
  EXPECT_TRUE(logs.contains("[auto_bulk_sync] Auth credentials cleared (logout)"));
}

TEST_F(AutoBulkSyncAppTest, ProvideRefusesWhatCannotNameAFolderAndStoresNothing) {
  ASSERT_TRUE(app.handle().manage(manager));
  struct Refusal {
    std::string user;
    std::optional<std::string> serial;
    std::string text;
  };
  // The last two rows have a good user id, so finding no user stored afterwards shows that both
  // values are checked before either is written. The ".." row shows that a user is refused even
  // when no serial is given.
  const Refusal refusals[] = {
      {"", "QV-1", "the user id is empty"},
      {"..", std::nullopt, "the user id \"..\" cannot name a folder"},
      {"users/1", "QV-1", "the user id contains a path separator, \":\" or NUL"},
      {"user-1", "", "the device serial is empty"},
      {"user-1", "C:QV", "the device serial contains a path separator, \":\" or NUL"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.user + " / " + r.serial.value_or("(none)"));
    auto answer = provide(r.user, r.serial);
    ASSERT_FALSE(answer.has_value());
    // The refusal is a bare JSON string, not an object with fields.
    EXPECT_EQ(answer.error(), json(r.text));
    EXPECT_EQ(read(manager->user_id), std::nullopt);
    EXPECT_EQ(read(manager->device_serial), std::nullopt);
  }
}

// The fixture's manager exists but is not registered here, so looking it up in the application
// finds nothing. The arguments are valid, which leaves that as the only reason to refuse.
TEST_F(AutoBulkSyncAppTest, BothCommandsNeedTheManager) {
  EXPECT_EQ(provide("user-1", "QV-1"),
            std::unexpected(json("AutoBulkSyncManager not initialized")));
  EXPECT_EQ(clear(), std::unexpected(json("AutoBulkSyncManager not initialized")));
}

TEST_F(AutoBulkSyncAppTest, AMountedVolumeNotesUsbAndStopsReconnectionOnEveryPass) {
  usb->channel().publish(true, "/media/QV");
  // On the second pass the flag is already true, yet the request must be sent again: the check
  // repeats it on every pass and not just on a change.
  for (int pass = 0; pass < 2; ++pass) {
    app.runtime->block_on(usb_check(app.handle()));
    EXPECT_TRUE(device->usb_connected().load());
    (void)actor.next_as<command::StopReconnection>();
  }
  // Each pass took one request off the actor, so an idle actor means that exactly one was sent per
  // pass.
  EXPECT_TRUE(actor.idle());
}

TEST_F(AutoBulkSyncAppTest, AVanishedVolumeStopsOnlyARunOverUsb) {
  ASSERT_TRUE(app.handle().manage(sync));
  struct Case {
    TransferTransport transport;
    bool stopped;
  };
  // The cases share one store state and run in turn, so each run has to leave the slot before the
  // next can claim it.
  for (const Case c : {Case{TransferTransport::Usb, true}, Case{TransferTransport::Wifi, false},
                       Case{TransferTransport::Ble, false}}) {
    SCOPED_TRACE(std::string(transport_text(c.transport)));
    // A fresh capture for each case; with a shared one, the line logged for the USB run would
    // still be found in the Wi-Fi and BLE cases.
    testing::LogCapture logs;
    auto run = put_run(c.transport);
    // Nothing was published on the volume channel, so the flag says connected while no volume is
    // mounted, which is the state a pulled cable leaves behind.
    device->usb_connected().store(true);
    app.runtime->block_on(usb_check(app.handle()));
    // Runs over Wi-Fi and BLE do not read from the volume, so its loss must not cancel them.
    EXPECT_EQ(run->cancel_token.is_cancelled(), c.stopped);
    if (c.stopped) {
      EXPECT_EQ(current_cancel_reason(*run), "usb_disconnected");
    }
    EXPECT_EQ(logs.contains("[auto_bulk_sync] USB volume not mounted but USB sync running \u2014 "
                            "stopping orchestrator"),
              c.stopped);
    // The flag is cleared and reconnection resumes for every transport, whether or not a run was
    // stopped.
    EXPECT_FALSE(device->usb_connected().load());
    (void)actor.next_as<command::ResumeReconnection>();
    // The run leaves the slot as its guard would.
    app.runtime->block_on(set_running(*run, false));
  }
  EXPECT_TRUE(actor.idle());
}

// The store state is not registered here, so the check has no run slot to look in. It must still
// clear the flag and send the one request.
TEST_F(AutoBulkSyncAppTest, WithoutTheStoreStateOnlyReconnectionResumes) {
  device->usb_connected().store(true);
  app.runtime->block_on(usb_check(app.handle()));
  EXPECT_FALSE(device->usb_connected().load());
  (void)actor.next_as<command::ResumeReconnection>();
  EXPECT_TRUE(actor.idle());
}

TEST_F(AutoBulkSyncAppTest, SetUpNeedsBothSourcesThenWatchesTheProgramsOwn) {
  testing::LogCapture logs;
  {
    // An application of its own, because the fixture's already has both sources. They are missing
    // in turn: the first call stops at the device manager, the second gets past it and stops at
    // the volume manager.
    test::HeadlessApp bare;
    setup_auto_bulk_sync(manager, bare.handle());
    EXPECT_TRUE(
        logs.contains("[auto_bulk_sync] QuorvelleManager not available \u2014 skipping setup"));
    ASSERT_TRUE(bare.handle().manage(device));
    setup_auto_bulk_sync(manager, bare.handle());
    EXPECT_TRUE(
        logs.contains("[auto_bulk_sync] UsbVolumeManager not available \u2014 skipping setup"));
    // Checked after both calls, so neither incomplete set-up may have started the background task.
    EXPECT_FALSE(logs.contains("[auto_bulk_sync] Background reconciler started"));
  }

  // Here the constructor has registered both sources, so the same call goes through.
  setup_auto_bulk_sync(manager, app.handle());
  settle();
  EXPECT_TRUE(logs.contains("[auto_bulk_sync] Background reconciler started"));
  // The first pass reads the program's own device state: nothing known, recorder away.
  EXPECT_TRUE(logs.contains(
      "[auto_bulk_sync] reconcile: skip (recording=Idle, ota=false, bulk_sync_active=false, "
      "ble=Disconnected, usb=false, serial=false, auth=false, setup_active=false)"));

  // The watcher's volume reaches the USB check after the quiet period.
  usb->channel().publish(true, "/media/QV");
  // The two sleeps bracket the quiet period: the flag is still false 4 s after the volume appears
  // and true by 6 s, so a check that ran at once would fail here.
  app.runtime->block_on(runtime::sleep(4s));
  EXPECT_FALSE(device->usb_connected().load());
  app.runtime->block_on(runtime::sleep(2s));
  EXPECT_TRUE(device->usb_connected().load());
  (void)actor.next_as<command::StopReconnection>();
  // Differs from the first pass only in usb=true. With no serial and no credentials handed over,
  // the pass still skips.
  EXPECT_TRUE(logs.contains(
      "[auto_bulk_sync] reconcile: skip (recording=Idle, ota=false, bulk_sync_active=false, "
      "ble=Disconnected, usb=true, serial=false, auth=false, setup_active=false)"));
}

}  // namespace
}  // namespace tavio::app::quorvelle
