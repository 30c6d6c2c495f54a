#pragma once
// The dictation recorder: one task that owns a microphone producer while the user dictates,
// keeps every captured sample in memory and hands the audio back as 16 kHz mono WAV, in drained
// chunks during the dictation and as the rest when it stops. Commands are served one at a time,
// in arrival order; the handle's operations send one and wait for its answer.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "plugins/audio-recorder/dictation/dictation_input_device.h"
#include "plugins/audio-recorder/recorder_error.h"
#include "plugins/audio-recorder/stream/producers/microphone_producer.h"
#include "plugins/audio-recorder/stream/types.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::audio_recorder {

using WavBytes = std::vector<std::uint8_t>;

struct DrainedChunk {
  WavBytes wav;
  std::uint64_t duration_ms = 0;
  std::uint64_t sample_count = 0;  // samples taken, all channels counted
};

enum class RecorderState { Idle, Recording, Processing };

namespace recorder_command {
struct Start {
  runtime::oneshot::Sender<std::expected<void, RecorderError>> reply;
  DeviceLostHandler on_lost{};
};
struct Stop {
  runtime::oneshot::Sender<std::expected<WavBytes, RecorderError>> reply;
};
struct Drain {
  runtime::oneshot::Sender<std::expected<std::optional<DrainedChunk>, RecorderError>> reply;
};
struct Cancel {
  runtime::oneshot::Sender<std::expected<void, RecorderError>> reply;
};
struct Listen {
  runtime::oneshot::Sender<std::optional<ChunkReceiver>> reply;
};
}  // namespace recorder_command

using RecorderCommand =
    std::variant<recorder_command::Start, recorder_command::Stop, recorder_command::Drain,
                 recorder_command::Cancel, recorder_command::Listen>;

inline constexpr std::size_t kRecorderCommandCapacity = 32;

class DictationRecorderHandle {
 public:
  explicit DictationRecorderHandle(runtime::mpsc::Sender<RecorderCommand> commands)
      : commands_(std::move(commands)) {}

  // `on_lost`: told when the recording's device goes away (the capture has then ended).
  boost::asio::awaitable<std::expected<void, RecorderError>> start_dictation_recording(
      DeviceLostHandler on_lost = {});
  boost::asio::awaitable<std::expected<WavBytes, RecorderError>> stop_dictation_recording();
  boost::asio::awaitable<std::expected<std::optional<DrainedChunk>, RecorderError>>
  drain_dictation_chunk();
  boost::asio::awaitable<std::expected<void, RecorderError>> cancel_dictation_recording();
  // A receiver of the live chunks while a recording runs; none otherwise.
  boost::asio::awaitable<std::optional<ChunkReceiver>> listen_dictation_audio();

 private:
  runtime::mpsc::Sender<RecorderCommand> commands_;
};

// Starts the recorder task on `runtime`. It lives until every copy of the handle is gone.
DictationRecorderHandle spawn_dictation_recorder(runtime::Runtime& runtime, MicrophoneSource source,
                                                 std::shared_ptr<DictationInputStore> input_device);

}  // namespace tavio::audio_recorder
