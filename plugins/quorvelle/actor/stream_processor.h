#pragma once
// The stream processor of the recorder's live audio: one task, started once with the plugin,
// that takes the audio packets of the running stream, holds them back while the recording is
// paused, stamps each one passed on with its arrival time and offers it as a frame to every
// listener; the stream's states and errors go out as events. It decodes and stores nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "plugins/quorvelle/actor/stream_processor_handle.h"
#include "plugins/quorvelle/dto/command_records.h"
#include "runtime/broadcast.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::quorvelle {

inline constexpr std::size_t kStreamRequestCapacity = 16;
inline constexpr std::size_t kStreamEventCapacity = 256;
inline constexpr std::size_t kAudioFrameCapacity = 128;
// A packet this long after a pause means the device went on recording without us.
inline constexpr std::chrono::milliseconds kPauseGrace{500};

struct AudioFrame {
  AudioBytes bytes;
  std::int64_t timestamp_ms = 0;  // UTC, milliseconds since the Unix epoch, at forwarding
  // 1 for the first frame the processor forwarded, one more for each after it.
  std::uint64_t sequence = 0;
};

using StreamEvent = std::variant<StreamStateDto, StreamErrorDto>;

// Where listeners attach: the event forwarder to the events, the online session to the frames.
// A listener that falls behind by more than the capacity loses the oldest values and is told
// how many it missed.
class StreamFeeds {
 public:
  StreamFeeds(runtime::broadcast::Sender<StreamEvent> events,
              runtime::broadcast::Sender<AudioFrame> frames,
              std::shared_ptr<std::atomic<std::uint64_t>> input_losses =
                  std::make_shared<std::atomic<std::uint64_t>>(0),
              std::shared_ptr<std::atomic<std::uint64_t>> frames_forwarded =
                  std::make_shared<std::atomic<std::uint64_t>>(0))
      : events_(std::move(events)),
        frames_(std::move(frames)),
        input_losses_(std::move(input_losses)),
        frames_forwarded_(std::move(frames_forwarded)) {}
  runtime::broadcast::Receiver<StreamEvent> subscribe_events() const { return events_.subscribe(); }
  runtime::broadcast::Receiver<AudioFrame> subscribe_frames() const { return frames_.subscribe(); }
  // The live audio packets lost before they became frames, counted since the plugin started:
  // a listener takes the difference over the span it cares about.
  std::uint64_t input_losses() const { return input_losses_->load(std::memory_order_relaxed); }
  // The sequence number of the last frame forwarded to the listeners (0: none yet). Once a stop
  // has been answered, no frame of that stream comes after it.
  std::uint64_t frames_forwarded() const {
    return frames_forwarded_->load(std::memory_order_acquire);
  }

 private:
  runtime::broadcast::Sender<StreamEvent> events_;
  runtime::broadcast::Sender<AudioFrame> frames_;
  std::shared_ptr<std::atomic<std::uint64_t>> input_losses_;
  std::shared_ptr<std::atomic<std::uint64_t>> frames_forwarded_;
};

struct SpawnedStreamProcessor {
  StreamProcessorHandle handle;
  StreamFeeds feeds;
};

// A started stream's input: the device manager pushes the recorder's audio into `sender`, and
// the processor reads `receiver`.
struct StreamInput {
  AudioSender sender;
  runtime::mpsc::Receiver<AudioBytes> receiver;
};
// Makes the input of each stream the processor starts.
using StreamInputSource = std::function<StreamInput()>;

// A queue of kStreamInputCapacity packets, read directly.
StreamInput make_stream_input();

// Starts the task; it ends once every handle is gone. Each stream reads the input `inputs`
// makes (make_stream_input when none is given).
SpawnedStreamProcessor spawn_stream_processor(runtime::Runtime& runtime,
                                              StreamInputSource inputs = {});

// The level of bytes read as unsigned 8-bit PCM: the root mean square of (b - 128) / 128,
// at most 1.0; 0 for no bytes.
float pcm_u8_rms_level(const AudioBytes& bytes);

}  // namespace tavio::quorvelle
