// The device manager following the recorder's reports and the end of its link: the published
// state, the app-managed stream's requests, the monitor's battery signal, the actor's handling
// of a lost link, and forgetting the recorder.
#include <gtest/gtest.h>

#include <functional>

#include "plugins/quorvelle/actor/actor_link_fixture_for_test.h"
#include "plugins/quorvelle/actor/device_manager.h"
#include "plugins/quorvelle/actor/status_waits.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "testing/log_capture.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// One letter stands for one request, so a test can compare a whole sequence with a short string:
// "pr" is a pause followed by a resume. Start is 'a' because 's' already means stop. The enum is
// unscoped over char, which lets push_back take a value without a cast.
enum McuRequest : char { kStart = 'a', kStop = 's', kPause = 'p', kResume = 'r' };

// A stream processor that notes each request ("s" stop, "p" pause, "r" resume) and says yes.
struct RecordingProcessor {
  StreamProcessorHandle handle;
  // Shared with the task below, which holds its own copy of the pointer. Tests read and clear the
  // same string the task appends to, so clear it in place; a new string put here would not be seen
  // by the task.
  std::shared_ptr<std::string> requests = std::make_shared<std::string>();
  runtime::JoinHandle<void> task;

  // Two steps are needed because one channel call yields both ends: the public constructor makes
  // the pair, and the private one keeps the handle as a member and moves the queue into the task.
  explicit RecordingProcessor(runtime::Runtime& rt)
      : RecordingProcessor(rt, StreamProcessorHandle::channel(8)) {}

 private:
  RecordingProcessor(runtime::Runtime& rt,
                     std::pair<StreamProcessorHandle, StreamProcessorHandle::Queue> channel)
      : handle(std::move(channel.first)) {
    // The captures are the moved queue and a copy of the shared pointer, not "this", so the task
    // does not depend on the address of this object.
    task = rt.spawn([queue = std::move(channel.second),
                     requests = requests]() mutable -> awaitable<void> {
      // The loop ends when recv yields nothing. Until then the commands are taken one at a time,
      // so the letters stand in the order in which the requests were queued.
      while (auto command = co_await queue.recv()) {
        std::visit(
            [&](auto& request) {
              using R = std::decay_t<decltype(request)>;
              if constexpr (std::is_same_v<R, StreamProcessorCommand::Start>) {
                requests->push_back(kStart);
                // A start has to be answered with a sender, so a small channel is made just for
                // the reply. Its receiving end goes out of scope with this branch, and no audio is
                // collected here; a test that wants to read audio sets a sink of its own.
                auto [tx, rx] = runtime::mpsc::channel<AudioBytes>(4);
                (void)request.reply.send(std::move(tx));
              } else {
                // Whatever is neither start, stop nor pause is noted as resume. A new command kind
                // that fits this reply would therefore show up as 'r' until it gets a letter of
                // its own. The letter is written before the reply goes out, so a caller that has
                // its answer can already find it in the string.
                requests->push_back(std::is_same_v<R, StreamProcessorCommand::Stop>    ? kStop
                                    : std::is_same_v<R, StreamProcessorCommand::Pause> ? kPause
                                                                                       : kResume);
                (void)request.reply.send(std::expected<void, QuorvelleError>{});
              }
            },
            command->value);
      }
    });
  }
};

// No link is made in this fixture, so streaming() is false and a stop report is handled without
// the grace period. The member order matters: the runtime is built before the processor that
// spawns on it, and the manager, declared last, is destroyed first.
struct NotificationTest : ::testing::Test {
  testing::LogCapture logs{"trace"};
  runtime::Runtime rt{runtime::Runtime::Options{.virtual_time = true}};
  RecordingProcessor processor{rt};
  std::optional<DeviceStateWatcher> watcher;
  std::optional<runtime::mpsc::Receiver<DeviceMonitorCommand>> monitor_commands;
  std::unique_ptr<DeviceManager> manager;

  // The manager is built by hand, and its command queue's receiver is dropped when SetUp returns.
  // That is enough here, because these tests call the report handler directly and do not run the
  // actor loop.
  void SetUp() override {
    auto [state, watch] = SharedDeviceState::channel();
    auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(kActorQueueCapacity);
    ActorContext context{state,
                         processor.handle,
                         std::make_shared<std::atomic<bool>>(false),
                         std::make_shared<std::atomic<std::uint64_t>>(0),
                         {},
                         nullptr};
    manager = std::make_unique<DeviceManager>(std::move(context), queue_tx);
    auto [monitor_tx, monitor_rx] =
        runtime::mpsc::channel<DeviceMonitorCommand>(kMonitorChannelCapacity);
    // The manager gets the sending end and the fixture keeps the receiving end, so what the
    // manager tells the monitor can be read back with no monitor running.
    manager->set_monitor_commands_for_test(std::move(monitor_tx));
    monitor_commands.emplace(std::move(monitor_rx));
    watcher.emplace(std::move(watch));
  }

