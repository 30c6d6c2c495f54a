#pragma once
// The device producer: the control loop that owns one device capture's stream on the
// producer's thread, and the task that picks the loop's instance by the stream's sample
// format. Only the stream build depends on the sample type; serving the control channel is
// the same code for all eleven.
//
// The loop builds the stream (stopped) with the builder of its type, sends exactly one
// readiness message (success, or the build error's display text), then obeys Play and Pause
// (answered through their ControlAck) until Stop or until every sender of the control channel
// is gone. It holds no sender of that channel itself.

#include <boost/asio/awaitable.hpp>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/audio/record/capture_config.h"
#include "app/audio/record/capture_events.h"
#include "app/audio/record/control_message.h"
#include "app/audio/record/frame.h"
#include "app/audio/record/integrity_monitor.h"
#include "app/audio/record/record_error.h"
#include "app/audio/record/writer_stats.h"
#include "platform/audio/device.h"
#include "runtime/mpsc.h"

namespace tavio::app::audio {

// Success, or the set-up failure as the error it is, so the starter can hand the caller the
// build error itself (its code and hints) rather than a plain device error.
using ReadyMessage = std::expected<void, RecordError>;
using ReadySender = runtime::mpsc::Sender<ReadyMessage>;

// Everything a device producer owns. Declared so that the device is released last.
struct DeviceProducerContext {
  platform::audio::DevicePtr device;
  CaptureSource source_type;
  ReadySender ready_sender;
  CaptureEventsPtr events;
  platform::audio::SupportedStreamConfig stream_config;
  FrameSender frame_sender;
  std::shared_ptr<WriterStats> stats;
  std::shared_ptr<IntegrityMonitor> integrity_monitor;
  ControlReceiver control_receiver;
};

// What a stream builder gets: the device, configuration and source lent, the rest handed over
// to the stream's callbacks.
struct CaptureStreamRequest {
  platform::audio::Device& device;
  const platform::audio::SupportedStreamConfig& config;
  const CaptureSource& source;
  FrameSender frame_sender;
  std::shared_ptr<WriterStats> stats;
  std::shared_ptr<IntegrityMonitor> integrity_monitor;
  CaptureEventsPtr events;
};

using BuiltStream = std::expected<std::unique_ptr<platform::audio::Stream>, RecordError>;

// A builder provides, for every sample type T,
//   BuiltStream build<T>(CaptureStreamRequest request)
// returning the stream stopped, or RecordError::build_stream_error.
template <typename B>
concept CaptureStreamBuilder = requires(B& builder, CaptureStreamRequest request) {
  { builder.template build<float>(std::move(request)) } -> std::same_as<BuiltStream>;
};

namespace detail {
void log_producer_setting_up(const SourceLabels& labels, platform::audio::SampleFormat format);
// Everything after the build: readiness, then the control messages until the end.
boost::asio::awaitable<std::expected<void, RecordError>> serve_device_stream(
    DeviceProducerContext& context, const SourceLabels& labels, BuiltStream built);
}  // namespace detail

template <platform::audio::Sample T, CaptureStreamBuilder Builder>
boost::asio::awaitable<std::expected<void, RecordError>> device_producer_loop(
    DeviceProducerContext context, Builder& builder) {
  const SourceLabels labels = source_labels(context.source_type);
  detail::log_producer_setting_up(labels, platform::audio::sample_format_of<T>);
  BuiltStream built = builder.template build<T>(CaptureStreamRequest{
      *context.device, context.stream_config, context.source_type,
      std::move(context.frame_sender), std::move(context.stats),
      std::move(context.integrity_monitor), context.events});
  co_return co_await detail::serve_device_stream(context, labels, std::move(built));
}

// Picks the loop instance of the context's sample format, runs it to its end and completes
// with its result unchanged.
template <CaptureStreamBuilder Builder>
boost::asio::awaitable<std::expected<void, RecordError>> run_device_producer(
    DeviceProducerContext context, Builder& builder) {
  using platform::audio::I24;
  using platform::audio::SampleFormat;
  switch (context.stream_config.sample_format) {
    case SampleFormat::I8:
      co_return co_await device_producer_loop<std::int8_t>(std::move(context), builder);
    case SampleFormat::I16:
      co_return co_await device_producer_loop<std::int16_t>(std::move(context), builder);
    case SampleFormat::I24:
      co_return co_await device_producer_loop<I24>(std::move(context), builder);
    case SampleFormat::I32:
      co_return co_await device_producer_loop<std::int32_t>(std::move(context), builder);
    case SampleFormat::I64:
      co_return co_await device_producer_loop<std::int64_t>(std::move(context), builder);
    case SampleFormat::U8:
      co_return co_await device_producer_loop<std::uint8_t>(std::move(context), builder);
    case SampleFormat::U16:
      co_return co_await device_producer_loop<std::uint16_t>(std::move(context), builder);
    case SampleFormat::U32:
      co_return co_await device_producer_loop<std::uint32_t>(std::move(context), builder);
    case SampleFormat::U64:
      co_return co_await device_producer_loop<std::uint64_t>(std::move(context), builder);
    case SampleFormat::F32:
      co_return co_await device_producer_loop<float>(std::move(context), builder);
    case SampleFormat::F64:
      co_return co_await device_producer_loop<double>(std::move(context), builder);
  }
  co_return std::unexpected(RecordError::internal_communication_error("unknown sample format"));
}

}  // namespace tavio::app::audio
