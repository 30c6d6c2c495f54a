/*
 * Runs one audio stream at a time as an actor: packets from a bounded input queue become numbered,
 * time-stamped frames on a broadcast channel, and state changes go out as events on another. Its
 * task takes one request or one packet per turn, so the stream's state is touched by that task
 * alone and needs no lock. Start hands the input's sender to the caller, Stop drains and closes
 * the input, and an input that closes by itself is reported as a recoverable failure.
 * spawn_stream_processor() wires up the channels and the frame counter shared with the feeds.
 */
#include "plugins/quorvelle/actor/stream_processor.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/log.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "runtime/wall_clock.h"

namespace tavio::quorvelle {

namespace {

constexpr const char* kStreamProcessorTarget = "quorvelle::stream";

using Outcome = std::expected<void, QuorvelleError>;

StreamStateDto state_of(StreamStateDto::Kind kind) {
  StreamStateDto state;
  state.kind = kind;
  return state;
}

// The input being read and its pause. paused and paused_since are set and cleared together, since
// the grace check measures from the latter.
struct ActiveStream {
  explicit ActiveStream(runtime::mpsc::Receiver<AudioBytes> receiver)
      : input(std::move(receiver)) {}
  runtime::mpsc::Receiver<AudioBytes> input;
  bool paused = false;
  std::optional<runtime::TimePoint> paused_since;
};

class StreamActor {
 public:
  StreamActor(runtime::broadcast::Sender<StreamEvent> events,
              runtime::broadcast::Sender<AudioFrame> frames,
              std::shared_ptr<std::atomic<std::uint64_t>> forwarded, StreamInputSource inputs)
      : events_(std::move(events)),
        frames_(std::move(frames)),
        forwarded_(std::move(forwarded)),
        inputs_(inputs ? std::move(inputs) : StreamInputSource(&make_stream_input)) {}

  boost::asio::awaitable<void> run(StreamProcessorHandle::Queue requests) {
    for (;;) {
      // Named first: g++ 12 destroys temporaries of a co_await twice.
      auto turning = turn(requests);
      if (!co_await std::move(turning)) co_return;
    }
  }

  // One request or one packet; false once the request queue has closed.
  boost::asio::awaitable<bool> turn(StreamProcessorHandle::Queue& requests) {
    // With no stream there is no input to select on, so the actor waits for requests alone.
    if (!active_) {
      auto request = co_await requests.recv();
      if (!request) co_return false;
      handle(std::move(*request));
      co_return true;
    }
    // Neither source has priority: select starts each look at a random one.
    auto outcome = co_await runtime::select(runtime::on(requests), runtime::on(active_->input));
    // The index follows the argument order of select: 0 is a request, 1 a packet.
    if (outcome.index() == 0) {
      auto& request = std::get<0>(outcome);
      // A closed request queue ends the actor even in the middle of a stream.
      if (!request) co_return false;
      handle(std::move(*request));
      co_return true;
    }
    auto& packet = std::get<1>(outcome);
    if (packet) {
      on_packet(std::move(*packet));
    } else {
      on_input_closed();
    }
    co_return true;
  }

 private:
  void handle(StreamProcessorCommand command) {
    std::visit([this](auto& request) { answer(request); }, command.value);
  }

  void answer(StreamProcessorCommand::Start& request) {
    if (active_) {
      (void)request.reply.send(std::unexpected(QuorvelleError::internal("STREAM_ALREADY_RUNNING")));
      return;
    }
    // Forgets the failure of the previous stream; left in place, it would make Pause and Resume do
    // nothing on the new one.
    last_error_.reset();
    auto input = inputs_();
    active_.emplace(std::move(input.receiver));
    // A reply nobody takes drops the only sender: the stream then ends as input closed.
    (void)request.reply.send(std::move(input.sender));
  }

  void answer(StreamProcessorCommand::Stop& request) {
    // What the input took before the stop is the stream's end: it goes out, not away.
    while (active_) {
      auto packet = active_->input.try_recv();
      if (!packet) break;
      on_packet(std::move(*packet));
    }
    active_.reset();
    // Published before the reply, so a caller that has its answer knows the idle event is already
    // out. This also happens when no stream was running.
    publish(state_of(StreamStateDto::Kind::idle));
    last_error_.reset();
    (void)request.reply.send(Outcome{});
  }

  void answer(StreamProcessorCommand::Pause& request) {
    if (!last_error_ && active_) {
      // A repeated Pause keeps the first time, so it cannot stretch the grace period.
      if (!active_->paused) active_->paused_since = runtime::now();
      active_->paused = true;
      publish(state_of(StreamStateDto::Kind::paused));
    }
    (void)request.reply.send(Outcome{});
  }

