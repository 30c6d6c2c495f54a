/*
 * Runs one capture from opening the client to stopping it. Packet bytes join the back of a byte
 * queue; ChunkSender takes stereo frames off its front, gathers them into chunks and offers each
 * through the hold-back to the frame channel. The loop ends when capture_running is cleared, the
 * sender reports Pass::end or the size query has failed too often. Held audio then gets its last
 * offer before the stream is stopped.
 */
#include "app/audio/record/producers/process_loopback/process_loopback_capture.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "app/audio/record/producers/process_loopback/process_loopback_log.h"

namespace tavio::app::audio {

namespace {

using platform::audio::kLoopbackFrameBytes;
using platform::audio::LoopbackSetupStage;

enum class Pass { go_on, end };

// Keeps a reference to the context, which must therefore outlive it. Samples short of a full chunk
// stay here between drains, as bytes short of a frame stay in the queue.
class ChunkSender {
 public:
  explicit ChunkSender(LoopbackCaptureContext& context)
      : context_(context), hold_back_(context.max_held_samples) {
    samples_.reserve(kLoopbackChunkSamples);
  }

  // At the run's end: held-back audio gets one last chance to go out.
  void flush_held() {
    // An empty frame is offered merely to make the hold-back try its held audio again; going past
    // send() keeps it out of the callbacks count.
    if (hold_back_.buffers_held() == 0) return;
    (void)offer(Frame{});
  }

  // Takes whole frames off the front of the queue; fewer than a frame's bytes stay for the next
  // packet to complete.
  Pass drain(std::deque<std::byte>& queue) {
    while (queue.size() >= kLoopbackFrameBytes) {
      std::byte frame[kLoopbackFrameBytes];
      std::copy_n(queue.begin(), kLoopbackFrameBytes, frame);
      queue.erase(queue.begin(), queue.begin() + kLoopbackFrameBytes);
      float left = 0;
      float right = 0;
      // Copying the bytes avoids reading floats through a pointer that may be misaligned.
      std::memcpy(&left, frame, sizeof left);
      std::memcpy(&right, frame + sizeof left, sizeof right);
      samples_.push_back(left);
      samples_.push_back(right);
      // Samples arrive in pairs and the chunk size is even, so the count meets 1920 exactly, after
      // 960 frames, and the equality test cannot be stepped over.
      if (samples_.size() == kLoopbackChunkSamples && send() == Pass::end) return Pass::end;
    }
    return Pass::go_on;
  }

 private:
  Pass send() {
    Frame chunk(samples_.begin(), samples_.end());
    samples_.clear();
    context_.stats->callbacks.fetch_add(1);
    return offer(std::move(chunk));
  }

  Pass offer(Frame chunk) {
    const auto offered = hold_back_.offer(context_.frame_sender, std::move(chunk));
    // Drops are judged before the outcome, so a failed integrity verdict ends the capture even if
    // this same offer was sent.
    if (offered.dropped_now > 0 && dropped(offered.dropped_now) == Pass::end) return Pass::end;
    switch (offered.outcome) {
      case FrameHoldBack::Outcome::sent:
        context_.integrity_monitor->record_success();
        if (offered.ended_burst) log_loopback_burst_ended(*offered.ended_burst);
        return Pass::go_on;
      case FrameHoldBack::Outcome::held:
        // Counts an overrun when the first buffer is held, not again for each further chunk that
        // joins it.
        if (hold_back_.buffers_held() == 1) context_.stats->overruns.fetch_add(1);
        return Pass::go_on;
      case FrameHoldBack::Outcome::closed:
        log_loopback_channel_closed(*context_.channel_closed_reported);
        return Pass::end;
    }
    return Pass::go_on;
  }

  // Held-back audio given up to stay within the bound: a drop, which a long enough run of ends
  // the capture as a critical data loss.
  Pass dropped(std::uint64_t samples) {
    context_.stats->buffers_dropped.fetch_add(1);
    context_.stats->samples_dropped.fetch_add(samples);
    // Each offer that gives up audio is one drop for the monitor, however many samples it lost;
    // sent chunks report success to the same monitor.
    auto verdict = context_.integrity_monitor->record_drop();
    auto* failed = std::get_if<IntegrityStatus::Failed>(&verdict.value);
    if (failed == nullptr) return Pass::go_on;
    log_loopback_critical_data_loss(failed->reason);
    if (context_.events) {
      context_.events->emit_error(fmt::format("Data integrity issue: {}", failed->reason),
                                  std::nullopt);
    }
    // Clearing the shared flag shows its other holders that the run is over, not just this loop.
    context_.capture_running->exchange(false);
    return Pass::end;
  }

  LoopbackCaptureContext& context_;
  FrameHoldBack hold_back_;
  std::vector<float> samples_;
};

// Silence is silence, whatever bytes the packet came with.
void append_packet(std::deque<std::byte>& queue, const platform::audio::LoopbackPacket& packet) {
  // A silent packet keeps its byte length so that later frames stay aligned: 10 bytes become two
  // zero floats, 8 bytes, plus 2 single zero bytes.
  if (!packet.silent) {
    queue.insert(queue.end(), packet.bytes.begin(), packet.bytes.end());
    return;
  }
  const Frame zeros = silent_frame(packet.bytes.size() / sizeof(float));
  const auto* bytes = reinterpret_cast<const std::byte*>(zeros.data());
  queue.insert(queue.end(), bytes, bytes + zeros.size() * sizeof(float));
  queue.insert(queue.end(), packet.bytes.size() % sizeof(float), std::byte{0});
}

using Opened = std::expected<std::unique_ptr<platform::audio::ProcessLoopbackCapture>,
                             platform::audio::LoopbackSetupFailure>;

// Opening runs on a helper thread so that a platform that never completes the activation
// cannot hold this run (and a Pause or Stop waiting for it) for ever; a late capture is
// released by that thread.
Opened open_within_bound(std::shared_ptr<platform::audio::ProcessLoopbackClient> client,
                         platform::audio::LoopbackTarget target) {
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Opened> result;
  };
  // Shared ownership lets the helper finish after this function has given up: it then holds the
  // last reference, and letting go of it destroys the late result.
  auto pending = std::make_shared<Pending>();
  try {
    std::thread([client = std::move(client), target, pending] {
      Opened result = client->open(target);
      std::lock_guard lock(pending->mu);
      pending->result.emplace(std::move(result));
      pending->cv.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(platform::audio::LoopbackSetupFailure{
        platform::audio::LoopbackSetupStage::activation, error.what()});
  }
  std::unique_lock lock(pending->mu);
  // The predicate covers both a result stored before the wait began and spurious wake-ups.
  if (!pending->cv.wait_for(lock, target.activation_timeout,
                            [&] { return pending->result.has_value(); })) {
    return std::unexpected(platform::audio::LoopbackSetupFailure{
        platform::audio::LoopbackSetupStage::activation,
        fmt::format("activation did not complete within {} ms",
                    target.activation_timeout.count())});
  }
  return std::move(*pending->result);
}

}  // namespace

RecordError loopback_setup_error(const platform::audio::LoopbackSetupFailure& failure) {
  std::string_view text = "";
  switch (failure.stage) {
    case LoopbackSetupStage::init: text = "WASAPI init failed: {}"; break;
    case LoopbackSetupStage::activation: text = "Process loopback init failed: {}"; break;
    case LoopbackSetupStage::client_init: text = "Client init failed: {}"; break;
    case LoopbackSetupStage::event: text = "Failed to get event handle: {}"; break;
    case LoopbackSetupStage::capture_client: text = "Failed to get capture client: {}"; break;
  }
  // The format string is picked at run time, so it cannot be checked at compile time; each text
  // must hold exactly one placeholder.
  return RecordError::device_error(fmt::format(fmt::runtime(text), failure.text));
}

std::expected<void, RecordError> process_loopback_capture(LoopbackCaptureContext context) {
  auto opened = open_within_bound(
      context.client, {context.process_id, context.start_time, context.activation_timeout});
  if (!opened) return std::unexpected(loopback_setup_error(opened.error()));
  std::unique_ptr<platform::audio::ProcessLoopbackCapture> capture = std::move(*opened);
  if (auto started = capture->start(); !started) {
    return std::unexpected(process_loopback_start_error(started.error()));
  }
  log_loopback_capture_started(context.process_id);

  std::deque<std::byte> queue;
  ChunkSender chunks(context);
  PacketSizeFailures failures;
  while (context.capture_running->load()) {
    auto size = capture->next_packet_size();
    if (!size) {
      // A failed size query reads nothing, yet the pass still drains and waits unless the failure
      // count has run out.
      if (failures.failed(size.error())) break;
    } else {
      failures.succeeded();
      if (*size != 0) {
        if (auto packet = capture->read_packet()) {
          append_packet(queue, *packet);
        } else {
          // A failed read is logged and the loop goes on; it does not count towards the size-query
          // limit.
          log_loopback_read_error(packet.error());
        }
      }
    }
    if (chunks.drain(queue) == Pass::end) break;
    capture->wait_for_audio(kLoopbackEventWait);
  }
  // Has to come after the last drain, and runs however the loop ended.
  chunks.flush_held();
  capture->stop();
  log_loopback_capture_stopped(context.process_id);
  // Fewer than a chunk's samples are dropped with the rest.
  return {};
}

}  // namespace tavio::app::audio
