#include "app/audio/record/producers/device/device_producer.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/audio/record/producers/device/capture_callbacks.h"
#include "app/audio/record/recorded_capture_events_for_test.h"
#include "app/audio/record/recording_handle.h"
#include "platform/audio/sim/sim_host.h"
#include "runtime/runtime.h"
#include "testing/log_capture.h"

namespace tavio::app::audio {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using platform::audio::AudioError;
using platform::audio::SampleFormat;
using platform::audio::Sample;
using Result = std::expected<void, RecordError>;

// Builds sim streams directly: the typed stream with this module's two callbacks.
struct SimBuilder {
  std::vector<SampleFormat> built;
  template <Sample T>
  BuiltStream build(CaptureStreamRequest request) {
    built.push_back(platform::audio::sample_format_of<T>);
    auto stream = platform::audio::build_input_stream<T>(
        request.device, request.config.config(),
        make_device_data_callback<T>(request.events, request.stats,
                                     std::move(request.frame_sender), request.integrity_monitor),
        make_device_error_callback(request.events, request.source));
    if (!stream) return std::unexpected(RecordError::build_stream_error(stream.error()));
    return std::move(*stream);
  }
};

// One device producer on a sim microphone, run as a task of its own.
struct Producer {
  explicit Producer(SampleFormat format, CaptureSource source = {CaptureSource::DefaultInput{}}) {
    mic = host.add_input_device("Mic", {2, 48000, {}, format});
    mic->set_source(platform::audio::sim::samples({0.5f, -0.25f}));
    auto [control_tx, control_rx] =
        runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
    auto [ready_tx, ready_rx_] = runtime::mpsc::unbounded_channel<ReadyMessage>();
    auto [frame_tx, frame_rx_] = runtime::mpsc::channel<Frame>(128);
    control.emplace(std::move(control_tx));
    ready_rx.emplace(std::move(ready_rx_));
    frame_rx.emplace(std::move(frame_rx_));
    monitor = std::make_shared<IntegrityMonitor>(IntegrityConfig{});
    context.emplace(DeviceProducerContext{mic,
                                  std::move(source),
                                  std::move(ready_tx),
                                  events,
                                  {2, 48000, {}, format},
                                  std::move(frame_tx),
                                  std::make_shared<WriterStats>(),
                                  monitor,
                                  std::move(control_rx)});
  }
  // Scripting the device goes before this.
  void start() { task.emplace(rt.spawn(run_device_producer(std::move(*context), builder))); }

  ReadyMessage ready() {
    auto message = ready_rx->recv_blocking(5s);
    EXPECT_TRUE(message);
    return message ? *message : ReadyMessage(std::unexpected(std::string("no readiness")));
  }
  Result play() { return ack(true); }
  Result pause() { return ack(false); }
  Result ack(bool play) {
    RecordingHandle handle("Mic", *control, monitor, std::nullopt, std::nullopt);
    return rt.block_on([&]() -> awaitable<Result> {
      Result result;
      if (play) {
        result = co_await handle.play();
      } else {
        result = co_await handle.pause();
      }
      co_return result;
    });
  }
  void send(ControlMessage message) { ASSERT_TRUE(control->send(std::move(message))); }
  Result finish() {
    auto joined = rt.block_on(task->join());
    EXPECT_TRUE(joined);
    return joined ? *joined : Result(std::unexpected(RecordError::task_join_error("join")));
  }

  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1, .thread_name = "producer"}};
  platform::audio::sim::SimHost host;
  std::shared_ptr<platform::audio::sim::SimDevice> mic;
  std::shared_ptr<RecordedCaptureEvents> events = std::make_shared<RecordedCaptureEvents>();
  std::shared_ptr<IntegrityMonitor> monitor;
  std::optional<ControlSender> control;
  std::optional<runtime::mpsc::Receiver<ReadyMessage>> ready_rx;
  std::optional<FrameReceiver> frame_rx;
  SimBuilder builder;
  std::optional<DeviceProducerContext> context;
  std::optional<runtime::JoinHandle<Result>> task;
};

ControlMessage play_message() {
  return {ControlMessage::Play{make_ack_slot<ControlAnswer>().first}};
}

std::vector<std::string> producer_lines(const testing::LogCapture& logs) {
  return logs.messages_for("app::audio::record::producers::device");
}

TEST(DeviceProducer, EveryFormatRunsItsOwnInstanceThroughPlayPauseAndStop) {
  for (SampleFormat format : platform::audio::kAllSampleFormats) {
    const std::string name(platform::audio::sample_format_name(format));
    SCOPED_TRACE(name);
    testing::LogCapture logs;
    Producer p(format);
    p.start();
    EXPECT_TRUE(p.ready());
    p.mic->pump(1);  // built stopped: nothing flows before Play
    EXPECT_EQ(p.frame_rx->try_recv().error().kind(), runtime::ChannelError::Kind::empty);
    EXPECT_TRUE(p.play());
    p.mic->pump(1);
    auto frame = p.frame_rx->recv_blocking(5s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (Frame{0.5f, -0.25f}));
    EXPECT_TRUE(p.pause());
    p.send({ControlMessage::Stop{}});
    EXPECT_TRUE(p.finish());
    EXPECT_EQ(p.builder.built, std::vector<SampleFormat>{format});
    EXPECT_EQ(p.mic->live_stream_count(), 0u);
    const std::string s = "microphone 'default device'";
    EXPECT_EQ(producer_lines(logs),
              (std::vector<std::string>{
                  "[HOST] Setting up producer thread for " + s + " with sample_format: " + name,
                  "[HOST] Producer ready, waiting for control messages - " + s,
                  "[HOST] Received Play command for " + s,
                  "[HOST] Successfully started audio stream for " + s,
                  "[HOST] Received Pause command for " + s,
                  "[HOST] Successfully paused audio stream for " + s,
                  "[HOST] Received Stop command for " + s + ". Shutting down.",
                  "[HOST] Stream paused successfully for " + s,
                  "[HOST] Stream shutdown initiated for " + s,
              }));
  }
}

