// One reconcile pass against seams of the test's own (the recorder's state, the USB volume, the
// set-up flag, a real run slot, the probe's answer, the start's answer) with its log lines and
// events; the single flight of two passes; and a burst of changes through the watch task that
// starts exactly one bulk download.

#include "app/quorvelle/auto_bulk_sync/reconcile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/quorvelle/auto_bulk_sync/watch_loop.h"
#include "app/quorvelle/bulk_download/run_handle.h"
#include "app/quorvelle/storage/sync_storage.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle {
namespace {

using namespace std::chrono_literals;
using Kind = BulkSyncError::Kind;
using tavio::quorvelle::ConnectionKind;
using tavio::quorvelle::ConnectionState;
using tavio::quorvelle::DeviceRecordingState;
using tavio::quorvelle::DeviceState;
using ProbeAnswer = std::expected<ProbeOutcome, ProbeError>;
using StartAnswer = std::expected<void, BulkSyncError>;

// Changes the connection alone; the other fields keep their defaults, which the gate accepts as a
// recorder at rest.
DeviceState connected_idle() {
  DeviceState state;
  state.connection_state = {ConnectionKind::Connected};
  return state;
}

// finished_run is a published run whose handle says it no longer runs, which must not block a new
// start.
enum class Slot { idle, starting, running, finished_run };

// Everything one pass can see. The defaults describe a pass that goes all the way to a successful
// start, so a case edits only what it is about.
struct World {
  std::optional<std::string> user = "user-1";
  std::optional<std::string> serial = "QV-1";
  bool recording_seen = false;
  // Reset to empty, this stands for a missing device plugin or USB watcher.
  std::optional<ReconcileSnapshots> snapshots = ReconcileSnapshots{connected_idle(), false};
  bool setup_active = false;
  bool sync_registered = true;
  bool engine_registered = true;
  Slot slot = Slot::idle;
  // Two files, completely listed.
  ProbeAnswer probe = ProbeOutcome{2, true};
  // Value-initialised, an expected<void> holds success.
  StartAnswer start{};
};

// What the seams recorded during one pass, plus the state of the marker afterwards.
struct Seen {
  std::vector<std::string> events;
  int probes = 0;
  // Filled when the start is called, whatever it answers, so failed starts are in here too.
  std::vector<std::string> starts;  // "user/serial"
  bool marker_left = false;
};

// Keeps a real sync state over a database in a temporary directory, so the run slot goes through
// the program's own claim and publish routines while the other seams are faked.
class ReconcileTest : public ::testing::Test {
 protected:
  ReconcileTest() {
    auto opened = storage::SyncStorage::open(dir.path() / "sync_tracking.db");
    EXPECT_TRUE(opened.has_value());
    sync = setup_sync_storage(std::move(opened->storage), std::nullopt);
  }

  template <typename F>
  auto run(F make) {
    return rt.block_on(make());
  }

  // Brings the slot to the wanted state by the steps a real start takes: claim, set the handle's
  // running flag, publish. Stopping after the claim leaves it starting.
  void put_slot(Slot slot) {
    // The coroutine lambda captures nothing; what it needs comes in as parameters, which its own
    // frame holds.
    rt.block_on([](QuorvelleSyncState& state, Slot s) -> boost::asio::awaitable<void> {
      // A slot nobody has claimed is idle already.
      if (s == Slot::idle) co_return;
      auto claimed = co_await claim_run_slot(state);
      EXPECT_TRUE(claimed.has_value());
      if (s == Slot::starting) co_return;
      auto handle = std::make_shared<BulkRunHandle>("user-1", "QV-1", TransferTransport::Ble);
      // Set before publishing, so the run is never visible in the slot with the wrong flag. For
      // finished_run the flag is false.
      co_await set_running(*handle, s == Slot::running);
      co_await publish_run(state, handle, *claimed);
    }(*sync, slot));
  }

