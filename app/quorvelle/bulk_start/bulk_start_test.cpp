// The start of a bulk download and the three bulk download commands, with a real store in a
// temporary folder, a headless application and fakes for the engine, the recorder's state, the
// credential store, the link choice and the run itself (the run is only recorded, not run).

// The device plugin's headers name `quorvelle::` from inside tavio::app: they come first.
#include "plugins/quorvelle/actor/recorder_guard.h"
// (separate block: the order above matters)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/quorvelle/bulk_start/bulk_download_commands.h"
#include "app/quorvelle/bulk_start/start_bulk_download.h"
#include "app/quorvelle/storage/sync_storage.h"
#include "app/utils/headless_test_app.h"
#include "runtime/time.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle {
namespace {

using Kind = BulkSyncError::Kind;
using nlohmann::json;
using platform::credentials::CredentialErrorKind;
using tavio::quorvelle::DeviceRecordingState;

// The fixture puts this into the environment. It has to be a code key_of accepts, because a test
// compares the launched run's key with the key made from it.
constexpr std::string_view kFallbackCode = "FALLBACKCODE0001";

// A device manager with a fixed recording state. Its requests succeed without doing anything, and
// the sync manager it gives is null, so it suits tests of the start's checks but not of a run that
// uses the recorder.
class StateOnlyDeviceManager final : public DeviceManagerAccess {
 public:
  explicit StateOnlyDeviceManager(DeviceRecordingState state) : state_(state) {}
  DeviceRecordingState recording_state() const override {
    // Counted so that a test can show the state was not even asked for; mutable because the method
    // is const.
    ++asked;
    return state_;
  }
  boost::asio::awaitable<std::expected<void, std::string>> request_link_mode(LinkMode) override {
    co_return std::expected<void, std::string>{};
  }
  boost::asio::awaitable<void> request_for_bulk_download(bool) override { co_return; }
  boost::asio::awaitable<std::expected<std::shared_ptr<tavio::quorvelle::SyncManager>, std::string>>
  request_sync_manager() override {
    co_return std::shared_ptr<tavio::quorvelle::SyncManager>{};
  }
  mutable int asked = 0;

 private:
  DeviceRecordingState state_;
};

// A recorder a Wi-Fi set-up holds until `released_at`.
class HeldByWifi final : public DeviceManagerAccess {
 public:
  explicit HeldByWifi(runtime::TimePoint released_at) : released_at_(released_at) {}
  DeviceRecordingState recording_state() const override { return DeviceRecordingState::Idle; }
  // Worked out from the clock at each call, so the hold ends by itself once released_at_ is
  // reached.
  bool wifi_held() const override { return runtime::now() < released_at_; }
  // Sleeps for the time left of the hold, but no longer than the limit: with 3 s left and a limit
  // of 10 s it returns after 3 s, with an hour left after 10 s. The inner max turns a release time
  // already past into a wait of zero.
  boost::asio::awaitable<void> wifi_released(runtime::Duration limit) const override {
    co_await runtime::sleep(
        std::min(limit, std::max(released_at_ - runtime::now(), runtime::Duration{})));
  }
  boost::asio::awaitable<std::expected<void, std::string>> request_link_mode(LinkMode) override {
    co_return std::expected<void, std::string>{};
  }
  boost::asio::awaitable<void> request_for_bulk_download(bool) override { co_return; }
  boost::asio::awaitable<std::expected<std::shared_ptr<tavio::quorvelle::SyncManager>, std::string>>
  request_sync_manager() override {
    co_return std::shared_ptr<tavio::quorvelle::SyncManager>{};
  }

 private:
  runtime::TimePoint released_at_;
};

// Given to each start that gets as far as choosing a link. The starts expected to pass would meet
// device_not_connected if they opened the transfer themselves, so opening is left to the run.
class NeverOpens final : public TransferOpener {
 public:
  boost::asio::awaitable<std::expected<std::shared_ptr<DeviceFileTransfer>, BulkSyncError>> open()
      override {
    co_return std::unexpected(BulkSyncError(Kind::device_not_connected));
  }
};

// Holds a real store, a headless application and the values the fake seams hand out. A test sets
// the fields, calls start() and looks at the slot, the counters and the recorded runs. The members
// are public because the case tables reach them through a BulkStartTest&, which a derived test
// class could not do with protected ones.
class BulkStartTest : public ::testing::Test {
 public:
  BulkStartTest() {
    auto opened = storage::SyncStorage::open(dir.path() / "sync_tracking.db");
    EXPECT_TRUE(opened.has_value());
    sync = setup_sync_storage(std::move(opened->storage), std::nullopt);
    // The application gets the same objects the fixture keeps, so commands that look them up and
    // tests that call start() directly work on one run slot and one engine.
    EXPECT_TRUE(app.handle().manage(sync));
    EXPECT_TRUE(app.handle().manage(engine_state));
  }

