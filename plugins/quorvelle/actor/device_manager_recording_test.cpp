// The recording controls on the recorder emulator with the real stream processor: what goes to
// the recorder, what the published state shows, and what the live stream does.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>

#include "base/rfc3339.h"
#include "plugins/quorvelle/actor/actor_link_fixture_for_test.h"
#include "plugins/quorvelle/actor/status_waits.h"
#include "plugins/quorvelle/actor/stream_processor.h"

namespace tavio::quorvelle {
namespace {

using namespace std::chrono_literals;
using testing::recorder::CommandRule;
using Outcome = std::expected<void, QuorvelleError>;

// 2026-12-17T09:00:00.250Z
const runtime::WallTimePoint kWallStart{std::chrono::milliseconds(1'797'498'000'250)};

class RecordingTest : public ActorLinkFixture {
 protected:
  RecordingTest()
      : ActorLinkFixture({.worker_threads = 1, .virtual_time = true, .wall_start = kWallStart}) {}

  // Connected to the emulator; the stream processor is the real one unless a test passes one.
  void connect_with(std::optional<StreamProcessorHandle> processor = std::nullopt) {
    if (!processor) {
      auto spawned = spawn_stream_processor(rt_);
      processor = spawned.handle;
      events_.emplace(spawned.feeds.subscribe_events());
      frames_.emplace(spawned.feeds.subscribe_frames());
    }
    start({}, nullptr, processor);
    ASSERT_TRUE(connect(fallback_code()).has_value());
    rt_.block_on(runtime::sleep(1s));  // the post-connect questions are answered
    emulator_->on_command(CommandRule::when("APP&").silent());
    commands_before_ = emulator_->commands().size();
  }
  // B records, its start answered (so a report that follows is of B's recording), with the
  // actor's loop running.
  runtime::JoinHandle<void> record_b_with_the_loop() {
    connect_with();
    while (queue_->try_recv()) {
    }
    EXPECT_TRUE(start_recording("B").has_value());
    auto loop = rt_.spawn(manager_->run(std::move(*queue_)));
    emulator_->send_text("MCU&STA&B.mp3");
    return loop;
  }
  Outcome start_recording(std::string session) {
    return rt_.block_on([this, session]() mutable -> boost::asio::awaitable<Outcome> {
      co_return co_await manager_->start_recording(std::move(session));
    });
  }
  void pause(bool pause) {
    rt_.block_on([this, pause]() -> boost::asio::awaitable<void> {
      co_await manager_->pause_or_resume_recording(pause);
    });
  }
  std::string stop() { return stop_with_name().session_id; }
  command::StoppedRecording stop_with_name() {
    return rt_.block_on([this]() -> boost::asio::awaitable<command::StoppedRecording> {
      co_return co_await manager_->stop_recording(kStopReportWait);
    });
  }
  // The recorder commands written since connect_with.
  std::vector<std::string> sent() {
    auto all = emulator_->commands();
    return {all.begin() + static_cast<std::ptrdiff_t>(commands_before_), all.end()};
  }
  std::vector<StreamStateDto::Kind> stream_states() {
    std::vector<StreamStateDto::Kind> kinds;
    while (auto event = events_->try_recv()) {
      if (auto* state = std::get_if<StreamStateDto>(&*event)) kinds.push_back(state->kind);
    }
    return kinds;
  }

  std::size_t commands_before_ = 0;
  std::optional<runtime::broadcast::Receiver<StreamEvent>> events_;
  std::optional<runtime::broadcast::Receiver<AudioFrame>> frames_;
};

TEST_F(RecordingTest, TheRecordingStateFollowsStartPauseResumeAndStop) {
  connect_with();
  const std::string started_at = time_text::rfc3339_utc(rt_.wall_clock().now());
  ASSERT_TRUE(started_at.ends_with("0+00:00")) << "milliseconds and a numeric offset";
  ASSERT_TRUE(start_recording("S1").has_value());
  EXPECT_EQ(manager_->state().recording_started_at, started_at);
  EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Recording);
  EXPECT_TRUE(manager_->connection()->streaming());

