/*
 * Wires up the channels a device producer needs, runs it on its own runtime and keeps the test's
 * ends of those channels. The constructor fills a context, start() moves it into the spawned task,
 * and finish() joins that task for its result. In between, ready() reads the readiness message and
 * play(), pause() and send() drive the control channel.
 */
#pragma once
// Test fixture: one device producer run as a task, with its channels at hand.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/audio/record/producers/device/capture_callbacks.h"
#include "app/audio/record/producers/device/device_producer.h"
#include "app/audio/record/recorded_capture_events_for_test.h"
#include "app/audio/record/recording_handle.h"
#include "runtime/runtime.h"

namespace tavio::app::audio {

using namespace std::chrono_literals;
using platform::audio::SampleFormat;
using platform::audio::Sample;
using ProducerResult = std::expected<void, RecordError>;

// Builds streams on the device directly: the typed stream with this module's two callbacks.
struct DirectBuilder {
  std::vector<SampleFormat> built;
  template <Sample T>
  BuiltStream build(CaptureStreamRequest request) {
    // Recorded before the build is tried, so a failed build is counted too.
    built.push_back(platform::audio::sample_format_of<T>);
    // The frame sender moves into the data callback and so belongs to the stream. Releasing the
    // stream therefore closes the frame channel, which tests rely on.
    auto stream = platform::audio::build_input_stream<T>(
        request.device, request.config.config(),
        make_device_data_callback<T>(request.events, request.stats,
                                     std::move(request.frame_sender), request.integrity_monitor),
        make_device_error_callback(request.events, request.source));
    if (!stream) return std::unexpected(RecordError::build_stream_error(stream.error()));
    return std::move(*stream);
  }
};

// One device producer on a device, run as a task of its own.
struct Producer {
  Producer(platform::audio::DevicePtr device, SampleFormat format,
           CaptureSource source = {CaptureSource::DefaultInput{}}, std::uint16_t channels = 2) {
    auto [control_tx, control_rx] =
        runtime::broadcast::channel<ControlMessage>(kControlChannelCapacity);
    auto [ready_tx, ready_rx_] = runtime::mpsc::unbounded_channel<ReadyMessage>();
    auto [frame_tx, frame_rx_] = runtime::mpsc::channel<Frame>(128);
    control.emplace(std::move(control_tx));
    ready_rx.emplace(std::move(ready_rx_));
    frame_rx.emplace(std::move(frame_rx_));
    monitor = std::make_shared<IntegrityMonitor>(IntegrityConfig{});
    // The events sink is a default-initialised member, so it already exists when the constructor
    // body copies it here. The monitor has to be made first, as the test and the producer share
    // it.
    context.emplace(DeviceProducerContext{std::move(device),
                                  std::move(source),
                                  std::move(ready_tx),
                                  events,
                                  {channels, 48000, {}, format},
                                  std::move(frame_tx),
                                  std::make_shared<WriterStats>(),
                                  monitor,
                                  std::move(control_rx)});
  }
  // Scripting the device goes before this.
  void start() { task.emplace(rt.spawn(run_device_producer(std::move(*context), builder))); }

  ReadyMessage ready() {
    auto message = ready_rx->recv_blocking(5s);
    // EXPECT does not leave the function, so a missing message marks the test as failed and the
    // caller still gets an error value to look at.
    EXPECT_TRUE(message);
    return message ? *message : ReadyMessage(std::unexpected(RecordError::internal_communication_error("no readiness")));
  }
  ProducerResult play() { return ack(true); }
  ProducerResult pause() { return ack(false); }
  // Goes through a real RecordingHandle, so the acknowledgement path is tested as well. The handle
  // is local and outlives the coroutine because block_on returns only once it has finished; its
  // hold on the control channel ends with the call.
  ProducerResult ack(bool play) {
    RecordingHandle handle("Mic", *control, monitor, std::nullopt, std::nullopt);
    return rt.block_on([&]() -> boost::asio::awaitable<ProducerResult> {
      ProducerResult result;
      if (play) {
        result = co_await handle.play();
      } else {
        result = co_await handle.pause();
      }
      co_return result;
    });
  }
  void send(ControlMessage message) { ASSERT_TRUE(control->send(std::move(message))); }
  ProducerResult finish() {
    // Two layers of result: the outer one says whether the task could be joined, the inner one is
    // what the producer returned.
    auto joined = rt.block_on(task->join());
    EXPECT_TRUE(joined);
    return joined ? *joined : ProducerResult(std::unexpected(RecordError::task_join_error("join")));
  }

  // Declared first, so it is destroyed after the channels and the task handle below.
  runtime::Runtime rt{runtime::Runtime::Options{.worker_threads = 1, .thread_name = "producer"}};
  std::shared_ptr<RecordedCaptureEvents> events = std::make_shared<RecordedCaptureEvents>();
  std::shared_ptr<IntegrityMonitor> monitor;
  // Optional so that a test can reset it, dropping the sender to close the control channel without
  // a Stop.
  std::optional<ControlSender> control;
  std::optional<runtime::mpsc::Receiver<ReadyMessage>> ready_rx;
  std::optional<FrameReceiver> frame_rx;
  DirectBuilder builder;
  // start() moves the contents out, so one fixture serves one run.
  std::optional<DeviceProducerContext> context;
  std::optional<runtime::JoinHandle<ProducerResult>> task;
};

}  // namespace tavio::app::audio