  // Puts an engine for this user in place, replacing an earlier one. No task is read from the
  // queue here; the receiver is kept in a field so that the channel stays open.
  void start_engine(std::string user_id) {
    auto [sender, receiver] = runtime::mpsc::channel<engine::SessionTask>(4);
    tasks = std::make_shared<runtime::mpsc::Receiver<engine::SessionTask>>(std::move(receiver));
    engine::CredentialSlot slot;
    slot.user_id = std::move(user_id);
    SessionEngineHandle handle{std::move(sender),
                               std::make_shared<engine::CredentialsCell>(std::move(slot)),
                               runtime::CancellationToken{}, std::make_shared<runtime::Notify>(),
                               std::make_shared<engine::NoteDefaultsCell>()};
    // State and handle go in as parameters, since a coroutine's frame keeps its parameters but not
    // what a lambda captured.
    app.runtime->block_on(
        [](SessionEngineState& state, SessionEngineHandle h) -> boost::asio::awaitable<void> {
          auto engine = co_await state.engine->lock();
          *engine = std::move(h);
        }(*engine_state, std::move(handle)));
  }

  // The lambdas read the fixture's fields when they are called, not when the seams are built, so a
  // test can change a field even during a start. The counters show how far a start came.
  BulkStartSeams seams() {
    BulkStartSeams s;
    s.device_manager = [this]() -> std::shared_ptr<DeviceManagerAccess> {
      if (!device_manager) return nullptr;
      return device_manager;
    };
    s.app_data_dir = [this]() -> std::expected<std::filesystem::path, std::string> {
      ++data_dir_asked;
      if (data_dir_error) return std::unexpected(*data_dir_error);
      return dir.path();
    };
    s.read_binding_code =
        [this]() -> std::expected<std::optional<std::string>, CredentialErrorKind> {
      ++code_read;
      return stored_code;
    };
    s.select_transport = [this] {
      ++selected;
      // Without wifi_link_at the choice is Bluetooth LE for good; with it, Wi-Fi from that moment
      // on. This lets a link appear while a start is already waiting.
      const bool wifi = wifi_link_at && runtime::now() >= *wifi_link_at;
      return TransportSelection{std::make_shared<NeverOpens>(), std::make_shared<NoLinkTeardown>(),
                                wifi ? TransferTransport::Wifi : TransferTransport::Ble};
    };
    // Records the run and does nothing else. Its handle therefore stays running until a test calls
    // set_running with false, and further starts are refused until then.
    s.launch = [this](BulkRunContext context) { launched.push_back(std::move(context)); };
    return s;
  }

  // Waits for the whole start, checks included. The defaults match the user most tests start the
  // engine for.
  std::expected<void, BulkSyncError> start(std::string user = "user-1",
                                           std::string serial = "QV-1") {
    return app.runtime->block_on(start_bulk_download(
        app.handle(), std::move(user), std::move(serial), sync, *engine_state, seams()));
  }

  // Gives a copy made under the lock. It does not follow later changes, so a test has to call this
  // again after each step it wants to check.
  RunSlot slot() {
    return app.runtime->block_on([](QuorvelleSyncState& state) -> boost::asio::awaitable<RunSlot> {
      auto guard = co_await state.run_slot.lock();
      co_return *guard;
    }(*sync));
  }

  CommandContext context() { return CommandContext{app.handle(), "main"}; }

