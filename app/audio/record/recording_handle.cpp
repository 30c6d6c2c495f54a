/*
 * Drives one capture from outside by sending messages on its control channel. Play and Pause carry
 * an acknowledgement slot and wait for the producer's answer under a deadline, while Stop carries
 * none and is confirmed by joining the writer's thread. stop() sends the message first, then takes
 * the thread out of the handle and waits for its result, which makes the join a one-time step.
 */
#include "app/audio/record/recording_handle.h"

#include <chrono>

#include "app/audio/record/integrity_monitor.h"
#include "base/log.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app::audio {

namespace {

constexpr std::string_view kRecordingHandleTarget = "app::audio::record::types";
constexpr auto kAckDeadline = std::chrono::seconds(2);

// What a capture delivered and what it lost, once, when it ends.
void log_capture_ended(const std::string& device, const std::optional<AudioSpec>& spec,
                       const WriterStatsSnapshot& stats) {
  // Samples are counted across channels: 96000 samples at 2 channels and 48000 Hz make 1.000 s.
  // Without a spec, or with a zero channel count or rate, the divisor is 0 and the time is logged
  // as 0. Widening first keeps the product in 64 bits.
  const std::uint64_t per_second =
      spec && spec->channels > 0 ? std::uint64_t{spec->channels} * spec->sample_rate : 0;
  const double seconds =
      per_second ? static_cast<double>(stats.samples_written) / static_cast<double>(per_second)
                 : 0.0;
  TAVIO_INFO(kRecordingHandleTarget,
             "Capture of '{}' ended - written: {:.3f} s ({} samples), overruns: {}, buffers "
             "dropped: {} ({} samples), write errors: {}",
             device, seconds, stats.samples_written, stats.overruns, stats.buffers_dropped,
             stats.samples_dropped, stats.write_errors);
}

}  // namespace

RecordingHandle::RecordingHandle(std::string device_name, ControlSender control_tx,
                                 std::shared_ptr<IntegrityMonitor> integrity,
                                 std::optional<WriterThread> writer_thread,
                                 std::optional<AudioSpec> spec)
    : device_name_(std::move(device_name)),
      control_tx_(std::move(control_tx)),
      integrity_(std::move(integrity)),
      writer_thread_(std::move(writer_thread)),
      spec_(spec) {}

boost::asio::awaitable<std::expected<void, RecordError>> RecordingHandle::play() {
  return acknowledged(true, "Timeout waiting for start confirmation");
}

boost::asio::awaitable<std::expected<void, RecordError>> RecordingHandle::pause() {
  return acknowledged(false, "Timeout waiting for pause confirmation");
}

// The text is taken by value because the coroutine uses it after suspending.
boost::asio::awaitable<std::expected<void, RecordError>> RecordingHandle::acknowledged(
    bool play, std::string timeout_text) {
  // The sending half moves into the message and no copy stays here. Once the receivers have
  // dropped the message, the wait ends with AckReceiveError instead of running to the deadline.
  auto [ack, answer] = make_ack_slot<ControlAnswer>();
  ControlMessage message;
  if (play) {
    message.value = ControlMessage::Play{std::move(ack)};
  } else {
    message.value = ControlMessage::Pause{std::move(ack)};
  }
  auto sent = control_tx_.send(std::move(message));
  if (!sent)
    co_return std::unexpected(
        RecordError::internal_communication_error(sent.error().error.message()));

  auto receiving = answer.recv();
  auto outcome = co_await runtime::timeout(kAckDeadline, std::move(receiving));
  if (!outcome) {
    co_return std::unexpected(RecordError::internal_communication_error(std::move(timeout_text)));
  }
  if (!*outcome) co_return std::unexpected(RecordError::ack_receive_error());
  // The producer's answer, success or error, is passed on unchanged.
  co_return std::move(**outcome);
}

void RecordingHandle::request_stop() {
  if (stop_sent_) return;
  // Set before sending, so a later stop() sends no second Stop. The result of the send is ignored.
  stop_sent_ = true;
  TAVIO_INFO(kRecordingHandleTarget, "Sending stop command...");
  ControlMessage message{ControlMessage::Stop{}};
  (void)control_tx_.send(std::move(message));
}

boost::asio::awaitable<std::expected<WriterStatsSnapshot, RecordError>> RecordingHandle::stop() {
  request_stop();
  if (!writer_thread_) {
    co_return std::unexpected(
        RecordError::internal_communication_error("Recording handle already stopped."));
  }
  auto thread = std::make_shared<WriterThread>(std::move(*writer_thread_));
  // Moving out of an optional leaves it engaged. Without the reset, a second stop() would pass the
  // check above and join an emptied thread.
  writer_thread_.reset();
  auto join = [thread] { return thread->join(); };
  // The join blocks, so it runs on a blocking thread while this coroutine is suspended.
  auto joined = co_await runtime::Runtime::current()->spawn_blocking(std::move(join));
  // Failures come in three layers: the blocking task failed, the writer's thread threw, or the
  // writer returned an error of its own. The last is returned as it is, and only a success is
  // logged.
  if (!joined) co_return std::unexpected(RecordError::task_join_error(joined.error().to_string()));
  if (!*joined) {
    co_return std::unexpected(RecordError::task_panic("Writer thread panic: " + joined->error()));
  }
  if (**joined) log_capture_ended(device_name_, spec_, ***joined);
  co_return std::move(**joined);
}

}  // namespace tavio::app::audio