  void handle(std::string text) {
    // The text is moved into the closure because the handler takes a string_view, which must stay
    // valid across its suspensions. block_on returns when the handler has finished, so state,
    // requests and logs can be checked right after the call.
    rt.block_on([this, text = std::move(text)]() -> awaitable<void> {
      co_await manager->handle_transport_event(text);
    });
  }
  // Counting empties the queue, and other commands found there are discarded. A second call
  // therefore counts from zero, which the table test uses to drop leftovers before it handles a
  // report.
  std::size_t battery_signals() {
    std::size_t count = 0;
    while (auto command = monitor_commands->try_recv()) {
      if (*command == DeviceMonitorCommand::BatteryResponse) ++count;
    }
    return count;
  }
};

// A recording under way that the app started: its session and file are known.
DeviceState recording_state() {
  DeviceState state;
  state.connection_state = {ConnectionKind::Connected};
  state.recording_state = DeviceRecordingState::Recording;
  state.session_id = "11111111-2222-4333-8444-555555555555";
  state.recording_started_at = "2026-12-17T09:00:00Z";
  state.recording_file_name = "REC0001.WAV";
  state.recording_duration_secs = 12;
  return state;
}

// One manager serves the whole table. A case publishes its starting state, handles one text, and
// compares the complete resulting state, so a change to a field the case does not mention fails as
// well. The cases without a change pin down what is rejected: battery level 256 does not fit eight
// bits, while 101 does and is published as it stands.
TEST_F(NotificationTest, EachReportMovesTheStateAndTheStreamAsTheRecorderSays) {
  struct Case {
    const char* text;
    std::function<void(DeviceState&)> before;
    std::function<void(DeviceState&)> after;  // the expected change; none: nothing published
    std::string requests;                     // to the stream processor, in order
    const char* line = nullptr;               // a line that must be logged
    // The handler makes up a random session id and reads the clock, so these values cannot stand
    // in the table. With this set, the test checks that they were filled in and then takes them
    // over into the expected state.
    bool fills_session = false;
  };
  auto idle = [](DeviceState&) {};
  auto recording = [](DeviceState& s) { s = recording_state(); };
  // A recording the recorder began itself: it has no app session. A pause report on it must leave
  // the stream processor alone, yet still fill in the missing session id and start time.
  auto pre_existing = [](DeviceState& s) {
    s = recording_state();
    s.recording_pre_existing = true;
    s.session_id.reset();
    s.recording_started_at.reset();
  };
  // The recording state stays idle here while an old name and duration are present. This shows
  // which reports keep such leftovers: a start without a name leaves OLD.WAV in place, and a file
  // report without a readable duration leaves the 5.
  auto with_file = [](DeviceState& s) {
    s.recording_file_name = "OLD.WAV";
    s.recording_duration_secs = 5;
  };
  const std::vector<Case> cases = {
      {"MCU&STA&REC0002.WAV&extra", idle,
       [](DeviceState& s) {
         // The name ends at the next "&", so "extra" is not part of it. With no link there is no
         // account to consult, and the name is taken straight from the text.
         s.recording_state = DeviceRecordingState::Recording;
         s.recording_file_name = "REC0002.WAV";
       },
       "", "[Quorvelle] recording filename captured: <redacted>.WAV", true},
      {"MCU&STA", with_file,
       [](DeviceState& s) { s.recording_state = DeviceRecordingState::Recording; }, "", nullptr,
       true},
      {"MCU&STA&", with_file,
       [](DeviceState& s) { s.recording_state = DeviceRecordingState::Recording; }, "", nullptr,
       true},
      {"MCU&STO", recording,
       [](DeviceState& s) {
         // The handler notes whether a recording was active before it publishes the idle state.
         // That earlier note is what leads to the "s" below; asked afterwards, the state would
         // already be idle and the stream would not be stopped.
         s.recording_state = DeviceRecordingState::Idle;
         s.session_id.reset();
         s.recording_started_at.reset();
         s.recording_file_name.reset();
         s.recording_duration_secs.reset();
       },
       "s"},
      // Already idle: the fields are cleared, but there is no stream to stop.
      {"MCU&STO", with_file,
       [](DeviceState& s) {
         s.recording_file_name.reset();
         s.recording_duration_secs.reset();
       },
       ""},
      {"MCU&PAU", recording,
       [](DeviceState& s) { s.recording_state = DeviceRecordingState::Paused; }, "p",
       "[Quorvelle] MCU&PAU received: forcing stream_processor.pause() (prior_state=Recording -> "
       "Paused, pre_existing=false)"},
      {"MCU&PAU", pre_existing,
       [](DeviceState& s) { s.recording_state = DeviceRecordingState::Paused; }, "",
       "[Quorvelle] MCU&PAU received: skipping stream_processor.pause() (prior_state=Recording -> "
       "Paused, pre_existing=true; no app-managed stream)",
       true},
      {"MCU&RESU", idle,
       [](DeviceState& s) { s.recording_state = DeviceRecordingState::Recording; }, "r",
       "[Quorvelle] MCU&RESU received: forcing stream_processor.resume() (prior_state=Idle -> "
       "Recording, pre_existing=false)",
       true},
      {"MCU&BAT&101", idle, [](DeviceState& s) { s.battery_level = 101; }, ""},
      {"MCU&BAT&+7", idle, [](DeviceState& s) { s.battery_level = 7; }, ""},
      {"MCU&BAT&256", idle, nullptr, ""},
      {"MCU&BAT&-1", idle, nullptr, ""},
      {"MCU&BAT&", idle, nullptr, ""},
      {"MCU&SPA&100", idle, nullptr, ""},
      {"MCU&SPA&100&2000&7", idle,
       [](DeviceState& s) {
         // Fields after the second are ignored, so the 7 has no effect. Both numbers must parse
         // before anything is published: "100&x" in the next case does not store the 100 either.
         s.storage_free_mb = 100;
         s.storage_total_mb = 2000;
       },
       ""},
      {"MCU&SPA&100&x", idle, nullptr, ""},
      {"MCU&FNAME&REC0003.WAV", with_file,
       [](DeviceState& s) { s.recording_file_name = "REC0003.WAV"; }, "",
       "[Quorvelle] MCU&FNAME → file=<redacted>.WAV, duration=Some(5)s"},
      {"MCU&FNAME&REC0003.WAV&soon", idle,
       [](DeviceState& s) { s.recording_file_name = "REC0003.WAV"; }, "",
       "[Quorvelle] MCU&FNAME → file=<redacted>.WAV, duration=Nones"},
      {"MCU&FNAME&REC0003.WAV&42", with_file,
       [](DeviceState& s) {
         // The text after the name's "&" is parsed as one number. Here "42" replaces the old 5; in
         // the next case "42&9" is not a number as a whole, so the new name is published and the 5
         // stays.
         s.recording_file_name = "REC0003.WAV";
         s.recording_duration_secs = 42;
       },
       ""},
      // Only the first "&" separates the duration.
      {"MCU&FNAME&REC0003.WAV&42&9", with_file,
       [](DeviceState& s) { s.recording_file_name = "REC0003.WAV"; }, ""},
      {"MCU&FNAME&", with_file, nullptr, ""},
      {"MCU&FW&1.9.9", idle, [](DeviceState& s) { s.firmware_version = "1.9.9"; }, ""},
      {"MCU&FW&2.0.0", idle,
       [](DeviceState& s) {
         // The test is "not less than 2.0.0", so that version itself sets the flag, while 1.9.9 in
         // the case before leaves it false.
         s.firmware_version = "2.0.0";
         s.firmware_v2_or_later = true;
       },
       ""},
      {"MCU&FW&2.10.1", idle,
       [](DeviceState& s) {
         s.firmware_version = "2.10.1";
         s.firmware_v2_or_later = true;
       },
       ""},
      {"MCU&STE&0", recording,
       [](DeviceState& s) { s.recording_state = DeviceRecordingState::Idle; }, "s",
       "[Quorvelle] MCU&STE& → Idle (post-connect async, pre_existing=false)"},
      {"MCU&STE&3", idle, nullptr, ""},
      {"MCU&STE&1", idle,
       [](DeviceState& s) {
         // Without an app session, a reported recording counts as begun by the recorder, hence
         // pre-existing. The follow-up question for its name needs a link and is covered by the
         // live-link tests.
         s.recording_state = DeviceRecordingState::Recording;
         s.recording_pre_existing = true;
       },
       "", "[Quorvelle] MCU&STE& → Recording (post-connect async, pre_existing=true)"},
      {"MCU&STE&2", idle,
       [](DeviceState& s) {
         s.recording_state = DeviceRecordingState::Paused;
         s.recording_pre_existing = true;
       },
       ""},
      {"MCU&STE&x", recording, nullptr, ""},
      {"MCU&USB&1", idle, [](DeviceState& s) { s.usb_mode_enabled = true; }, "",
       "[Quorvelle] MCU&USB → usb_mode_enabled=true"},
      {"MCU&USB&0", idle, [](DeviceState& s) { s.usb_mode_enabled = false; }, ""},
      {"MCU&OTA&OK", recording, nullptr, "", "[Quorvelle] OTA response: MCU&OTA&OK"},
      {"MCU&WIFI&ClinicNet&pass-phrase-9", idle, nullptr, "",
       "[Quorvelle] WiFi response: MCU&WIFI&ClinicNet"},
      {"MCU&NOPE", recording, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DeviceState before;
    c.before(before);
    // The order of this preparation matters. Publishing the starting state marks the watcher as
    // changed, so it is read once before the report; otherwise the check for "nothing published"
    // would see the setup. Requests, signals and logs are emptied so that a case is not judged by
    // what an earlier one left.
    manager->publish(before);
    (void)watcher->take_latest();
    processor.requests->clear();
    (void)battery_signals();
    logs.clear();

    handle(c.text);

    EXPECT_EQ(*processor.requests, c.requests);
    // The signal is sent before the level is parsed, so "MCU&BAT&" and "MCU&BAT&256" count as
    // signs of life although they publish nothing. Reports of other kinds must not send one.
    EXPECT_EQ(battery_signals(), std::string_view(c.text).starts_with("MCU&BAT&") ? 1u : 0u);
    if (c.line) {
      EXPECT_TRUE(logs.contains(c.line));
    }
    if (!c.after) {
      // Both checks are needed: an equal state alone would not tell a report that published
      // nothing from one that published the same values again.
      EXPECT_FALSE(watcher->changed_now());
      EXPECT_EQ(manager->state(), before);
      continue;
    }
    auto expected = before;
    c.after(expected);
    const auto published = watcher->take_latest();
    if (c.fills_session) {
      // 36 is the length of a UUID in text form: 32 hex digits and four hyphens. The values are
      // copied into the expected state only after these checks, so that the full comparison below
      // can still be exact.
      ASSERT_TRUE(published.session_id.has_value());
      EXPECT_EQ(published.session_id->size(), 36u);
      EXPECT_NE(published.session_id, before.session_id);
      ASSERT_TRUE(published.recording_started_at.has_value());
      expected.session_id = published.session_id;
      expected.recording_started_at = published.recording_started_at;
    }
    EXPECT_EQ(published, expected);
  }
  EXPECT_EQ(logs.first_mention("pass-phrase-9"), std::nullopt);
}

// Session fields are filled only where they are empty. A pause and a resume of the app's own
// recording must keep the id and start time, since a new id would split one recording into two
// sessions for whoever follows the state.
TEST_F(NotificationTest, SessionFieldsAlreadyKnownAreKept) {
  manager->publish(recording_state());
  handle("MCU&PAU");
  handle("MCU&RESU");
  const auto state = watcher->take_latest();
  EXPECT_EQ(state.session_id, recording_state().session_id);
  EXPECT_EQ(state.recording_started_at, recording_state().recording_started_at);
  EXPECT_EQ(*processor.requests, "pr");
}

// The version is compared with the one saved before the update, not with the published one. The
// same 1.9.0 keeps the check pending, and 2.0.1 clears it.
TEST_F(NotificationTest, TheFirmwareAfterAnUpdateClearsThePendingCheckOnlyWhenItChanged) {
  manager->set_post_ota_pending_for_test("1.9.0");
  handle("MCU&FW&1.9.0");
  EXPECT_TRUE(manager->post_ota_pending());
  handle("MCU&FW&2.0.1");
  EXPECT_FALSE(manager->post_ota_pending());
  EXPECT_TRUE(logs.contains(
      "[Quorvelle] Post-OTA: firmware version changed (Some(\"1.9.0\") → 2.0.1) — clearing "
      "post_ota_pending"));
  // Nothing saved before the update: any version counts as new.
  manager->set_post_ota_pending_for_test(std::nullopt);
  // The published state already holds 2.0.1 from the report above, yet the check is cleared: an
  // empty optional differs from every string, so with nothing saved the first version reported is
  // enough.
  handle("MCU&FW&2.0.1");
  EXPECT_FALSE(manager->post_ota_pending());
  EXPECT_TRUE(logs.contains("(None → 2.0.1)"));
}

// A recording's name may be a patient's: it reaches the published state, and no log line at
// info or above (those reach the crash service).
TEST_F(NotificationTest, ARecordingsNameIsPublishedButNeverLoggedAtInfoOrAbove) {
  const std::string name = "Jane_Doe_1961-04-02.wav";
  for (const std::string& text : {"MCU&STA&" + name, "MCU&FNAME&" + name + "&12"}) {
    SCOPED_TRACE(text);
    logs.clear();
    // Starting from an empty state makes sure that the name found afterwards came from this text
    // and not from the round before.
    manager->publish(DeviceState{});
    handle(text);
    EXPECT_EQ(watcher->take_latest().recording_file_name, name);
    // Only the front part of the name is searched for, so a line that cut the name short or
    // changed its ending would be caught too.
    EXPECT_EQ(logs.first_mention("Jane_Doe", log::Level::info), std::nullopt);
  }
}

// On a live link: the fallback file-name question, the audio path, the link's end and forget.
struct LiveLinkTest : ActorLinkFixture {
  RecordingProcessor processor{rt_};

  // The requests are cleared after the connect, so the tests count only what their own reports
  // cause. The processor's handle must be given at start, because the manager reaches the stream
  // through it.
  void connect_live() {
    start({}, nullptr, processor.handle);
    ASSERT_TRUE(connect(fallback_code()).has_value());
    processor.requests->clear();
  }
  // As the notify task does: the link's account reads the text, then the actor handles it.
  void handle(std::string text) {
    (void)manager_->connection()->audio->account()->read(text);
    // The account has to read the text first, because the handler goes by the account's view. A
    // start report whose account does not yet say Recording is taken as overtaken, and the handler
    // returns without publishing.
    rt_.block_on([this, text = std::move(text)]() -> awaitable<void> {
      co_await manager_->handle_transport_event(text);
    });
  }
};

TEST_F(LiveLinkTest, ARecordingFoundWithoutItsNameAsksForItOnce) {
  connect_live();
  // Connecting may already have asked for the name, so the test compares with this count and not
  // with zero.
  const auto asked = count_of("APP&FNAME");
  handle("MCU&STE&1");
  rt_.block_on(runtime::sleep(50ms));
  EXPECT_EQ(count_of("APP&FNAME"), asked + 1);
  EXPECT_TRUE(manager_->state().recording_pre_existing);

  // With the name known there is nothing to ask.
  handle("MCU&FNAME&REC0009.WAV&3");
  // State 2 is again a recording under way that the app did not start. The conditions of the first
  // question hold once more except for the missing name, so the unchanged count is due to the name
  // alone.
  handle("MCU&STE&2");
  rt_.block_on(runtime::sleep(50ms));
  EXPECT_EQ(count_of("APP&FNAME"), asked + 1);
  EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Paused);

  // A failed question is only logged.
  emulator_->on_command(testing::recorder::CommandRule::when("APP&FNAME")
                            .failing(platform::ble::PlatformError{0x80070005, "write refused"}));
  // The stop clears the known name, so the following state report has a reason to ask again, this
  // time into the refused write. The state is published before the question is sent, which is why
  // it says Recording in spite of the failure.
  handle("MCU&STO");
  handle("MCU&STE&1");
  EXPECT_TRUE(logged("[Quorvelle] fallback APP&FNAME failed: "));
  EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Recording);
}