  // Declared first and so destroyed last: the application and the sync state, which keep the store
  // in this folder open, are gone before it is.
  tavio::testing::TempDir dir{"bulk-start"};
  // Restored when the fixture goes, so the code does not leak into other tests of the program.
  tavio::testing::ScopedEnv fallback{"TAVIO_RECORDER_FALLBACK_CODE", std::string(kFallbackCode)};
  ::tavio::app::test::HeadlessApp app;
  std::shared_ptr<QuorvelleSyncState> sync;
  std::shared_ptr<SessionEngineState> engine_state = std::make_shared<SessionEngineState>();
  std::shared_ptr<runtime::mpsc::Receiver<engine::SessionTask>> tasks;
  std::shared_ptr<DeviceManagerAccess> device_manager =
      std::make_shared<StateOnlyDeviceManager>(DeviceRecordingState::Idle);
  // From then on a Wi-Fi link is there to select.
  std::optional<runtime::TimePoint> wifi_link_at;
  std::optional<std::string> data_dir_error;
  // Two layers: an error means the store could not be read, an empty optional that it was read and
  // holds no code. The default is the second.
  std::expected<std::optional<std::string>, CredentialErrorKind> stored_code = std::nullopt;
  int data_dir_asked = 0;
  int code_read = 0;
  int selected = 0;
  std::vector<BulkRunContext> launched;
};

// Takes the result without checking it, so call it just with codes that pass validation.
tavio::quorvelle::protocol::RecordingKey key_of(std::string_view code) {
  return *tavio::quorvelle::protocol::validate_binding_code(code);
}

// Goes through the refusals in turn on one fixture. The engine is not reset between rows, so the
// row without an engine has to stay first; later rows start the one they need. Manager, data
// folder error and stored code are reset for each row.
TEST_F(BulkStartTest, RefusedStartsLeaveTheSlotIdleAndStillTakeARunId) {
  struct Case {
    const char* what;
    std::function<void(BulkStartTest&)> arrange;
    BulkSyncError expected;
    std::string user = "user-1";
    std::string serial = "QV-1";
  };
  // In the row with "../x" the engine runs for that same odd user id; otherwise the check of the
  // engine's user would refuse first and the path check would not be reached.
  const std::vector<Case> cases = {
      {"engine not running", [](BulkStartTest&) {},
       BulkSyncError(Kind::transfer, "Session engine not running")},
      {"engine of another user", [](BulkStartTest& t) { t.start_engine("someone-else"); },
       BulkSyncError(Kind::transfer, "Session engine runs for another user")},
      {"user id with a separator", [](BulkStartTest& t) { t.start_engine("../x"); },
       BulkSyncError(Kind::io, "the user id contains a path separator, \":\" or NUL"), "../x"},
      {"serial naming no folder", [](BulkStartTest& t) { t.start_engine("user-1"); },
       BulkSyncError(Kind::io, "the device serial \"..\" cannot name a folder"), "user-1", ".."},
      {"recording",
       [](BulkStartTest& t) {
         t.start_engine("user-1");
         t.device_manager =
             std::make_shared<StateOnlyDeviceManager>(DeviceRecordingState::Recording);
       },
       BulkSyncError(Kind::live_recording_active)},
      {"paused",
       [](BulkStartTest& t) {
         t.start_engine("user-1");
         t.device_manager = std::make_shared<StateOnlyDeviceManager>(DeviceRecordingState::Paused);
       },
       BulkSyncError(Kind::live_recording_active)},
      {"no data folder",
       [](BulkStartTest& t) {
         t.start_engine("user-1");
         t.data_dir_error = "no home folder";
       },
       BulkSyncError(Kind::io, "no home folder")},
      {"stored code too short",
       [](BulkStartTest& t) {
         t.start_engine("user-1");
         t.stored_code = std::optional<std::string>(" SHORTCODE \n");
       },
       BulkSyncError(Kind::transfer,
                     "Failed to resolve encryption key: invalid argument: binding_code_length")},
      {"stored code not ASCII",
       [](BulkStartTest& t) {
         t.start_engine("user-1");
         // "CODE", the two bytes of one accented letter and "CODE000001" make 16 bytes, so the
         // length check passes and the format check is the one that refuses. The literal is split
         // because the C after \xA9 would be read as a further hex digit.
         t.stored_code = std::optional<std::string>(
             "CODE\xC3\xA9"
             "CODE000001");
       },
       BulkSyncError(Kind::transfer,
                     "Failed to resolve encryption key: invalid argument: binding_code_format")},
  };
  std::uint64_t expected_counter = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device_manager = std::make_shared<StateOnlyDeviceManager>(DeviceRecordingState::Idle);
    data_dir_error.reset();
    stored_code = std::nullopt;
    c.arrange(*this);
    EXPECT_EQ(start(c.user, c.serial), std::unexpected(c.expected));
    EXPECT_EQ(slot().state, RunSlot::State::idle);
    // Each refused start has used up one number: after the first row the counter is 1, after the
    // ninth it is 9.
    EXPECT_EQ(sync->run_counter.load(), ++expected_counter);
    EXPECT_TRUE(launched.empty());
    // All these refusals come before the link is chosen.
    EXPECT_EQ(selected, 0);
  }
  // The next start that passes carries the next run id.
  device_manager = nullptr;  // no device plugin: the recording check is skipped
  data_dir_error.reset();
  stored_code = std::nullopt;
  ASSERT_TRUE(start().has_value());
  EXPECT_EQ(slot().state, RunSlot::State::running);
  // The id is the counter's value before it is raised. Nine refused starts took 0 to 8, so this
  // run carries 9.
  EXPECT_EQ(slot().run_id, expected_counter);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].run_id, expected_counter);
}