  rt_.block_on(runtime::sleep(2s));
  // A second start joins the running recording: new session id, first start time.
  ASSERT_TRUE(start_recording("S2").has_value());
  EXPECT_EQ(manager_->state().session_id, "S2");
  EXPECT_EQ(manager_->state().recording_started_at, started_at);

  pause(true);
  EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Paused);
  // Starting while paused sends nothing either and keeps the start time.
  ASSERT_TRUE(start_recording("S3").has_value());
  EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Recording);
  EXPECT_EQ(manager_->state().recording_started_at, started_at);
  pause(false);
  EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Recording);

  auto with_file = manager_->state();
  with_file.recording_file_name = "REC0001.mp3";
  with_file.recording_duration_secs = 3;
  with_file.recording_pre_existing = true;
  manager_->publish(with_file);
  emulator_->on_command(CommandRule::when("APP&STO").reply({"MCU&STO"}));
  EXPECT_EQ(stop(), "S3");
  const DeviceState after = manager_->state();
  EXPECT_EQ(after.recording_state, DeviceRecordingState::Idle);
  EXPECT_EQ(after.session_id, std::nullopt);
  EXPECT_EQ(after.recording_started_at, std::nullopt);
  EXPECT_EQ(after.recording_file_name, std::nullopt);
  EXPECT_EQ(after.recording_duration_secs, std::nullopt);
  EXPECT_FALSE(after.recording_pre_existing);
  EXPECT_FALSE(manager_->connection()->streaming());

  // The recorder confirmed the stop without ever naming the recording: its name is asked.
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"APP&STA", "APP&PAU", "APP&RESU", "APP&STO", "APP&FNAME"}));
  // The second and third start met a running stream: the processor refused them, so the
  // first stream went on; the pause and the stop reached it.
  EXPECT_EQ(stream_states(), (std::vector<StreamStateDto::Kind>{StreamStateDto::Kind::paused,
                                                                StreamStateDto::Kind::idle}));
}

// The recorder names its recording only after the stop went out, and the actor, inside its
// stop, has not handled that text yet: the stop still learns the name from the link's account.
// The actor then handles the late start report before the stop report behind it: it follows the
// account, which has read that stop report already, so the recorder never records again, not
// even between the two texts.
TEST_F(RecordingTest, AStopLearnsTheNameReportedBeforeItsStopReport) {
  connect_with();
  while (queue_->try_recv()) {
  }
  ASSERT_TRUE(start_recording("S1").has_value());
  emulator_->send_text("MCU&STA&20240105_093000.mp3");
  emulator_->on_command(CommandRule::when("APP&STO").reply({"MCU&STO"}));
  const auto stopped = stop_with_name();
  EXPECT_EQ(stopped.session_id, "S1");
  EXPECT_EQ(stopped.file_name, "20240105_093000.mp3");
  EXPECT_TRUE(stopped.confirmed);
  EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Idle);

  // The texts still waiting for the actor, in the link's order, handled one at a time.
  std::vector<std::string> texts;
  while (auto message = queue_->try_recv()) {
    if (auto* text = std::get_if<command::TransportNotification>(&message->value))
      texts.push_back(text->text);
  }
  ASSERT_EQ(texts, (std::vector<std::string>{"MCU&STA&20240105_093000.mp3", "MCU&STO"}));
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    rt_.block_on(manager_->handle_transport_event(text));
    EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Idle)
        << "the late start report does not make the recorder record again";
    EXPECT_EQ(manager_->state().recording_file_name, std::nullopt);
    EXPECT_EQ(manager_->state().session_id, std::nullopt);
  }
  auto loop = rt_.spawn(manager_->run(std::move(*queue_)));
  // The next recording's name is its own: nothing of the last one is reported for it.
  const auto started = rt_.block_on([this]() -> boost::asio::awaitable<Outcome> {
    auto [reply_tx, reply_rx] = runtime::oneshot::channel<Outcome>();
    DeviceManagerCommand start = command::StartRecording{"S2", std::move(reply_tx)};
    (void)co_await queue_tx_->send(std::move(start));
    auto reply = co_await reply_rx.recv();
    co_return reply ? *reply : Outcome{std::unexpect, QuorvelleError::internal("no reply")};
  }());
  ASSERT_TRUE(started.has_value());
  const auto second = rt_.block_on([this]() -> boost::asio::awaitable<command::StoppedRecording> {
    auto [reply_tx, reply_rx] =
        runtime::oneshot::channel<std::expected<command::StoppedRecording, QuorvelleError>>();
    DeviceManagerCommand stop = command::StopRecording{std::move(reply_tx)};
    (void)co_await queue_tx_->send(std::move(stop));
    auto reply = co_await reply_rx.recv();
    co_return reply&&* reply ? **reply : command::StoppedRecording{};
  }());
  EXPECT_EQ(second.session_id, "S2");
  EXPECT_EQ(second.file_name, std::nullopt);
  loop.abort();
}