TEST_F(LiveLinkTest, AudioReachesTheStreamUntilTheRecordingStops) {
  connect_live();
  // The test's own channel takes the place of the stream's input, so both the audio that arrives
  // and the closing of the sender can be seen at the receiving end.
  auto [sink, audio] = runtime::mpsc::channel<AudioBytes>(8);
  manager_->set_audio_sink_for_test(std::move(sink));
  auto [queue_tx, queue_rx] = runtime::mpsc::channel<DeviceManagerCommand>(kActorQueueCapacity);
  auto task = rt_.spawn([this, queue = std::move(queue_rx)]() mutable -> awaitable<void> {
    co_await manager_->run(std::move(queue));
  });
  auto send = [&](std::string text) {
    (void)manager_->connection()->audio->account()->read(text);
    DeviceManagerCommand message = command::TransportNotification{std::move(text)};
    ASSERT_TRUE(queue_tx.try_send(std::move(message)).has_value());
    rt_.block_on(runtime::sleep(10ms));
  };
  send("MCU&STA&REC0010.WAV");
  // As the notify task hands it on, past the actor.
  manager_->connection()->audio->push({1, 2, 3});
  EXPECT_EQ(audio.try_recv(), (AudioBytes{1, 2, 3}));
  // The stop ends the app's stream: the processor is told, and the sink goes.
  send("MCU&STO");
  // After the moment in which live audio could still take the report back.
  rt_.block_on(runtime::sleep(kStopReportGrace));
  // The handler waits out the grace period before it ends the stream. Its wait began during the 10
  // ms inside send, so a full grace period after that is long enough. The exact "s" also shows
  // that the start report sent no request to the processor.
  EXPECT_EQ(*processor.requests, "s");
  // Ending the stream detaches the sender and drops it once the stop is answered. A later push has
  // nowhere to go, and the receiver reports a closed channel, not merely an empty one.
  manager_->connection()->audio->push({4});
  EXPECT_TRUE(audio.try_recv().error().is(runtime::ChannelError::Kind::closed));
  task.abort();
}