// Every later check is set up to fail as well, so the engine's error can come out only if that
// check is first. The zero counters add that the other sources were not even asked.
TEST_F(BulkStartTest, TheEngineIsCheckedBeforeAnythingElse) {
  auto recording = std::make_shared<StateOnlyDeviceManager>(DeviceRecordingState::Recording);
  device_manager = recording;
  stored_code = std::optional<std::string>("bad");
  data_dir_error = "none";
  EXPECT_EQ(start(), std::unexpected(BulkSyncError(Kind::transfer, "Session engine not running")));
  EXPECT_EQ(recording->asked, 0);
  EXPECT_EQ(data_dir_asked, 0);
  EXPECT_EQ(code_read, 0);
  EXPECT_EQ(selected, 0);
}

// While a Wi-Fi set-up holds the recorder, a run over Bluetooth LE would ask files of a recorder
// that answers over its hotspot: the start waits for the set-up's end, then takes the link it
// installed, or Bluetooth LE once the recorder is let go; a hold that outlasts the wait refuses.
TEST_F(BulkStartTest, AStartBehindAWifiSetUpWaitsForItsEnd) {
  start_engine("user-1");
  struct Case {
    const char* what;
    runtime::Duration released_after;
    std::optional<runtime::Duration> link_after;
    std::expected<TransferTransport, BulkSyncError> outcome;
    runtime::Duration took;
  };
  // The second row keeps the hold for an hour, so a start that waited just for the release would
  // miss the link that appears after 2 s. The third has neither event and must end at the wait's
  // limit.
  const std::vector<Case> cases = {
      {"abandoned: let go after 3 s", std::chrono::seconds(3), std::nullopt, TransferTransport::Ble,
       std::chrono::seconds(3)},
      {"installed its link after 2 s, and holds on", std::chrono::hours(1), std::chrono::seconds(2),
       TransferTransport::Wifi, std::chrono::seconds(2)},
      {"holds on without a link", std::chrono::hours(1), std::nullopt,
       std::unexpected(BulkSyncError(Kind::wifi_not_ready)), tavio::quorvelle::kWifiHoldWait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    launched.clear();
    // The fakes compare runtime::now() with times made from this reading, so it has to come from
    // the application's own runtime.
    const auto began = app.runtime->clock().now();
    device_manager = std::make_shared<HeldByWifi>(began + c.released_after);
    wifi_link_at.reset();
    if (c.link_after) wifi_link_at = began + *c.link_after;
    const auto started = start();
    const auto took = app.runtime->clock().now() - began;
    EXPECT_GE(took, c.took);
    // The margin lets the start notice the change up to 300 ms late, but fails one that sleeps
    // through to its limit.
    EXPECT_LT(took, c.took + std::chrono::milliseconds(300));
    if (!c.outcome) {
      EXPECT_EQ(started, std::unexpected(c.outcome.error()));
      EXPECT_TRUE(launched.empty());
      continue;
    }
    ASSERT_TRUE(started.has_value()) << started.error().display();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].transfer_kind, *c.outcome);
    // The launch seam only records the run, so without this the next row would be refused as
    // already_running.
    app.runtime->block_on(set_running(*launched[0].handle, false));  // the run has ended
  }
}

