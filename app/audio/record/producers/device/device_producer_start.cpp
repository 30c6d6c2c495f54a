/*
 * Does the parts of a start that do not depend on the stream builder: the set-up before the
 * producer thread exists and the wait for its report afterwards. The set-up resolves the source to
 * a device, settles a configuration and only then sends the WAV format on, returning at the first
 * failure. The wait turns what happens on the readiness channel into a started producer or an
 * error. start_device_producer runs the two in that order and launches the thread in between.
 */
#include "app/audio/record/producers/device/device_producer_start.h"

#include <variant>

#include <fmt/format.h>

#include "app/audio/record/producers/device/device_lookup.h"
#include "app/audio/record/producers/device/producer_log.h"
#include "base/log.h"
#include "runtime/time.h"

namespace tavio::app::audio {

namespace {

constexpr std::string_view kDeviceProducerStartTag = "[HOST] ";

std::expected<platform::audio::DevicePtr, RecordError> find_source_device(
    platform::audio::Host& host, const CaptureSource& source) {
  // One overload for each kind of source: std::visit needs a match for every alternative, so a new
  // kind without a case here does not compile.
  struct Visitor {
    platform::audio::Host& host;
    std::expected<platform::audio::DevicePtr, RecordError> operator()(
        const CaptureSource::DefaultInput&) const {
      // No name stands for the host's default input.
      return find_input_device(host, std::nullopt);
    }
    std::expected<platform::audio::DevicePtr, RecordError> operator()(
        const CaptureSource::InputDevice& input) const {
      return find_input_device(host, input.name);
    }
    std::expected<platform::audio::DevicePtr, RecordError> operator()(
        const CaptureSource::OutputLoopback& output) const {
      return find_output_device(host, output.name);
    }
    std::expected<platform::audio::DevicePtr, RecordError> operator()(
        const CaptureSource::ProcessLoopback&) const {
      // A process has no device to look up. The error leaves before any device search, so nothing
      // has been sent to the writer either.
      return std::unexpected(RecordError::internal_communication_error(
          "Process loopback must be dispatched via core"));
    }
  };
  return std::visit(Visitor{host}, source.kind);
}

}  // namespace

// Both senders are taken by value, so an early return destroys them unsent and their receivers
// find a closed channel instead of waiting for a format.
std::expected<PreparedDeviceCapture, RecordError> prepare_device_capture(
    platform::audio::Host& host, const CaptureSource& source, WavSpecSender writer_spec,
    WavSpecSender visualizer_spec) {
  const SourceLabels labels = source_labels(source);
  TAVIO_INFO(kDeviceProducerTarget, "{}Starting producer - source_type: '{}', requested_device: '{}'",
             kDeviceProducerStartTag, labels.kind, labels.name);
  TAVIO_DEBUG(kDeviceProducerTarget, "{}Using audio host: {}", kDeviceProducerStartTag, host.id());

  auto device = find_source_device(host, source);
  if (!device) return std::unexpected(std::move(device.error()));
  auto name = (*device)->name();
  // The name is needed by the later log lines and by the result, so an unreadable one ends the
  // start before a configuration is asked for.
  if (!name) return std::unexpected(RecordError::device_error(name.error().message()));
  log_resolved_device(labels.name, *name);

  // Decides which side's default configuration is read, and is passed on to select_stream_config
  // as well.
  const bool loopback = std::holds_alternative<CaptureSource::OutputLoopback>(source.kind);
  std::expected<platform::audio::SupportedStreamConfig, platform::audio::AudioError> default_config;
  if (loopback) {
    log_getting_output_config();
    default_config = (*device)->default_output_config();
  } else {
    log_getting_input_config();
    default_config = (*device)->default_input_config();
  }
  if (!default_config) {
    return std::unexpected(RecordError::default_stream_config_error(default_config.error()));
  }
  auto config = select_stream_config(**device, *default_config, loopback, *name);
  if (!config) return std::unexpected(std::move(config.error()));
  // Checked before the WavSpec is made, so a format without channels never reaches the writer.
  if (config->channels == 0) {
    log_zero_channels(*name);
    return std::unexpected(RecordError::device_error(
        "Audio device reported 0 channels. Please check your device settings."));
  }
  log_device_config(*name, config->sample_rate, config->channels, config->sample_format);

  // Every device capture is written as 32-bit float: the data callback converts.
  const WavSpec spec{config->channels, config->sample_rate, 32, WavSampleFormat::Float};
  // The recording cannot go on without its writer, so a failed send ends the start. The visualiser
  // is optional and its loss is only logged.
  if (!writer_spec.send(spec)) {
    return std::unexpected(
        RecordError::internal_communication_error("Consumer task died before receiving WavSpec."));
  }
  if (!visualizer_spec.send(spec)) log_visualizer_receiver_dropped();
  return PreparedDeviceCapture{std::move(*device), std::move(*name), *config};
}

// Unwraps three layers in turn: an empty received means the time ran out, an empty *received means
// the channel closed without a message, and an error in **received is the producer's own report.
// The parameters are taken by value so that the coroutine owns them while it is suspended.
boost::asio::awaitable<std::expected<StartedProducer, RecordError>> await_producer_ready(
    runtime::mpsc::Receiver<ReadyMessage> ready, StartedProducer started) {
  auto receive = ready.recv();
  auto received = co_await runtime::timeout(kProducerReadyTimeout, std::move(receive));
  // Refers into started, so it may be used only until started is moved out in the last line.
  const std::string& device = started.device_name;
  if (!received) {
    log_producer_timed_out(device);
    co_return std::unexpected(RecordError::internal_communication_error(fmt::format(
        "Audio device '{}' did not respond within 10 seconds. It may be busy or disconnected.",
        device)));
  }
  if (!*received) {
    log_producer_thread_died(device);
    co_return std::unexpected(RecordError::internal_communication_error(fmt::format(
        "Audio producer thread crashed while initializing device '{}'. Check system logs for "
        "details.",
        device)));
  }
  ReadyMessage& message = **received;
  if (!message) {
    log_producer_setup_failed(device, message.error().message());
    co_return std::unexpected(std::move(message.error()));
  }
  log_producer_ready(device);
  co_return std::move(started);
}

namespace detail {

// Serves both a task that could not be joined and a producer that returned an error. A failed
// build is thus logged here as well as by the starter.
void log_producer_thread_failed(const std::string& text) {
  TAVIO_ERROR(kDeviceProducerTarget, "{} producer thread failed: {}", kAudioBackendName, text);
}

// Travels over the readiness channel, so the starter handles it in the same branch as a failed
// build.
RecordError producer_runtime_failure(const std::string& text) {
  return RecordError::device_error("Failed to build the producer's run time: " + text);
}

// Made from the exception std::thread throws when no thread can be started; the start then returns
// at once without a readiness wait.
RecordError producer_thread_refused(const std::system_error& error) {
  return RecordError::internal_communication_error(
      fmt::format("Could not start the audio producer thread: {}", error.what()));
}

}  // namespace detail

}  // namespace tavio::app::audio