TEST_F(LiveLinkTest, ALostLinkIsTornDownWithoutClosingItAndTheNextConnectWaitsItOut) {
  connect_live();
  rt_.block_on([this]() -> awaitable<void> { co_await manager_->on_transport_ended(); });
  EXPECT_FALSE(manager_->connected());
  // The stop is sent although nothing was being recorded, as the log line below confirms with
  // was_recording=false: tearing down the link stops the stream whatever the recording state was.
  EXPECT_EQ(*processor.requests, "s");
  // The actor did not close the link: the recorder still holds it until it notices (a close
  // would have finished within these seconds).
  rt_.block_on(runtime::sleep(6s));
  EXPECT_TRUE(emulator_->link_open());
  EXPECT_TRUE(
      logged("[Quorvelle] transport ended: device_id=C0:FF:EE:00:00:01, was_recording="
             "false"));
  EXPECT_TRUE(logged("[Quorvelle] BLE adapter reset (stale WinRT state cleared)"));
}

TEST_F(LiveLinkTest, ForgettingResetsTheRecorderAndDeletesBothEntries) {
  connect_live();
  // Checked before forgetting, since finding no binding code afterwards would prove nothing if the
  // connect had not stored one.
  ASSERT_TRUE(stored(kBindingCodeAccount).has_value());
  auto forgotten = rt_.block_on(manager_->forget_device());
  ASSERT_TRUE(forgotten.has_value());
  EXPECT_EQ(count_of("APP&BLE&RESET"), 1u);
  EXPECT_FALSE(manager_->connected());
  EXPECT_FALSE(manager_->device_monitor().running());
  EXPECT_EQ(stored(kBindingCodeAccount), std::nullopt);
  EXPECT_EQ(stored(kLastPeripheralUuidAccount), std::nullopt);
  EXPECT_EQ(stored(kLastDeviceNameAccount), std::nullopt);
  EXPECT_EQ(manager_->state().connection_state, ConnectionState{ConnectionKind::Disconnected});
  EXPECT_EQ(manager_->state().device_id, std::nullopt);
  EXPECT_TRUE(logged("[DeviceManager] Device forgotten — Keychain entries deleted"));
}