TEST_F(BulkStartTest, AStartedRunCarriesTheInputsAndHoldsTheSlot) {
  start_engine("user-1");
  stored_code = std::optional<std::string>("  STOREDCODE000001\t");
  ASSERT_TRUE(start().has_value());
  ASSERT_EQ(launched.size(), 1u);
  const BulkRunContext& run = launched[0];
  EXPECT_EQ(run.user_id, "user-1");
  EXPECT_EQ(run.device_serial, "QV-1");
  EXPECT_EQ(run.app_data_dir, dir.path());
  // The blanks and the tab around the stored code are gone before the key is made.
  EXPECT_EQ(run.recording_key, key_of("STOREDCODE000001"));
  EXPECT_EQ(run.transfer_kind, TransferTransport::Ble);
  EXPECT_TRUE(run.engine.has_value());
  EXPECT_EQ(run.sync_state, sync);
  const RunSlot held = slot();
  EXPECT_EQ(held.state, RunSlot::State::running);
  // Slot and launched context share one handle, which is how a stop through the slot reaches the
  // run.
  EXPECT_EQ(held.handle, run.handle);
  // Published as running: a start that looks before the run's first step is refused.
  EXPECT_EQ(start(), std::unexpected(BulkSyncError(Kind::already_running)));
  EXPECT_EQ(launched.size(), 1u);
  EXPECT_EQ(slot().handle, run.handle);
  // The second start was turned away at the slot and took no run id, unlike a start refused by a
  // later check.
  EXPECT_EQ(sync->run_counter.load(), 1u);
}

