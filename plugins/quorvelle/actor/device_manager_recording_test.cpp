// The recording controls on the recorder emulator with the real stream processor: what goes to
// the recorder, what the published state shows, and what the live stream does.
#include <gtest/gtest.h>

#include <regex>

#include "base/rfc3339.h"
#include "plugins/quorvelle/actor/actor_link_fixture_for_test.h"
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
  std::string stop() {
    return rt_.block_on([this]() -> boost::asio::awaitable<std::string> {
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
  EXPECT_EQ(stop(), "S3");
  const DeviceState after = manager_->state();
  EXPECT_EQ(after.recording_state, DeviceRecordingState::Idle);
  EXPECT_EQ(after.session_id, std::nullopt);
  EXPECT_EQ(after.recording_started_at, std::nullopt);
  EXPECT_EQ(after.recording_file_name, std::nullopt);
  EXPECT_EQ(after.recording_duration_secs, std::nullopt);
  EXPECT_FALSE(after.recording_pre_existing);
  EXPECT_FALSE(manager_->connection()->streaming());

  EXPECT_EQ(sent(), (std::vector<std::string>{"APP&STA", "APP&PAU", "APP&RESU", "APP&STO"}));
  // The second and third start met a running stream: the processor refused them, so the
  // first stream went on; the pause and the stop reached it.
  EXPECT_EQ(stream_states(), (std::vector<StreamStateDto::Kind>{StreamStateDto::Kind::paused,
                                                                StreamStateDto::Kind::idle}));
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
        runtime::oneshot::channel<std::expected<std::string, QuorvelleError>>();
    DeviceManagerCommand stop = command::StopRecording{std::move(reply_tx)};
    (void)co_await queue_tx_->send(std::move(stop));
    auto reply = co_await reply_rx.recv();
    co_return reply&&* reply ? **reply : std::string();
  });
  EXPECT_EQ(stopped, "S1");
  EXPECT_EQ(audio_rx.try_recv().value(), AudioBytes{0});
  EXPECT_EQ(audio_rx.try_recv().value(), AudioBytes{1});
  EXPECT_EQ(mentions("[Quorvelle] stream processor input full: dropped 3 audio packet(s)"), 1u);
  EXPECT_EQ(mentions("stream processor input full"), 1u);
  loop.abort();
  answering.abort();
}

}  // namespace
}  // namespace tavio::quorvelle