TEST_F(LiveLinkTest, ForgettingGoesOnPastAnUnansweredResetAndFailedDeletions) {
  connect_live();
  // The reset stays unanswered and two of the deletions are refused. Forgetting must still report
  // success and drop the link, since the user could not otherwise get rid of a recorder that no
  // longer answers.
  emulator_->on_command(testing::recorder::CommandRule::when("APP&BLE&RESET").hanging());
  using Op = platform::credentials::sim::MemoryCredentialStore::Operation;
  store_->fail_for_test(Op::remove, std::string(kBindingCodeAccount),
                        {platform::credentials::CredentialErrorKind::access_denied, "locked"});
  store_->fail_for_test(Op::remove, std::string(kLastDeviceNameAccount),
                        {platform::credentials::CredentialErrorKind::access_denied, "locked"});
  auto [forgotten, took] = rt_.block_on(
      [this]() -> awaitable<std::pair<std::expected<void, QuorvelleError>, runtime::Duration>> {
        // The times are taken inside the coroutine on the runtime's own clock, so they cover just
        // the call between them.
        const auto began = runtime::now();
        auto result = co_await manager_->forget_device();
        co_return std::pair{std::move(result), runtime::now() - began};
      });
  EXPECT_TRUE(forgotten.has_value());
  EXPECT_GE(took, 2s);
  EXPECT_TRUE(
      logged("[DeviceManager] BLE_RESET timed out after 2s waiting for ACK (expected on "
             "Windows)"));
  EXPECT_TRUE(logged("[DeviceManager] Failed to delete binding code from Keychain: "));
  EXPECT_TRUE(logged("[DeviceManager] Failed to delete last connected device from Keychain: "));
  EXPECT_TRUE(logged("[DeviceManager] Device forgotten — Keychain entries deleted"));
  EXPECT_FALSE(manager_->connected());

  // Without a link nothing is sent, and the entries are still deleted.
  store_->clear_failures_for_test();
  // The refusals are lifted and the link is already gone. The second call must leave the reset
  // count as it was and delete the binding code that the first call could not remove.
  const auto resets = count_of("APP&BLE&RESET");
  EXPECT_TRUE(rt_.block_on(manager_->forget_device()).has_value());
  EXPECT_EQ(count_of("APP&BLE&RESET"), resets);
  EXPECT_EQ(stored(kBindingCodeAccount), std::nullopt);
}

}  // namespace
}  // namespace tavio::quorvelle

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// One automatic reconnect attempt after the link was lost, with the monitor's queue held here.
struct ReconnectTest : ActorLinkFixture {
  std::optional<runtime::mpsc::Receiver<DeviceMonitorCommand>> monitor_;