// Only a store that answers "no code kept" leads to the fall-back code. One that cannot be read
// (a locked keyring, no Secret Service) may hold the recorder's code: the start is refused with
// what to do, and a warning names the store's error (never a code).
TEST_F(BulkStartTest, OnlyAStoreWithoutACodeFallsBack) {
  start_engine("user-1");
  struct Case {
    std::expected<std::optional<std::string>, CredentialErrorKind> read;
    std::optional<std::string> refusal;  // none: started on the fall-back code
    std::optional<std::string> warned_kind;
  };
  const std::string failed = "Failed to resolve encryption key: ";
  // An empty optional and no_entry both say that no code is kept and lead to the fall-back. The
  // other errors leave open whether there is one, so each refuses with its own advice.
  const std::vector<Case> cases = {
      {std::optional<std::string>(), std::nullopt, std::nullopt},
      {std::unexpected(CredentialErrorKind::no_entry), std::nullopt, std::nullopt},
      {std::unexpected(CredentialErrorKind::access_denied),
       failed + "the credential store is locked: unlock the keyring, then retry", "access_denied"},
      {std::unexpected(CredentialErrorKind::unavailable),
       failed + "the credential store cannot be reached: start the keyring, then retry",
       "unavailable"},
      {std::unexpected(CredentialErrorKind::platform),
       failed + "the credential store cannot be read: unlock or start the keyring, then retry",
       "platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warned_kind.value_or("no code"));
    // Made anew for each row, so the count of lines below covers this row's start alone.
    tavio::testing::LogCapture logs;
    stored_code = c.read;
    launched.clear();
    const auto started = start();
    if (c.refusal) {
      EXPECT_EQ(started, std::unexpected(BulkSyncError(Kind::transfer, *c.refusal)));
      EXPECT_TRUE(launched.empty());
      EXPECT_EQ(slot().state, RunSlot::State::idle);
    } else {
      ASSERT_TRUE(started.has_value());
      ASSERT_EQ(launched.size(), 1u);
      EXPECT_EQ(launched[0].recording_key, key_of(kFallbackCode));
      // Let the next row start: the recorded run never ran, so mark it finished.
      app.runtime->block_on(set_running(*launched[0].handle, false));
    }
    const auto lines = logs.messages_for("app::quorvelle::commands");
    if (c.warned_kind) {
      // Exactly one warning per refusal, with the error's kind in brackets; a start on the
      // fall-back code logs nothing under this name.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("(" + *c.warned_kind + ")"), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
    // Checked for each row, also for those that really start on the fall-back code.
    EXPECT_FALSE(logs.first_mention(kFallbackCode).has_value());
  }
}

// A run can have ended while the slot still points at it. Such a slot must count as free, or no
// start would pass until it was cleared.
TEST_F(BulkStartTest, AFinishedRunLeftInTheSlotIsReplaced) {
  start_engine("user-1");
  ASSERT_TRUE(start().has_value());
  auto first = launched.at(0).handle;
  app.runtime->block_on(set_running(*first, false));  // ended; its guard has not cleared yet
  ASSERT_TRUE(start().has_value());
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_NE(slot().handle, first);
  // The first run had id 0, so its replacement has 1.
  EXPECT_EQ(slot().run_id, 1u);
  // A stale run and a refused start: Idle, not the stale handle.
  app.runtime->block_on(set_running(*launched[1].handle, false));
  // The refusal comes after the stale slot was claimed, so giving the claim back must leave it
  // empty and not restore the old handle.
  data_dir_error = "gone";
  EXPECT_FALSE(start().has_value());
  EXPECT_EQ(slot().state, RunSlot::State::idle);
  EXPECT_EQ(slot().handle, nullptr);
}

// Both starts are spawned before either is joined, so they compete for the slot. The test counts
// outcomes and does not say which start wins.
TEST_F(BulkStartTest, OfTwoStartsAtOnceOneReachesTheRun) {
  start_engine("user-1");
  // The lambda is a named local that outlives block_on, so its captured this stays valid while the
  // coroutine runs.
  auto both = [this]() -> boost::asio::awaitable<std::vector<std::expected<void, BulkSyncError>>> {
    auto& rt = *app.runtime;
    auto a =
        rt.spawn(start_bulk_download(app.handle(), "user-1", "QV-1", sync, *engine_state, seams()));
    auto b =
        rt.spawn(start_bulk_download(app.handle(), "user-1", "QV-1", sync, *engine_state, seams()));
    auto first = co_await a.join();
    auto second = co_await b.join();
    co_return std::vector{*first, *second};
  };
  const auto outcomes = app.runtime->block_on(both());
  int started = 0;
  for (const auto& outcome : outcomes) {
    if (outcome) {
      ++started;
    } else {
      EXPECT_EQ(outcome.error(), BulkSyncError(Kind::already_running));
    }
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(launched.size(), 1u);
  // The loser is refused at the claim and so takes no run id.
  EXPECT_EQ(sync->run_counter.load(), 1u);
}

// Takes the slot through Idle, Starting and running, with a stop in each state. The commands get
// the fixture's seams, so the run started by command is recorded just as with start().
TEST_F(BulkStartTest, StopAnswersNotRunningUnlessARunHoldsTheSlot) {
  BulkDownloadCommands commands([this](shell::AppHandle) { return seams(); });
  auto stop = [&] { return app.runtime->block_on(commands.bulk_download_stop(context())); };
  EXPECT_EQ(stop(), std::unexpected(json("NotRunning")));  // never started

  // Starting: a start is in its checks.
  ASSERT_TRUE(app.runtime->block_on(claim_run_slot(*sync)).has_value());
  EXPECT_EQ(stop(), std::unexpected(json("NotRunning")));
  // Back to Idle, or the start below would be refused as already_running.
  app.runtime->block_on(release_run_claim(*sync));

  start_engine("user-1");
  EXPECT_EQ(app.runtime->block_on(commands.bulk_download_start("user-1", "QV-1", context())),
            (std::expected<void, json>{}));
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_FALSE(launched[0].handle->cancel_token.is_cancelled());
  EXPECT_TRUE(stop().has_value());
  EXPECT_TRUE(launched[0].handle->cancel_token.is_cancelled());
  EXPECT_TRUE(stop().has_value());  // again: no further effect, the slot is untouched
  // A stop cancels the token but leaves the slot as it is; clearing it is not the command's work.
  EXPECT_EQ(slot().state, RunSlot::State::running);
  EXPECT_EQ(current_cancel_reason(*launched[0].handle), "manual_stop");

  // The start command rejects with the serialised error.
  EXPECT_EQ(app.runtime->block_on(commands.bulk_download_start("user-1", "QV-1", context())),
            std::unexpected(json("AlreadyRunning")));
  // With the old run marked as ended the slot can be claimed again, so the next refusal comes from
  // the check of the engine's user.
  app.runtime->block_on(set_running(*launched[0].handle, false));
  EXPECT_EQ(app.runtime->block_on(commands.bulk_download_start("other", "QV-1", context())),
            std::unexpected(json{{"Transfer", "Session engine runs for another user"}}));
}

TEST_F(BulkStartTest, InterruptedSessionsAreListedOncePerSession) {
  // The default seams will do, as listing reads the store alone and does not call the factory.
  BulkDownloadCommands commands;
  auto list = [&](std::string user) {
    return app.runtime->block_on(commands.list_interrupted_sessions(std::move(user), context()));
  };
  EXPECT_EQ(list("user-1"), json::array());
  app.runtime->block_on([](QuorvelleSyncState& state) -> boost::asio::awaitable<void> {
    auto storage = co_await state.storage.lock();
    // Two files of one session, so an answer built per row would name sess-9 twice. The row of
    // user-2 shows that the list keeps to the user asked for.
    for (const char* file : {"a.mp3", "b.mp3"}) {
      auto key = storage::SyncTrackingKey::for_device_file("user-1", "QV-1", "", file);
      EXPECT_TRUE(storage->insert_live_recording(key, "sess-9").has_value());
    }
    auto other = storage::SyncTrackingKey::for_device_file("user-2", "QV-1", "", "c.mp3");
    EXPECT_TRUE(storage->insert_live_recording(other, "sess-7").has_value());
  }(*sync));
  EXPECT_EQ(list("user-1"), json::array({"sess-9"}));
  EXPECT_EQ(list("user-2"), json::array({"sess-7"}));
}

// What one bulk run of the program found when it compared a file, every later run finds, also
// one set up after it, until the recorder disconnects or its volume goes away.
TEST(BulkStartSeamsTest, RunsFindWhatEarlierRunsComparedUntilTheRecorderGoesAway) {
  ::tavio::app::test::HeadlessApp app;
  // Uses the application's real seams and not the fixture's, because what the runs share is set up
  // there.
  auto seams = app_bulk_start_seams(app.handle());
  storage::SyncTrackingRecord row;
  row.user_id = "user-1";
  row.device_serial = "QV-1";
  row.device_filename = "RECORD/a.mp3";
  row.file_sha256 = std::string(64, 'a');
  const ListedFile listed{"RECORD", "a.mp3", 100};
  // Gives a context as a new run would get it, so calling it again stands for a later run.
  auto run = [&] {
    BulkRunContext context;
    seams.fill_run_seams(context);
    return context;
  };
  struct Gone {
    const char* what;
    const char* event;
    const char* payload;
  };
  // Each event must empty the shared findings by itself. A reconnect counts too, not just a final
  // disconnect.
  const Gone gone[] = {
      {"the recorder disconnects", "quorvelle:state_changed", R"({"type":"disconnected"})"},
      {"the link is lost and sought again", "quorvelle:state_changed",
       R"({"type":"reconnecting","deviceId":"D1","attempt":2})"},
      {"the recorder's volume is unmounted", "quorvelle:usb_volume_unmounted", "{}"},
  };
  for (const auto& g : gone) {
    SCOPED_TRACE(g.what);
    BulkRunContext first = run();
    // Set up before anything is remembered, to show that two runs side by side look at the same
    // findings and not at copies made when each began.
    BulkRunContext beside = run();
    ASSERT_TRUE(first.compared);
    ASSERT_TRUE(beside.compared);
    // Done again in each round, since the event of the round before has emptied the findings.
    first.compared->remember(row, listed, RecorderCopy::same);
    EXPECT_EQ(beside.compared->find(row, listed), RecorderCopy::same);
    EXPECT_EQ(run().compared->find(row, listed), RecorderCopy::same);
    ASSERT_TRUE(app.handle().emit(g.event, nlohmann::json::parse(g.payload)));
    // Lets the event's listeners finish; without it the lookups below could run before the
    // findings are dropped.
    app.settle();
    // The run that already holds the findings must lose them too, not just runs set up after the
    // event.
    EXPECT_EQ(beside.compared->find(row, listed), std::nullopt);
    EXPECT_EQ(run().compared->find(row, listed), std::nullopt);
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle
