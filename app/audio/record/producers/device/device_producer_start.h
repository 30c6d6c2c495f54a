#pragma once
// The start of every device capture (a microphone, or the loopback of an output device): finds
// the device, settles its stream configuration, hands the WAV format to the WAV writer and the
// visualiser, starts the producer on a detached thread with a run time of its own and waits at
// most 10 seconds for it to report that its stream is built.
//
// A failure to build the stream reaches the caller as the build error itself (its code and the
// hints the recorder gives for it), carried through the readiness channel.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/audio/record/producers/device/device_producer.h"
#include "app/audio/record/producers/device/stream_builder.h"
#include "app/audio/record/producers/producer_start.h"
#include "platform/audio/host.h"
#include "runtime/runtime.h"

namespace tavio::app::audio {

inline constexpr std::chrono::seconds kProducerReadyTimeout{10};

// What a capture lends its producer; all of it is taken.
struct DeviceProducerStart {
  FrameSender frame_sender;
  std::shared_ptr<WriterStats> stats;
  std::shared_ptr<IntegrityMonitor> integrity_monitor;
  ControlReceiver control_receiver;
  WavSpecSender writer_spec;
  WavSpecSender visualizer_spec;
  CaptureEventsPtr events;  // null: failures are only logged
};

// The set-up before the thread: device, configuration and the WAV format sent on.
struct PreparedDeviceCapture {
  platform::audio::DevicePtr device;
  std::string device_name;
  platform::audio::SupportedStreamConfig config;
};
std::expected<PreparedDeviceCapture, RecordError> prepare_device_capture(
    platform::audio::Host& host, const CaptureSource& source, WavSpecSender writer_spec,
    WavSpecSender visualizer_spec);

// The readiness wait; answers in the four ways a producer can report (or not).
boost::asio::awaitable<std::expected<StartedProducer, RecordError>> await_producer_ready(
    runtime::mpsc::Receiver<ReadyMessage> ready, StartedProducer started);

namespace detail {
void log_producer_thread_failed(const std::string& text);
RecordError producer_runtime_failure(const std::string& text);
RecordError producer_thread_refused(const std::system_error& error);
}  // namespace detail

// The producer thread's whole body: its own single-threaded run time, the producer to its end.
// Should the producer die, the readiness sender goes with it and the starter hears at once.
template <CaptureStreamBuilder Builder>
void device_producer_thread(DeviceProducerContext context, Builder builder) {
  auto runtime = runtime::Runtime::create({.worker_threads = 1, .thread_name = "producer"});
  if (!runtime) {
    (void)context.ready_sender.try_send(
        std::unexpected(detail::producer_runtime_failure(runtime.error())));
    return;
  }
  auto task = (*runtime)->spawn(
      [context = std::move(context),
       builder = std::move(builder)]() mutable -> boost::asio::awaitable<
                                                  std::expected<void, RecordError>> {
        co_return co_await run_device_producer(std::move(context), builder);
      });
  auto ended = (*runtime)->block_on(task.join());
  if (!ended) {
    detail::log_producer_thread_failed(ended.error().to_string());
  } else if (!*ended) {
    detail::log_producer_thread_failed(ended->error().message());
  }
}

template <CaptureStreamBuilder Builder = DeviceStreamBuilder>
boost::asio::awaitable<std::expected<StartedProducer, RecordError>> start_device_producer(
    platform::audio::Host& host, CaptureSource source, DeviceProducerStart start,
    Builder builder = {}) {
  auto prepared = prepare_device_capture(host, source, std::move(start.writer_spec),
                                         std::move(start.visualizer_spec));
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));

  StartedProducer started{prepared->device_name,
                          {prepared->config.channels, prepared->config.sample_rate}};
  auto [ready_tx, ready_rx] = runtime::mpsc::unbounded_channel<ReadyMessage>();
  DeviceProducerContext context{std::move(prepared->device),       std::move(source),
                                std::move(ready_tx),               std::move(start.events),
                                prepared->config,                  std::move(start.frame_sender),
                                std::move(start.stats),            std::move(start.integrity_monitor),
                                std::move(start.control_receiver)};
  try {
    std::thread(device_producer_thread<Builder>, std::move(context), std::move(builder)).detach();
  } catch (const std::system_error& error) {
    co_return std::unexpected(detail::producer_thread_refused(error));
  }
  co_return co_await await_producer_ready(std::move(ready_rx), std::move(started));
}

}  // namespace tavio::app::audio