  // No actor loop runs here, so the end of the link is reported to the manager by hand. The
  // monitor's queue is replaced last, so it holds nothing from the connect or the loss when the
  // attempt starts.
  void lose_link() {
    start();
    ASSERT_TRUE(connect(fallback_code()).has_value());
    emulator_->end_link(platform::ble::sim::LinkEnd::disconnected);
    rt_.block_on([this]() -> awaitable<void> { co_await manager_->on_transport_ended(); });
    watch_monitor();
  }
  void watch_monitor() {
    auto [tx, rx] = runtime::mpsc::channel<DeviceMonitorCommand>(kMonitorChannelCapacity);
    manager_->set_monitor_commands_for_test(std::move(tx));
    monitor_.emplace(std::move(rx));
  }
  // The attempt's outcome as the monitor receives it, and how long the attempt took.
  std::pair<std::optional<DeviceMonitorCommand>, runtime::Duration> attempt_once() {
    const auto took = rt_.block_on([this]() -> awaitable<runtime::Duration> {
      const auto began = runtime::now();
      co_await manager_->attempt_reconnect_for_test(1);
      co_return runtime::now() - began;
    });
    // The attempt has finished by now, so its outcome must already be queued and there is no need
    // to wait. An attempt that sent nothing gives an empty optional, which fails the comparison in
    // the tests.
    auto outcome = monitor_->try_recv();
    return {outcome ? std::optional(*outcome) : std::nullopt, took};
  }
  // The emulator's record also holds the first connect's binding. Callers therefore look at the
  // last entry or compare counts taken before and after the attempt.
  std::vector<std::string> binding_requests() const {
    std::vector<std::string> out;
    for (const auto& c : emulator_->commands()) {
      if (c.starts_with("APP&SK&")) out.push_back(c);
    }
    return out;
  }
};

TEST_F(ReconnectTest, ALostLinkComesBackWithTheStoredCodeAndIsInitialised) {
  lose_link();
  const auto before = emulator_->commands().size();
  const auto [outcome, took] = attempt_once();
  EXPECT_EQ(outcome, DeviceMonitorCommand::ReconnectSucceeded);
  EXPECT_GE(took, 1s);
  EXPECT_TRUE(manager_->connected());
  const auto state = manager_->state();
  EXPECT_EQ(state.connection_state, ConnectionState{ConnectionKind::Connected});
  EXPECT_EQ(state.error_message, std::nullopt);
  EXPECT_EQ(state.device_id, std::string(kRecorderId));
  // The binding first, then the six questions and the clock, all before success was reported.
  const auto all = emulator_->commands();
  // The commands of the first link are cut off by the count taken before the attempt, which leaves
  // those the reconnect sent: one binding, six questions and the clock, eight in total.
  const std::vector<std::string> after(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
  ASSERT_EQ(after.size(), 8u);
  EXPECT_EQ(after[0], "APP&SK&" + fallback_code());
  EXPECT_EQ(after[1], "APP&FW");
  EXPECT_TRUE(after[7].starts_with("APP&T"));
  EXPECT_TRUE(logged("[Quorvelle] reconnect succeeded"));
}

TEST_F(ReconnectTest, AnAttemptWithALinkOrWithoutADeviceEndsAtOnce) {
  start();
  watch_monitor();
  auto [without_device, quick] = attempt_once();
  EXPECT_EQ(without_device, DeviceMonitorCommand::ReconnectAttemptFailed);
  // Exactly zero on the virtual clock: the attempt must return before the settle delay that a real
  // one begins with.
  EXPECT_EQ(quick, runtime::Duration{});
  EXPECT_TRUE(logged("[Quorvelle] attempt_reconnect: no device_id"));

  ASSERT_TRUE(connect(fallback_code()).has_value());
  watch_monitor();
  const auto binds = binding_requests().size();
  auto [with_link, instant] = attempt_once();
  EXPECT_EQ(with_link, DeviceMonitorCommand::ReconnectSucceeded);
  EXPECT_EQ(instant, runtime::Duration{});
  EXPECT_EQ(binding_requests().size(), binds);
}

// Every step of the link's opening takes 14 s, inside its own 15 s limit: together they run
// past what the supervisor allows an actor that shows no life (three 20 s windows). The attempt
// shows life in every window and ends at the connect's own 60 s bound.
TEST_F(ReconnectTest, ASlowLinkShowsLifeInEveryWindowAndEndsAtTheConnectBound) {
  lose_link();
  for (const char* op : {"device_from_address", "open_session", "gatt_services(Cached)",
                         "characteristics_for_uuid(Cached)", "write_cccd"}) {
    // Five steps of 14 s add up to 70 s, more than the connect's 60 s, so the attempt cannot
    // finish by opening the link, although no single step reaches its own limit.
    sim_.faults().forever(op, platform::ble::sim::Fault::delayed(14s));
  }
  bool done = false;
  runtime::Duration took{};
  std::vector<runtime::Duration> lifeless_windows;
  // The closure is called on the spot and lives until the whole block_on statement ends, so the
  // references it captures stay valid while the coroutine runs.
  rt_.block_on([&]() -> awaitable<void> {
    const auto began = runtime::now();
    // Named: the coroutine reads its captures from the closure, which must outlive it.
    auto reconnect = [&]() -> awaitable<void> {
      co_await manager_->attempt_reconnect_for_test(1);
      took = runtime::now() - began;
      done = true;
    };
    auto attempt = runtime::Runtime::current()->spawn(reconnect());
    // The supervisor's judgement: a window it waited through without any sign of life.
    for (auto since = runtime::now(); !done && since - began < 300s; since = runtime::now()) {
      co_await runtime::sleep(20s);
      // An attempt that ended during the window is not judged. With an end at 61 s, the windows
      // from 0, 20 and 40 s are checked, and the one from 60 s is skipped.
      if (!done && !liveness_.alive_since(since)) lifeless_windows.push_back(since - began);
    }
    (void)co_await attempt.join();
  }());
  // The message calls front() on the list, which is valid because the streamed part is evaluated
  // only when the assertion fails, that is, when the list has an entry.
  EXPECT_TRUE(lifeless_windows.empty())
      << "first lifeless window began at " << lifeless_windows.front().count() << " ns";
  EXPECT_EQ(monitor_->try_recv(), DeviceMonitorCommand::ReconnectAttemptFailed);
  EXPECT_EQ(took, 61s);  // the settle delay, then the connect's bound
  EXPECT_TRUE(logged("[Quorvelle] connect timeout after 60s: device_id=C0:FF:EE:00:00:01"));
  EXPECT_FALSE(manager_->connected());
}

TEST_F(ReconnectTest, WithoutAReadableCodeTheFallbackIsSentAndARefusalFailsTheAttempt) {
  lose_link();
  ASSERT_TRUE(store_->remove(kKeychainService, kBindingCodeAccount).has_value());
  emulator_->refuse_binding(true);
  // The first round finds no stored code, the second gets an error from the store. Both must send
  // the fallback code; the refused binding then makes the attempt fail in the same way.
  for (const bool store_fails : {false, true}) {
    SCOPED_TRACE(store_fails ? "store error" : "empty store");
    if (store_fails) {
      store_->fail_for_test(platform::credentials::sim::MemoryCredentialStore::Operation::read,
                            std::string(kBindingCodeAccount),
                            {platform::credentials::CredentialErrorKind::access_denied, "locked"});
    }
    logs_.clear();
    const auto [outcome, took] = attempt_once();
    EXPECT_EQ(outcome, DeviceMonitorCommand::ReconnectAttemptFailed);
    EXPECT_EQ(binding_requests().back(), "APP&SK&" + fallback_code());
    EXPECT_TRUE(logged("[Quorvelle] reconnect attempt failed: BindingCodeMismatch"));
    EXPECT_TRUE(logged("[Quorvelle] BLE adapter reset (stale WinRT state cleared)"));
    // This line tells the two rounds apart: it is expected for the store error and must be absent
    // when the store is merely empty.
    EXPECT_EQ(logged("[Quorvelle] attempt_reconnect: binding code unreadable ("), store_fails);
    EXPECT_FALSE(manager_->connected());
    // A failed attempt publishes nothing: the monitor decides what the user sees.
    EXPECT_EQ(manager_->state().connection_state, ConnectionState{ConnectionKind::Connected});
  }
}

TEST_F(ReconnectTest, TheMonitorBringsADroppedLinkBackThroughTheActorLoop) {
  start();
  ASSERT_TRUE(connect(fallback_code()).has_value());
  // The fixture's queue is moved into the loop, so a test can start it only once. From here on the
  // loss of the link reaches the manager through the loop, not by a direct call.
  auto loop =
      rt_.spawn([this]() -> awaitable<void> { co_await manager_->run(std::move(*queue_)); });
  rt_.block_on(runtime::sleep(1s));
  emulator_->end_link(platform::ble::sim::LinkEnd::disconnected);
  rt_.block_on(runtime::sleep(200ms));
  EXPECT_EQ(manager_->state().connection_state, ConnectionState::reconnecting(0));
  EXPECT_FALSE(manager_->connected());
  // Long enough on the virtual clock for the monitor to start an attempt and for the attempt to
  // succeed.
  rt_.block_on(runtime::sleep(60s));
  EXPECT_TRUE(manager_->connected());
  EXPECT_EQ(manager_->state().connection_state, ConnectionState{ConnectionKind::Connected});
  EXPECT_TRUE(logged("[Quorvelle] reconnect succeeded"));
  EXPECT_TRUE(manager_->device_monitor().running());
  loop.abort();
}

}  // namespace
}  // namespace tavio::quorvelle