// A stop the recorder never reports: the recorder is asked its state, and only an answer of
// idle lets the program take it for idle. A start on a recorder that may still record that
// recording stops it first; a recorder that does not confirm that stop either is refused.
struct UnconfirmedStopCase {
  const char* name;
  std::optional<std::string> state_answer;  // none: silence
  DeviceRecordingState after_stop;
  // The start's stop of the recording still running is confirmed.
  bool second_stop_confirmed;
  friend void PrintTo(const UnconfirmedStopCase& row, std::ostream* out) { *out << row.name; }
};

class UnconfirmedStopTest : public RecordingTest,
                            public ::testing::WithParamInterface<UnconfirmedStopCase> {};

TEST_P(UnconfirmedStopTest, TheRecorderIsAskedAndANewStartNeverJoinsTheStoppedRecording) {
  const auto& row = GetParam();
  connect_with();
  if (row.state_answer)
    emulator_->on_command(CommandRule::when("APP&STE").reply({*row.state_answer}));
  ASSERT_TRUE(start_recording("S1").has_value());
  const auto stopped = stop_with_name();
  // An idle answer to the stop's own state question confirms the recording's end.
  EXPECT_EQ(stopped.confirmed, row.after_stop == DeviceRecordingState::Idle);
  EXPECT_EQ(manager_->state().recording_state, row.after_stop);
  EXPECT_FALSE(manager_->connection()->streaming());
  const bool still = row.after_stop != DeviceRecordingState::Idle;
  // A confirmed end of a recording never named: its name is asked.
  std::vector<std::string> asked{"APP&STA", "APP&STO", "APP&STE"};
  if (!still) asked.push_back("APP&FNAME");
  EXPECT_EQ(sent(), asked);
  EXPECT_EQ(manager_->state().session_id, still ? std::optional<std::string>("S1") : std::nullopt);

  // Audio that comes now, with no stream open, is the stopped recording's and no session's.
  for (std::uint8_t i = 0; i < 3; ++i) manager_->connection()->audio->push({i});
  if (row.second_stop_confirmed) {
    emulator_->on_command(CommandRule::when("APP&STO").reply({"MCU&STO"}));
  }
  const auto before = sent().size();
  const auto started = start_recording("S2");
  const auto all = sent();
  const std::vector<std::string> by_start(all.begin() + static_cast<std::ptrdiff_t>(before),
                                          all.end());
  if (!still) {
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(by_start, std::vector<std::string>{"APP&STA"});
    EXPECT_EQ(mentions("came after the unconfirmed stop"), 0u);
    return;
  }
  if (row.second_stop_confirmed) {
    ASSERT_TRUE(started.has_value()) << started.error().display();
    EXPECT_EQ(by_start, (std::vector<std::string>{"APP&STO", "APP&FNAME", "APP&STA"}));
    EXPECT_EQ(manager_->state().session_id, "S2");
    EXPECT_TRUE(manager_->connection()->streaming());
    EXPECT_EQ(mentions("3 live audio packet(s) came after the unconfirmed stop with no stream "
                       "open: counted as lost"),
              1u);
  } else {
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), QuorvelleError::connection("RECORDER_STILL_RECORDING"));
    EXPECT_EQ(by_start, (std::vector<std::string>{"APP&STO", "APP&STE"}));
    EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Recording);
    EXPECT_FALSE(manager_->connection()->streaming());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UnconfirmedStopTest,
    ::testing::Values(
        UnconfirmedStopCase{"recording", "MCU&STE&1", DeviceRecordingState::Recording, true},
        UnconfirmedStopCase{"paused", "MCU&STE&2", DeviceRecordingState::Paused, true},
        UnconfirmedStopCase{"silent", std::nullopt, DeviceRecordingState::Recording, true},
        UnconfirmedStopCase{"stillSilent", std::nullopt, DeviceRecordingState::Recording, false},
        UnconfirmedStopCase{"idle", "MCU&STE&0", DeviceRecordingState::Idle, true}),
    [](const ::testing::TestParamInfo<UnconfirmedStopCase>& info) { return info.param.name; });

// A's stop is not confirmed; B's start stops A's recording first, and the recorder's answer
// to that start's state question reaches the actor only after B's start returned: it ends A's
// recording, never B's stream.
TEST_F(RecordingTest, AStateAnswerToAnEarlierQuestionNeverEndsTheNextRecording) {
  connect_with();
  while (queue_->try_recv()) {
  }
  emulator_->on_command(CommandRule::when("APP&STE").reply({"MCU&STE&1"}));
  ASSERT_TRUE(start_recording("A").has_value());
  EXPECT_FALSE(stop_with_name().confirmed);
  emulator_->on_command(CommandRule::when("APP&STE").reply({"MCU&STE&0"}));
  ASSERT_TRUE(start_recording("B").has_value());
  EXPECT_EQ(sent(), (std::vector<std::string>{"APP&STA", "APP&STO", "APP&STE", "APP&STO", "APP&STE",
                                              "APP&FNAME", "APP&STA"}));
  ASSERT_TRUE(manager_->connection()->streaming());

  auto loop = rt_.spawn(manager_->run(std::move(*queue_)));
  rt_.block_on(runtime::sleep(500ms));
  EXPECT_TRUE(manager_->connection()->streaming()) << "B's stream goes on";
  EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Recording);
  EXPECT_EQ(manager_->state().session_id, "B");
  loop.abort();
}

// A's stop is ignored and the recorder goes on recording A; the link drops and comes back. The
// recording the new link finds is still A's: B's start stops it first rather than joining it.
TEST_F(RecordingTest, AfterALostLinkTheRecordingOfAnUnconfirmedStopIsNotJoined) {
  testing::recorder::RecorderDescription description;
  description.live_audio = testing::recorder::Bytes(400, 0x80);
  start(std::move(description), nullptr, spawn_stream_processor(rt_).handle);
  ASSERT_TRUE(connect(fallback_code()).has_value());
  rt_.block_on(runtime::sleep(1s));
  ASSERT_TRUE(start_recording("A").has_value());
  emulator_->on_command(CommandRule::when("APP&STO").silent().only(1));
  EXPECT_FALSE(stop_with_name().confirmed);
  emulator_->end_link(platform::ble::sim::LinkEnd::disconnected);
  rt_.block_on(runtime::sleep(500ms));
  ASSERT_TRUE(connect(fallback_code()).has_value());
  rt_.block_on(runtime::sleep(1s));
  const auto before = emulator_->commands().size();
  ASSERT_TRUE(start_recording("B").has_value());
  const auto all = emulator_->commands();
  const std::vector<std::string> after(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
  const auto stop = std::find(after.begin(), after.end(), "APP&STO");
  EXPECT_NE(stop, after.end()) << "B's start stops A's recording first";
  EXPECT_NE(std::find(stop, after.end(), "APP&STA"), after.end());
  const auto log = emulator_->live_recordings();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].ended);
  EXPECT_EQ(manager_->state().session_id, "B");
}

// A stop report that answers no stop of this session ends the stream; the audio that still
// comes is the recording's, counted lost against it, and the recorder counts as recording.
TEST_F(RecordingTest, AudioAfterAStopReportNobodyAskedForIsCountedLost) {
  auto loop = record_b_with_the_loop();
  emulator_->send_text("MCU&STO");
  rt_.block_on(runtime::sleep(kStopReportGrace + 200ms));
  EXPECT_FALSE(manager_->connection()->streaming());
  for (std::uint8_t i = 0; i < 5; ++i) manager_->connection()->audio->push({i});
  const auto account = manager_->connection()->audio->account();
  EXPECT_TRUE(account->may_record());
  EXPECT_FALSE(account->end_confirmed("B"));
  loop.abort();
  // B's stop: the recorder confirms it, and the loss is B's.
  emulator_->on_command(CommandRule::when("APP&STO").reply({"MCU&STO"}));
  const auto stopped = stop_with_name();
  EXPECT_EQ(stopped.session_id, "B");
  EXPECT_EQ(stopped.lost_without_stream, 5u);
}

// Live audio every 20 ms into the relay until `feeding` turns false.
boost::asio::awaitable<void> feed_live_audio(std::shared_ptr<LiveAudioRelay> audio,
                                             std::shared_ptr<std::atomic<bool>> feeding) {
  for (std::uint8_t i = 0; feeding->load(); ++i) {
    co_await runtime::sleep(20ms);
    audio->push({i});
  }
}

// The stop report comes while live audio still comes into the open stream: the recorder goes on
// recording, so the report is no confirmed end and the copy stays (a report the audio does not
// contradict confirms the stop: TheRecordingStateFollowsStartPauseResumeAndStop).
TEST_F(RecordingTest, LiveAudioAfterTheStopReportLeavesTheStopUnconfirmed) {
  connect_with();
  ASSERT_TRUE(start_recording("B").has_value());
  emulator_->send_text("MCU&STA&B.mp3");
  rt_.block_on(runtime::sleep(200ms));
  const auto audio = manager_->connection()->audio;
  auto feeding = std::make_shared<std::atomic<bool>>(true);
  rt_.spawn_detached(feed_live_audio(audio, feeding), "live-audio-for-test");
  emulator_->on_command(CommandRule::when("APP&STO").reply({"MCU&STO"}));
  const auto stopped = stop_with_name();
  feeding->store(false);
  rt_.block_on(runtime::sleep(100ms));
  EXPECT_EQ(stopped.session_id, "B");
  EXPECT_FALSE(stopped.confirmed);
  EXPECT_FALSE(audio->account()->end_confirmed("B"));
  EXPECT_TRUE(audio->account()->may_record());
  EXPECT_NE(manager_->state().recording_state, DeviceRecordingState::Idle);
}

// A stop report nobody asked for while B's live audio goes on coming: the stream stays B's and
// the published state keeps saying B records.
TEST_F(RecordingTest, LiveAudioAfterAStrayStopReportKeepsTheStreamAndTheState) {
  auto loop = record_b_with_the_loop();
  rt_.block_on(runtime::sleep(200ms));
  const auto audio = manager_->connection()->audio;
  auto feeding = std::make_shared<std::atomic<bool>>(true);
  rt_.spawn_detached(feed_live_audio(audio, feeding), "live-audio-for-test");
  emulator_->send_text("MCU&STO");
  rt_.block_on(runtime::sleep(1s));
  EXPECT_TRUE(manager_->connection()->streaming());
  EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Recording);
  EXPECT_EQ(manager_->state().session_id, "B");
  EXPECT_EQ(audio->account()->lost_for("B"), 0u);
  EXPECT_TRUE(audio->account()->may_record());
  feeding->store(false);
  rt_.block_on(runtime::sleep(100ms));
  loop.abort();
}

TEST_F(RecordingTest, AStopWithoutARecordingAnswersAFreshSessionId) {
  connect_with();
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string first = stop();
  const std::string second = stop();
  EXPECT_TRUE(std::regex_match(first, uuid_v4)) << first;
  EXPECT_NE(first, second);
  EXPECT_EQ(sent(), (std::vector<std::string>{"APP&STO", "APP&STO"}));
  EXPECT_EQ(stream_states(), (std::vector<StreamStateDto::Kind>{StreamStateDto::Kind::idle,
                                                                StreamStateDto::Kind::idle}));
}

TEST_F(RecordingTest, WithoutALinkOnlyTheStartIsRefused) {
  auto spawned = spawn_stream_processor(rt_);
  events_.emplace(spawned.feeds.subscribe_events());
  start({}, nullptr, spawned.handle);
  EXPECT_EQ(start_recording("S1").error(), QuorvelleError::connection("NOT_CONNECTED"));
  EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Idle);
  pause(true);
  EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Paused);
  EXPECT_FALSE(stop().empty());
  EXPECT_EQ(manager_->state().recording_state, DeviceRecordingState::Idle);
  EXPECT_TRUE(emulator_->commands().empty());
  EXPECT_EQ(stream_states(), (std::vector<StreamStateDto::Kind>{StreamStateDto::Kind::idle}));
}

