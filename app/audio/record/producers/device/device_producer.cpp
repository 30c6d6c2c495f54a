/*
 * Serves one capture stream once its build has ended, well or badly. The outcome goes out on the
 * readiness channel, and after a good build control messages are taken one at a time until Stop or
 * a closed channel ends the loop. Play and Pause are answered through a sender kept in the
 * message's shared slot, while Stop and closure pause the stream and send no reply. The stream is
 * destroyed before the coroutine returns, ahead of what the caller's context still holds.
 */
#include "app/audio/record/producers/device/device_producer.h"

#include <variant>

#include "app/audio/record/producers/device/producer_log.h"
#include "base/log.h"

namespace tavio::app::audio {

namespace detail {

namespace {

// The trailing space belongs to the tag: the format strings put their text straight after it.
constexpr std::string_view kTag = "[HOST] ";

// "microphone 'default device'"
std::string subject_of(const SourceLabels& labels) {
  return fmt::format("{} '{}'", labels.kind, labels.name);
}

// Play and Pause: whoever takes the sender out of the shared slot acts and answers; a slot
// found empty means another receiver did, and the stream is left alone.
boost::asio::awaitable<void> answer(platform::audio::Stream& stream, const ControlAck& ack,
                                    bool play, const std::string& subject) {
  TAVIO_DEBUG(kDeviceProducerTarget, "{}Received {} command for {}", kTag, play ? "Play" : "Pause",
              subject);
  // The lock stays held to the end of the coroutine, so a second receiver waiting here gets in
  // only after the stream call and the reply, and then finds the slot empty.
  auto slot = co_await ack->lock();
  if (!slot->has_value()) co_return;
  auto sender = std::move(**slot);
  // Moving the sender out leaves the optional engaged. Without the reset the next receiver would
  // see a value and act with a moved-from sender.
  slot->reset();
  auto done = play ? stream.play() : stream.pause();
  // Starts out as success and is overwritten only when the stream call failed.
  ControlAnswer reply;
  if (done) {
    if (play) {
      TAVIO_INFO(kDeviceProducerTarget, "{}Successfully started audio stream for {}", kTag, subject);
    } else {
      TAVIO_DEBUG(kDeviceProducerTarget, "{}Successfully paused audio stream for {}", kTag, subject);
    }
  } else {
    TAVIO_ERROR(kDeviceProducerTarget, "{}Failed to {} audio stream for {}: {}", kTag,
                play ? "start" : "pause", subject, done.error().message());
    reply = std::unexpected(play ? RecordError::play_stream_error(done.error())
                                 : RecordError::pause_stream_error(done.error()));
  }
  // Nobody waiting any more: the answer is dropped.
  (void)sender.send(std::move(reply));
}

// A failed pause is only logged: the caller leaves its loop either way and then destroys the
// stream.
void stop_shutdown(platform::audio::Stream& stream, const std::string& subject) {
  log_producer_stop_received(fmt::format("{}Received Stop command for {}. Shutting down.", kTag,
                                         subject));
  if (auto paused = stream.pause(); paused) {
    log_producer_stream_paused(fmt::format("{}Stream paused successfully for {}", kTag, subject));
  } else {
    log_producer_pause_failed_during_shutdown(
        fmt::format("{}Failed to pause stream during shutdown for {}: {}", kTag, subject,
                    paused.error().message()));
  }
  log_producer_stream_shutdown_initiated(
      fmt::format("{}Stream shutdown initiated for {}", kTag, subject));
}

// Reached on any receive error other than a lag. Unlike the Stop path, a pause that works is not
// logged here.
void close_shutdown(platform::audio::Stream& stream, const std::string& subject) {
  log_producer_control_channel_closed(fmt::format(
      "{}Control channel closed unexpectedly for {}, shutting down producer", kTag, subject));
  if (auto paused = stream.pause(); !paused) {
    log_producer_pause_failed_on_close(fmt::format(
        "{}Failed to pause stream on channel close for {}: {}", kTag, subject,
        paused.error().message()));
  }
}

}  // namespace

// The format comes from the loop's template type, not from the configuration; run_device_producer
// picks the instance so that the two agree.
void log_producer_setting_up(const SourceLabels& labels, platform::audio::SampleFormat format) {
  TAVIO_INFO(kDeviceProducerTarget, "{}Setting up producer thread for {} with sample_format: {}",
             kTag, subject_of(labels), platform::audio::sample_format_name(format));
}

boost::asio::awaitable<std::expected<void, RecordError>> serve_device_stream(
    DeviceProducerContext& context, const SourceLabels& labels, BuiltStream built) {
  if (!built) {
    // A starter that stopped waiting is no failure of ours.
    (void)context.ready_sender.try_send(std::unexpected(built.error()));
    // Moves the error away, so the copy for the starter has to be made before it.
    co_return std::unexpected(std::move(built.error()));
  }
  std::unique_ptr<platform::audio::Stream> stream = std::move(*built);
  (void)context.ready_sender.try_send(ReadyMessage{});
  const std::string subject = subject_of(labels);
  TAVIO_INFO(kDeviceProducerTarget, "{}Producer ready, waiting for control messages - {}", kTag,
             subject);

  for (;;) {
    auto received = co_await receive_control_message(context.control_receiver);
    if (!received) {
      // A lag does not end the channel: the loop warns and reads on with what is still queued.
      // Skipped messages are not replayed.
      if (received.error().is(runtime::ChannelError::Kind::lagged)) {
        TAVIO_WARN(kDeviceProducerTarget, "{}Control channel lagged for {}, skipped {} messages",
                   kTag, subject, received.error().missed());
        continue;
      }
      close_shutdown(*stream, subject);
      break;
    }
    // Refers into received, which lives for the whole turn, so the ack pointers taken from it stay
    // valid across the awaits below.
    auto& message = received->value;
    if (auto* play = std::get_if<ControlMessage::Play>(&message)) {
      co_await answer(*stream, play->ack, true, subject);
    } else if (auto* pause = std::get_if<ControlMessage::Pause>(&message)) {
      co_await answer(*stream, pause->ack, false, subject);
    } else if (std::holds_alternative<ControlMessage::Stop>(message)) {
      stop_shutdown(*stream, subject);
      break;
    }
    // GetStats and IntegrityFailure are the writer's; this loop lets them go unanswered.
  }
  // The stream first (its callbacks and the frame sender they hold), the rest with the context.
  stream.reset();
  // Stop and a closed channel both count as a normal end, so device_producer_thread logs no
  // failure for them.
  co_return std::expected<void, RecordError>{};
}

}  // namespace detail

}  // namespace tavio::app::audio