TEST(DeviceProducer, AFailedBuildSendsItsTextAsTheOnlyReadinessAndEndsWithTheError) {
  testing::LogCapture logs;
  Producer p(SampleFormat::I24, {CaptureSource::OutputLoopback{"Speakers"}});
  p.mic->fail_build(SampleFormat::I24, AudioError::backend("no I24 here"));
  p.send(play_message());  // never read
  p.start();
  EXPECT_EQ(p.ready(), ReadyMessage(std::unexpected(std::string(
                           "Build stream error: A backend-specific error has occurred: no I24 here"))));
  auto result = p.finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), RecordError::Kind::BuildStreamError);
  EXPECT_EQ(p.ready_rx->try_recv().error().kind(), runtime::ChannelError::Kind::closed);
  EXPECT_EQ(producer_lines(logs),
            std::vector<std::string>{"[HOST] Setting up producer thread for system audio "
                                     "'Speakers' with sample_format: I24"});
}

TEST(DeviceProducer, ALostDeviceFailsPauseAndStopStillEndsWithSuccess) {
  testing::LogCapture logs;
  Producer p(SampleFormat::U16, {CaptureSource::InputDevice{"USB Mic"}});
  p.start();
  ASSERT_TRUE(p.ready());
  ASSERT_TRUE(p.play());
  p.mic->unplug();
  auto paused = p.pause();
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().message(),
            "Audio stream pause error: the device associated with the stream is no longer "
            "available");
  p.send({ControlMessage::Stop{}});
  EXPECT_TRUE(p.finish());
  // The stream's error callback writes its own line on the stream's thread, at its own time.
  std::vector<std::string> lines;
  for (auto& line : producer_lines(logs)) {
    if (line.starts_with("[HOST] ")) lines.push_back(line);
  }
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "[HOST] Failed to pause audio stream for microphone 'USB Mic': the device "
                      "associated with the stream is no longer available",
                      "[HOST] Received Stop command for microphone 'USB Mic'. Shutting down.",
                      "[HOST] Failed to pause stream during shutdown for microphone 'USB Mic': the "
                      "device associated with the stream is no longer available",
                      "[HOST] Stream shutdown initiated for microphone 'USB Mic'"}));
  // The stream's error callback told the UI.
  auto emitted = p.events->emitted();
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted[0].error_code, "AUDIO_DEVICE_LOST");
}

TEST(DeviceProducer, ClosedControlChannelPausesReleasesAndEndsWithSuccess) {
  testing::LogCapture logs;
  Producer p(SampleFormat::F32);
  p.start();
  ASSERT_TRUE(p.ready());
  ASSERT_TRUE(p.play());
  EXPECT_EQ(p.mic->playing_stream_count(), 1u);
  p.control.reset();  // the recording handle went away without Stop
  EXPECT_TRUE(p.finish());
  EXPECT_EQ(p.mic->live_stream_count(), 0u);
  auto lines = producer_lines(logs);
  EXPECT_EQ(lines.back(),
            "[HOST] Control channel closed unexpectedly for microphone 'default device', "
            "shutting down producer");
  // The frame channel closes with the stream's callbacks.
  while (p.frame_rx->try_recv()) {
  }
  EXPECT_EQ(p.frame_rx->try_recv().error().kind(), runtime::ChannelError::Kind::closed);
}

TEST(DeviceProducer, ATakenSlotIsLeftAloneAndALagIsLoggedWithItsCount) {
  testing::LogCapture logs;
  Producer p(SampleFormat::I16);
  p.start();
  ASSERT_TRUE(p.ready());
  // Another receiver holds this Play's slot while the loop waits for it, and takes its sender.
  auto [ack, answer] = make_ack_slot<ControlAnswer>();
  auto held = ack->lock_blocking();
  p.send({ControlMessage::Play{ack}});
  for (int i = 0; i < 100 && producer_lines(logs).size() < 3; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(producer_lines(logs).size(), 3u);  // setting up, ready, Play received
  for (int i = 0; i < 32; ++i) {
    p.send({ControlMessage::GetStats{make_ack_slot<WriterStatsSnapshot>().first}});
  }
  p.send({ControlMessage::Stop{}});
  held->reset();
  held.unlock();
  EXPECT_TRUE(p.finish());
  EXPECT_EQ(p.mic->playing_stream_count(), 0u);
  auto lines = producer_lines(logs);
  EXPECT_EQ(lines[3],
            "[HOST] Control channel lagged for microphone 'default device', skipped 1 messages");
  EXPECT_EQ(lines[4], "[HOST] Received Stop command for microphone 'default device'. Shutting down.");
  EXPECT_EQ(lines.size(), 7u);
}

}  // namespace
}  // namespace tavio::app::audio