TEST_F(RecordingTest, AStartDuringAFirmwareUpdateIsRefusedBeforeAnythingIsSent) {
  connect_with();
  auto updating = manager_->state();
  updating.ota_in_progress = true;
  manager_->publish(updating);
  EXPECT_EQ(start_recording("S1").error(),
            QuorvelleError::plain(QuorvelleError::Kind::OtaAlreadyActive));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(manager_->state(), updating);
}

TEST_F(RecordingTest, AStreamProcessorThatIsGoneFailsTheStartAfterTheRecorderWasAsked) {
  auto [processor, queue] = StreamProcessorHandle::channel(4);
  { auto gone = std::move(queue); }
  connect_with(processor);
  const DeviceState before = manager_->state();
  EXPECT_EQ(start_recording("S1").error(), stream_processor_closed());
  EXPECT_EQ(sent(), (std::vector<std::string>{"APP&STA"}));
  EXPECT_EQ(manager_->state(), before);
  EXPECT_FALSE(manager_->connection()->streaming());
}

TEST_F(RecordingTest, AStartTheRecorderDidNotReceiveStartsNoStream) {
  auto [processor, queue] = StreamProcessorHandle::channel(4);
  connect_with(processor);
  emulator_->on_command(CommandRule::when("APP&STA").failing(
      {platform::ble::codes::kDeviceUnreachable, "unreachable"}));
  const DeviceState before = manager_->state();
  auto started = start_recording("S1");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().kind(), QuorvelleError::Kind::Connection) << started.error().display();
  EXPECT_FALSE(queue.try_recv().has_value()) << "no Start reached the stream processor";
  EXPECT_EQ(manager_->state(), before);
  EXPECT_FALSE(manager_->connection()->streaming());
}

TEST_F(RecordingTest, LiveAudioAFullStreamInputDropsAreCountedOncePerBurst) {
  // A stream processor that takes no audio: its input holds two packets.
  auto [processor, requests] = StreamProcessorHandle::channel(4);
  auto [audio_tx, audio_rx] = runtime::mpsc::channel<AudioBytes>(2);
  auto answering =
      rt_.spawn([&, requests = std::move(requests)]() mutable -> boost::asio::awaitable<void> {
        while (auto request = co_await requests.recv()) {
          if (auto* start = std::get_if<StreamProcessorCommand::Start>(&request->value)) {
            (void)start->reply.send(audio_tx);
          } else {
            std::visit(
                [](auto& other) {
                  using R = std::decay_t<decltype(other)>;
                  if constexpr (!std::is_same_v<R, StreamProcessorCommand::Start>) {
                    (void)other.reply.send(Outcome{});
                  }
                },
                request->value);
          }
        }
      });
  connect_with(processor);
  // The recorder's answers to the post-connect questions are old news here ("not recording").
  while (queue_->try_recv()) {
  }
  ASSERT_TRUE(start_recording("S1").has_value());
  auto loop = rt_.spawn(manager_->run(std::move(*queue_)));
  logs_.clear();
  const auto stopped = rt_.block_on([this]() -> boost::asio::awaitable<std::string> {
    // As the notify task hands them on, past the actor.
    for (std::uint8_t i = 0; i < 5; ++i) manager_->connection()->audio->push({i});
    auto [reply_tx, reply_rx] =
        runtime::oneshot::channel<std::expected<command::StoppedRecording, QuorvelleError>>();
    DeviceManagerCommand stop = command::StopRecording{std::move(reply_tx)};
    (void)co_await queue_tx_->send(std::move(stop));
    auto reply = co_await reply_rx.recv();
    co_return reply&&* reply ? (*reply)->session_id : std::string();
  });
  EXPECT_EQ(stopped, "S1");
  EXPECT_EQ(audio_rx.try_recv().value(), AudioBytes{0});
  EXPECT_EQ(audio_rx.try_recv().value(), AudioBytes{1});
  EXPECT_EQ(mentions("[Quorvelle] stream processor input full: dropped 3 audio packet(s)"), 1u);
  EXPECT_EQ(mentions("stream processor input full"), 1u);
  loop.abort();
  answering.abort();
}

// The recorder's stop button ends A; the app's stop of A then finds the recorder idle, and an
// idle recorder does not answer it. B's stop, answered at once, is B's own: confirmed without
// waiting out the stop wait.
TEST_F(RecordingTest, AStopTheIdleRecorderNeverAnsweredDoesNotTakeTheNextSessionsStopReport) {
  connect_with();
  while (queue_->try_recv()) {
  }
  emulator_->on_command(CommandRule::when("APP&STA").reply({"MCU&STA&A.mp3"}));
  ASSERT_TRUE(start_recording("A").has_value());
  emulator_->send_text("MCU&STO");
  rt_.block_on(runtime::sleep(200ms));
  // Handled here rather than by a loop of its own: the queue outlives it, so the link's texts
  // still reach the account.
  while (auto message = queue_->try_recv()) {
    if (auto* text = std::get_if<command::TransportNotification>(&message->value))
      rt_.block_on(manager_->handle_transport_event(text->text));
  }
  ASSERT_FALSE(manager_->connection()->streaming());
  (void)stop_with_name();

  emulator_->on_command(CommandRule::when("APP&STA").reply({"MCU&STA&B.mp3"}));
  ASSERT_TRUE(start_recording("B").has_value());
  rt_.block_on(runtime::sleep(200ms));
  emulator_->on_command(CommandRule::when("APP&STO").reply({"MCU&STO"}));
  runtime::Duration took{};
  const auto stopped = rt_.block_on(
      [this, &took]() -> boost::asio::awaitable<command::StoppedRecording> {
        const auto began = runtime::now();
        auto stopped = co_await manager_->stop_recording(kStopReportWait);
        took = runtime::now() - began;
        co_return stopped;
      });
  EXPECT_EQ(stopped.session_id, "B");
  EXPECT_TRUE(stopped.confirmed);
  EXPECT_EQ(stopped.file_name, "B.mp3");
  EXPECT_LT(took, 5s) << "B's stop waited out the stop wait";
}

// The link is lost while A records and comes back with the recorder still recording. The new
// link never heard A's start, and the recorder ignores A's stop: nothing confirmed A's end.
TEST_F(RecordingTest, AStopTheRecorderIgnoredAfterAReconnectIsNotConfirmed) {
  connect_with();
  emulator_->on_command(CommandRule::when("APP&STA").reply({"MCU&STA&A.mp3"}));
  ASSERT_TRUE(start_recording("A").has_value());
  rt_.block_on(runtime::sleep(200ms));
  emulator_->end_link(platform::ble::sim::LinkEnd::disconnected);
  rt_.block_on(
      [this]() -> boost::asio::awaitable<void> { co_await manager_->on_transport_ended(); });
  auto [monitor_tx, monitor_rx] =
      runtime::mpsc::channel<DeviceMonitorCommand>(kMonitorChannelCapacity);
  manager_->set_monitor_commands_for_test(std::move(monitor_tx));
  emulator_->on_command(CommandRule::when("APP&SK&").reply({"MCU&SK&OK"}));
  emulator_->on_command(CommandRule::when("APP&STE").reply({"MCU&STE&1"}));
  rt_.block_on([this]() -> boost::asio::awaitable<void> {
    co_await manager_->attempt_reconnect_for_test(1);
  });
  ASSERT_TRUE(manager_->connected());
  rt_.block_on(runtime::sleep(1s));
  ASSERT_EQ(manager_->connection()->audio->account()->said(), DeviceRecordingState::Recording);

  const auto stopped = stop_with_name();
  EXPECT_EQ(stopped.session_id, "A");
  EXPECT_FALSE(stopped.confirmed);
  EXPECT_TRUE(manager_->connection()->audio->account()->may_record());
  EXPECT_NE(manager_->state().recording_state, DeviceRecordingState::Idle);
}

}  // namespace
}  // namespace tavio::quorvelle