  void answer(StreamProcessorCommand::Resume& request) {
    if (!last_error_ && active_) {
      active_->paused = false;
      active_->paused_since.reset();
    }
    (void)request.reply.send(Outcome{});
  }

  void on_packet(AudioBytes bytes) {
    if (active_->paused) {
      const auto since = active_->paused_since ? runtime::now() - *active_->paused_since
                                               : runtime::Duration::zero();
      // Packets still under way when the pause was taken are dropped. One that arrives exactly at
      // the grace limit already counts as late and clears the pause.
      if (since < kPauseGrace) return;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
      TAVIO_WARN(kStreamProcessorTarget,
                 "[Quorvelle] stream actor: {} audio bytes arrived {}ms after pause (>{}ms grace) "
                 "— desktop/device pause-state diverged. Self-healing: clearing paused flag and "
                 "forwarding frame. Subsequent frames pass without re-warning.",
                 bytes.size(), ms, kPauseGrace.count());
      active_->paused = false;
      active_->paused_since.reset();
    }
    const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                           runtime::wall_now().time_since_epoch())
                           .count();
    // With no listener the frame is simply not wanted, and its number goes to the next one.
    const std::uint64_t sequence = forwarded_->load(std::memory_order_relaxed) + 1;
    // The counter moves only after a successful send: at 7 the frame goes out as 8, and if nobody
    // listens it stays at 7 and the next frame is 8 again, so listeners see no gap.
    if (frames_.send(AudioFrame{std::move(bytes), static_cast<std::int64_t>(stamp), sequence})) {
      forwarded_->store(sequence, std::memory_order_release);
    }
  }

  void on_input_closed() {
    StreamErrorDto error;
    error.code = "INPUT_CLOSED";
    error.message = "stream input closed";
    error.recoverable = true;
    // The error goes out before the failed state, and both are copied from `error`, which is moved
    // into last_error_ only at the end.
    publish(error);
    auto failed = state_of(StreamStateDto::Kind::failed);
    failed.code = error.code;
    failed.message = error.message;
    failed.recoverable = error.recoverable;
    publish(failed);
    active_.reset();
    last_error_ = std::move(error);
  }

  void publish(StreamEvent event) { (void)events_.send(std::move(event)); }

  runtime::broadcast::Sender<StreamEvent> events_;
  runtime::broadcast::Sender<AudioFrame> frames_;
  std::shared_ptr<std::atomic<std::uint64_t>> forwarded_;
  StreamInputSource inputs_;
  std::optional<ActiveStream> active_;
  std::optional<StreamErrorDto> last_error_;
};

}  // namespace

StreamInput make_stream_input() {
  auto [sender, receiver] = runtime::mpsc::channel<AudioBytes>(kStreamInputCapacity);
  return {std::move(sender), std::move(receiver)};
}

SpawnedStreamProcessor spawn_stream_processor(runtime::Runtime& runtime, StreamInputSource inputs) {
  auto [handle, requests] = StreamProcessorHandle::channel(kStreamRequestCapacity);
  auto [events, first_event_listener] =
      runtime::broadcast::channel<StreamEvent>(kStreamEventCapacity);
  auto [frames, first_frame_listener] =
      runtime::broadcast::channel<AudioFrame>(kAudioFrameCapacity);
  auto forwarded = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Copies the senders and the counter before the next statement moves them into the actor; the
  // other order would leave the feeds with moved-from ends.
  StreamFeeds feeds(events, frames, handle.input_losses(), forwarded);
  auto actor = std::make_shared<StreamActor>(std::move(events), std::move(frames),
                                             std::move(forwarded), std::move(inputs));
  // Detached: the task ends when the last handle (its request sender) is dropped.
  (void)runtime.spawn([actor = std::move(actor),
                       requests = std::move(requests)]() mutable -> boost::asio::awaitable<void> {
    co_await actor->run(std::move(requests));
  });
  return {std::move(handle), std::move(feeds)};
}

// Loudness of unsigned 8-bit samples as a root mean square from 0 to 1, with 128 as silence. The
// factor is 1/128: bytes 64 and 192 become -0.5 and 0.5, giving 0.5. Empty input returns 0 early,
// which avoids a division by zero.
float pcm_u8_rms_level(const AudioBytes& bytes) {
  if (bytes.empty()) return 0.0F;
  double sum = 0.0;
  for (const std::uint8_t b : bytes) {
    const double sample = (static_cast<double>(b) - 128.0) * 0.0078125;
    sum += sample * sample;
  }
  const double rms = std::sqrt(sum / static_cast<double>(bytes.size()));
  return static_cast<float>(std::min(rms, 1.0));
}

}  // namespace tavio::quorvelle