  // One pass in `world`; what it did.
  Seen pass(const World& world) {
    // A new manager for each call, so credentials and marker come from `world` alone. The slot
    // belongs to the fixture's sync state and carries over between calls.
    auto manager = std::make_shared<AutoBulkSyncManager>();
    rt.block_on([](AutoBulkSyncManager& m, World w) -> boost::asio::awaitable<void> {
      *(co_await m.user_id.lock()) = w.user;
      *(co_await m.device_serial.lock()) = w.serial;
      // Only the marker's presence matters to a pass; the time itself is not compared.
      if (w.recording_seen) *(co_await m.last_recording_seen.lock()) = runtime::now();
    }(*manager, world));
    // Must come before reconcile(), which looks at the slot ahead of the probe.
    put_slot(world.slot);
    Seen seen;
    std::mutex mutex;
    ReconcileSeams seams;
    // The seams capture locals by reference, which holds because block_on() below finishes the
    // pass before this function returns.
    seams.snapshots = [&] { return world.snapshots; };
    seams.setup_active = [&] { return world.setup_active; };
    auto engine = std::make_shared<SessionEngineState>();
    seams.sync_state = [&]() -> std::shared_ptr<QuorvelleSyncState> {
      // A null here leaves the fixture's own state untouched; the pass just finds none registered.
      return world.sync_registered ? sync : nullptr;
    };
    seams.session_engine = [&]() -> std::shared_ptr<SessionEngineState> {
      return world.engine_registered ? engine : nullptr;
    };
    seams.probe = [&]() -> boost::asio::awaitable<ProbeAnswer> {
      // Counted when the seam is called, so a pass that stops at the gate or at the slot leaves it
      // at 0.
      ++seen.probes;
      return answer(world.probe);
    };
    seams.start = [&](std::string user, std::string serial, std::shared_ptr<QuorvelleSyncState> s,
                      std::shared_ptr<SessionEngineState> e) {
      // The pass must hand on the very objects the seams gave it, not others of the same type.
      EXPECT_EQ(s, sync);
      EXPECT_EQ(e, engine);
      seen.starts.push_back(user + "/" + serial);
      // Gives the configured answer without claiming the slot, so the slot stays as put_slot()
      // left it.
      return answer(world.start);
    };
    seams.emit = [&](std::string_view event, nlohmann::json payload) {
      std::lock_guard lock(mutex);
      // Name and payload are joined into one string, so a single comparison checks both.
      seen.events.push_back(std::string(event) + " " + payload.dump());
    };
    rt.block_on(reconcile(*manager, seams));
    // Read after the pass has ended, once its own lock on the marker is gone.
    seen.marker_left = rt.block_on([](AutoBulkSyncManager& m) -> boost::asio::awaitable<bool> {
      co_return (co_await m.last_recording_seen.lock())->has_value();
    }(*manager));
    return seen;
  }

  // Takes the value by copy into the coroutine's frame, so the awaitable does not depend on the
  // caller's variable.
  template <typename T>
  static boost::asio::awaitable<T> answer(T value) {
    co_return value;
  }

  // Sleeps run on a virtual clock, so the tests can step through seconds of settling time exactly.
  runtime::Runtime rt{{.virtual_time = true}};
  // Members are destroyed in reverse order, so the fixture's hold on the sync state ends before
  // the directory with its database goes.
  testing::TempDir dir{"reconcile"};
  std::shared_ptr<QuorvelleSyncState> sync;
};

// In the form the emit seam records: the event's name, a space and the dumped payload, here null
// for a nullptr and {} below for an empty object.
const std::string kTokenNeeded = "quorvelle:auto_bulk_sync_token_needed null";
const std::string kCleared = "quorvelle:interrupted_session_cleared {}";

// One row of the table: a world, and what a pass in it must log, emit, call and leave behind.
struct ReconcileCase {
  // Also names the case's database file, so it has to be unique and usable as a file name.
  const char* name;
  World world;
  // Lines the pass logs (whole messages), and lines it must not log.
  std::vector<std::string> logged;
  // Matched as whole messages too, so a line that differs in one value does not count as found.
  std::vector<std::string> not_logged;
  // Compared as a whole and in order; an empty list means that no event may be sent.
  std::vector<std::string> events;
  bool probed;
  // Whether the start was called, not whether it succeeded: the failed starts below have true
  // here.
  bool started;
  bool marker_left;
};

// Edits a copy, so kReady stays the same for the next case. The plain function pointer accepts
// lambdas without captures only.
World change(World w, void (*edit)(World&)) {
  edit(w);
  return w;
}

const World kReady{};

std::vector<ReconcileCase> reconcile_cases() {
  // The head of the skip line; a case adds the fields to get the complete message.
  const std::string skip = "[auto_bulk_sync] reconcile: skip (";
  return {
      {"nothing known, recorder away",
       change(kReady,
              [](World& w) {
                w.user.reset();
                // With the serial gone as well the gate is closed rather than needs_auth, so the
                // UI is not asked.
                w.serial.reset();
                w.snapshots->device = DeviceState{};
              }),
       {skip + "recording=Idle, ota=false, bulk_sync_active=false, ble=Disconnected, usb=false, "
               "serial=false, auth=false, setup_active=false)"},
       {"[auto_bulk_sync] Preconditions met except auth \u2014 requesting from frontend"},
       {},
       false,
       false,
       false},
      {"only the user id missing: the UI is asked",
       change(kReady, [](World& w) { w.user.reset(); }),
       {"[auto_bulk_sync] Preconditions met except auth \u2014 requesting from frontend",
        skip + "recording=Idle, ota=false, bulk_sync_active=false, ble=Connected, usb=false, "
               "serial=true, auth=false, setup_active=false)"},
       {},
       {kTokenNeeded},
       false,
       false,
       false},
      {"the user id missing during set-up: not asked",
       change(kReady,
              [](World& w) {
                w.user.reset();
                // Set-up alone closes the gate, which is what keeps the token event back here
                // although the user id is missing.
                w.setup_active = true;
              }),
       {skip + "recording=Idle, ota=false, bulk_sync_active=false, ble=Connected, usb=false, "
               "serial=true, auth=false, setup_active=true)"},
       {},
       {},
       false,
       false,
       false},
      {"every field of the skip line",
       change(kReady,
              [](World& w) {
                // Several reasons to stay closed at once, with values unlike the defaults, so that
                // a swapped or dropped field shows in the line.
                w.snapshots->device.recording_state = DeviceRecordingState::Paused;
                w.snapshots->device.ota_in_progress = true;
                w.snapshots->device.bulk_sync_active = true;
                w.snapshots->device.connection_state = ConnectionState::reconnecting(2);
                // Makes the recorder reachable in spite of the reconnecting link; the gate stays
                // closed for the other reasons.
                w.snapshots->usb_mounted = true;
                w.setup_active = true;
              }),
       {skip + "recording=Paused, ota=true, bulk_sync_active=true, ble=Reconnecting { attempt: "
               "2 }, usb=true, serial=true, auth=true, setup_active=true)"},
       {},
       {},
       false,
       false,
       false},
      {"reconnecting with the USB volume mounted is within reach",
       change(kReady,
              [](World& w) {
                // Not Connected, so the mounted volume alone has to open the gate.
                w.snapshots->device.connection_state = ConnectionState::reconnecting(1);
                w.snapshots->usb_mounted = true;
              }),
       {"[auto_bulk_sync] reconcile: probe found 2 file(s) (fully_listed=true) \u2014 triggering "
        "bulk sync",
        "[auto_bulk_sync] reconcile: triggering bulk sync (user=user-1)",
        "[auto_bulk_sync] Bulk sync started successfully"},
       {},
       {},
       true,
       true,
       false},
      {"a start in its checks",
       change(kReady, [](World& w) { w.slot = Slot::starting; }),
       {"[auto_bulk_sync] reconcile: orchestrator already starting/running \u2014 skip"},
       {},
       {},
       false,
       false,
       false},
      {"a run going",
       change(kReady, [](World& w) { w.slot = Slot::running; }),
       {"[auto_bulk_sync] reconcile: orchestrator already starting/running \u2014 skip"},
       {},
       {},
       false,
       false,
       false},
      {"a finished run still in the slot",
       change(kReady, [](World& w) { w.slot = Slot::finished_run; }),
       {"[auto_bulk_sync] Bulk sync started successfully"},
       {"[auto_bulk_sync] reconcile: orchestrator already starting/running \u2014 skip"},
       {},
       true,
       true,
       false},
      {"nothing on the recorder: the marker stays",
       change(kReady,
              [](World& w) {
                // A complete listing with no files ends the pass before start_run(), and so before
                // the marker is taken.
                w.probe = ProbeOutcome{0, true};
                w.recording_seen = true;
              }),
       {"[auto_bulk_sync] reconcile: probe found 0 files \u2014 skipping (user=user-1)"},
       {"[auto_bulk_sync] reconcile: triggering bulk sync (user=user-1)"},
       {},
       true,
       false,
       true},
      {"nothing found but a listing failed: start all the same",
       change(kReady,
              [](World& w) {
                // Same count as in the case above; only the incomplete listing turns the outcome
                // into a start.
                w.probe = ProbeOutcome{0, false};
              }),
       {"[auto_bulk_sync] reconcile: probe found 0 file(s) (fully_listed=false) \u2014 triggering "
        "bulk sync"},
       {},
       {},
       true,
       true,
       false},
      {"the probe could not look: start all the same",
       change(kReady,
              [](World& w) {
                // The error's debug text, kind and message together, shows up inside the log line.
                w.probe = std::unexpected(
                    ProbeError{ProbeError::Kind::TransportCreate, "USB volume not ready"});
              }),
       {"[auto_bulk_sync] reconcile: probe failed (TransportCreate(\"USB volume not ready\")) "
        "\u2014 falling through to bulk sync"},
       {},
       {},
       true,
       true,
       false},
      {"a recording seen and a start: the UI's notice is cleared",
       change(kReady, [](World& w) { w.recording_seen = true; }),
       {"[auto_bulk_sync] Bulk sync started successfully"},
       {},
       {kCleared},
       true,
       true,
       false},
      {"a run that raced in counts as started",
       change(kReady,
              [](World& w) {
                w.recording_seen = true;
                // start_run() turns already_running into true, so with the marker set the cleared
                // event goes out.
                w.start = std::unexpected(BulkSyncError(Kind::already_running));
              }),
       {"[auto_bulk_sync] Bulk sync already running (race)"},
       {},
       {kCleared},
       true,
       true,
       false},
      {"a failed start: the marker goes without a notice",
       change(kReady,
              [](World& w) {
                w.recording_seen = true;
                // Any other error gives false: the marker has been taken by then, but the event
                // needs both the marker and a started run.
                w.start = std::unexpected(BulkSyncError(Kind::device_not_connected));
              }),
       {"[auto_bulk_sync] Failed to start bulk sync: DeviceNotConnected"},
       {},
       {},
       true,
       true,
       false},
      {"a failed start with a text",
       change(kReady,
              [](World& w) {
                // Unlike the kind alone in the case above, the logged text carries the message in
                // quotes.
                w.start =
                    std::unexpected(BulkSyncError(Kind::transfer, "Session engine not running"));
              }),
       {"[auto_bulk_sync] Failed to start bulk sync: Transfer(\"Session engine not running\")"},
       {},
       {},
       true,
       true,
       false},
      {"no session engine state",
       change(kReady,
              [](World& w) {
                w.recording_seen = true;
                // start_run() gives up before calling the start, yet the marker is taken after it
                // returns, so marker_left is false.
                w.engine_registered = false;
              }),
       {"[auto_bulk_sync] SessionEngineState not available"},
       {},
       {},
       true,
       false,
       false},
      {"no store state",
       change(kReady,
              [](World& w) {
                w.recording_seen = true;
                // The slot check passes a null state as no run, so the probe still happens and the
                // missing state is reported only by start_run().
                w.sync_registered = false;
              }),
       {"[auto_bulk_sync] QuorvelleSyncState not available"},
       {},
       {},
       true,
       false,
       false},
      {"no device plugin or USB watcher: silence",
       change(kReady,
              [](World& w) {
                // The pass returns right after reading the snapshots, so nothing is logged and the
                // marker survives.
                w.snapshots.reset();
                w.recording_seen = true;
              }),
       {},
       {},
       {},
       false,
       false,
       true},
  };
}

// Runs the table. Logged lines need only be among the messages, while events, probes and starts
// must match exactly.
TEST_F(ReconcileTest, OnePassDecidesFromItsSnapshots) {
  for (const auto& c : reconcile_cases()) {
    SCOPED_TRACE(c.name);
    // A fresh slot for every case.
    auto opened = storage::SyncStorage::open(dir.path() / (std::string(c.name) + ".db"));
    ASSERT_TRUE(opened.has_value());
    sync = setup_sync_storage(std::move(opened->storage), std::nullopt);
    // Created inside the loop, so each case sees its own messages only.
    testing::LogCapture logs;
    const Seen seen = pass(c.world);
    const auto messages = logs.messages_for("app::quorvelle::auto_bulk_sync");
    for (const auto& line : c.logged) {
      EXPECT_NE(std::ranges::find(messages, line), messages.end())
          << line << "\nin " << ::testing::PrintToString(messages);
    }
    for (const auto& line : c.not_logged) {
      EXPECT_EQ(std::ranges::find(messages, line), messages.end()) << line;
    }
    // The loops above pass trivially on empty lists, so silence needs a check of its own.
    if (!c.world.snapshots) {
      EXPECT_TRUE(messages.empty()) << ::testing::PrintToString(messages);
    }
    EXPECT_EQ(seen.events, c.events);
    EXPECT_EQ(seen.probes, c.probed ? 1 : 0);
    // The serial and user id handed to the start are checked here along with the number of calls.
    EXPECT_EQ(seen.starts,
              c.started ? std::vector<std::string>{"user-1/QV-1"} : std::vector<std::string>{});
    EXPECT_EQ(seen.marker_left, c.marker_left);
  }
}

// Both passes find the slot idle and only the user id missing, so each ends at needs_auth.
TEST_F(ReconcileTest, TheTokenEventIsSentAgainOnEveryPassWhileTheUserIsMissing) {
  World w = kReady;
  w.user.reset();
  EXPECT_EQ(pass(w).events, std::vector<std::string>{kTokenNeeded});
  EXPECT_EQ(pass(w).events, std::vector<std::string>{kTokenNeeded});
}

// Holds the first pass inside its probe, runs a second one meanwhile, then lets the first finish
// and runs a third to show that the lock was freed.
TEST_F(ReconcileTest, ASecondPassWhileOneRunsReturnsWithoutReadingAnything) {
  testing::LogCapture logs;
  auto manager = std::make_shared<AutoBulkSyncManager>();
  rt.block_on([](AutoBulkSyncManager& m) -> boost::asio::awaitable<void> {
    *(co_await m.user_id.lock()) = "user-1";
    *(co_await m.device_serial.lock()) = "QV-1";
  }(*manager));
  int snapshots_read = 0;
  int starts = 0;
  auto probe_release = std::make_shared<runtime::Notify>();
  ReconcileSeams seams;
  // Reading the snapshots is the first thing a pass does once it has the lock, so this count tells
  // how many passes got in.
  seams.snapshots = [&] {
    ++snapshots_read;
    return std::optional<ReconcileSnapshots>(ReconcileSnapshots{connected_idle(), false});
  };
  seams.setup_active = [] { return false; };
  seams.sync_state = [&] { return sync; };
  auto engine = std::make_shared<SessionEngineState>();
  seams.session_engine = [&] { return engine; };
  // Only the first pass's probe waits for the test.
  auto probes = std::make_shared<std::atomic<int>>(0);
  // The notifier and the hold flag go to the inner coroutine as parameters, so its frame owns them
  // while it is suspended.
  seams.probe = [probe_release, probes]() -> boost::asio::awaitable<ProbeAnswer> {
    return
        [](std::shared_ptr<runtime::Notify> n, bool hold) -> boost::asio::awaitable<ProbeAnswer> {
          if (hold) co_await n->notified();
          // fetch_add(1) returns 0 for the first probe only, so the third pass below is not held
          // up.
          co_return ProbeOutcome{1, true};
        }(probe_release, probes->fetch_add(1) == 0);
  };
  seams.start = [&](std::string, std::string, std::shared_ptr<QuorvelleSyncState>,
                    std::shared_ptr<SessionEngineState>) {
    ++starts;
    return answer(StartAnswer{});
  };
  seams.emit = [](std::string_view, nlohmann::json) {};

  // Runs alongside the test; manager and seams are locals that outlive it because it is joined
  // below.
  auto first = rt.spawn(reconcile(*manager, seams));
  rt.block_on(runtime::sleep(1s));  // the first pass now waits in its probe
  rt.block_on(reconcile(*manager, seams));
  EXPECT_TRUE(logs.contains("[auto_bulk_sync] Reconcile already in progress \u2014 skipping"));
  // Still 1: the second pass gave up at the lock without touching the snapshots.
  EXPECT_EQ(snapshots_read, 1);
  probe_release->notify_waiters();
  // Joined before the count is checked, so the first pass has made its start by then.
  EXPECT_TRUE(rt.block_on(first.join()).has_value());
  EXPECT_EQ(starts, 1);
  // The lock is free again once the pass ended.
  rt.block_on(reconcile(*manager, seams));
  EXPECT_EQ(snapshots_read, 2);
  // The start seam here never claims the slot, so the third pass is free to start again.
  EXPECT_EQ(starts, 2);
}

// The recorder comes within reach amid a burst of device and volume changes and a hand-over of
// the credentials: the watch task folds them into one pass, whose start occupies the slot, so
// later passes start nothing more.
TEST_F(ReconcileTest, ABurstOfChangesStartsExactlyOneBulkDownload) {
  // Never given a serial by the test itself; it has to arrive through the watch task from the
  // device state sent below.
  auto manager = std::make_shared<AutoBulkSyncManager>();
  auto [device_tx, device_rx] = runtime::watch::channel(DeviceState{});
  auto [usb_tx, usb_rx] = runtime::watch::channel(tavio::quorvelle::UsbVolumeState{});
  std::atomic<int> starts{0};
  ReconcileSeams seams;
  seams.snapshots = [&] {
    // Reads the channels' current values at the time of the pass, so the pass decides on the end
    // of the burst and not on its middle.
    return std::optional<ReconcileSnapshots>(
        ReconcileSnapshots{device_tx.borrow(), usb_tx.borrow().mounted});
  };
  seams.setup_active = [] { return false; };
  seams.sync_state = [&] { return sync; };
  auto engine = std::make_shared<SessionEngineState>();
  seams.session_engine = [&] { return engine; };
  seams.probe = [] { return answer(ProbeAnswer(ProbeOutcome{3, true})); };
  // Occupies the slot as a real start does.
  seams.start = [&](std::string user, std::string serial, std::shared_ptr<QuorvelleSyncState> s,
                    std::shared_ptr<SessionEngineState>) {
    // Counted at the call, before the claim, so a start that then lost the slot would show up too.
    ++starts;
    return [](std::shared_ptr<QuorvelleSyncState> state, std::string u,
              std::string d) -> boost::asio::awaitable<StartAnswer> {
      auto claimed = co_await claim_run_slot(*state);
      if (!claimed) co_return std::unexpected(claimed.error());
      auto handle = std::make_shared<BulkRunHandle>(u, d, TransferTransport::Ble);
      // The flag has to be true: a published run that says it is not running would let the next
      // pass start again.
      co_await set_running(*handle, true);
      co_await publish_run(*state, handle, *claimed);
      co_return StartAnswer{};
    }(std::move(s), std::move(user), std::move(serial));
  };
  seams.emit = [](std::string_view, nlohmann::json) {};
  WatchLoopSteps steps;
  steps.usb_check = []() -> boost::asio::awaitable<void> { co_return; };
  // Refers to the test's locals, so the watch task must not outlast this function.
  steps.reconcile = [&] { return reconcile(*manager, seams); };
  auto loop = rt.spawn(run_watch_loop(manager, device_rx, usb_rx, steps));
  auto wait = [&](runtime::Duration d) { rt.block_on(runtime::sleep(d)); };
  wait(0s);  // the first pass: nothing known, recorder away

  DeviceState state;
  // Taking this point as 0 s, the changes follow at 1 s (connected), 2 s (volume mounted), 2.5 s
  // (unmounted), 3 s (user id) and 4 s (battery).
  state.connection_state = {ConnectionKind::Connecting};
  device_tx.send_replace(state);
  wait(1s);
  state.connection_state = {ConnectionKind::Connected};
  state.serial_number = "QV-1";
  device_tx.send_replace(state);
  wait(1s);
  usb_tx.send_replace({true, "/media/QV"});
  wait(500ms);
  usb_tx.send_replace({false, std::nullopt});
  wait(500ms);
  rt.block_on([](AutoBulkSyncManager& m) -> boost::asio::awaitable<void> {
    *(co_await m.user_id.lock()) = "user-1";
    // The user id reaches neither of the two channels, so the watch task has to be woken by hand.
    m.wake.notify_waiters();
  }(*manager));
  wait(1s);
  // Has no bearing on the gate, yet it still puts the pass off: the waits below are measured from
  // this change.
  state.battery_level = 70;
  device_tx.send_replace(state);
  wait(4900ms);
  // 8.9 s, which is 4.9 s after the last change. The gate's conditions have been met since 3 s, so
  // only the settling holds the start back.
  EXPECT_EQ(starts.load(), 0) << "still settling";
  wait(200ms);
  // 9.1 s: the pass came between 4.9 s and 5.1 s after the last change, and the whole burst gave
  // one start.
  EXPECT_EQ(starts.load(), 1);

  // Later changes: the run holds the slot, so their passes start nothing.
  state.battery_level = 60;
  device_tx.send_replace(state);
  wait(1s);
  usb_tx.send_replace({false, std::nullopt});
  // Far longer than the settling seen above, so a further pass has had time to run.
  wait(20s);
  EXPECT_EQ(starts.load(), 1);
  // The watch task is still going at this point and is stopped before the locals it uses
  // disappear.
  loop.abort();
}

}  // namespace
}  // namespace tavio::app::quorvelle
