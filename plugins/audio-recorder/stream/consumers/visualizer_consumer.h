#pragma once
// Turns a chunk stream into five level bars sent about 30 times a second ("AUDIO_LEVELS").
// A warm-up of some ticks with a full ring suppresses the first, unsettled readings.

#include <array>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "plugins/audio-recorder/recorder_error.h"
#include "plugins/audio-recorder/stream/consumers/level_analysis.h"
#include "plugins/audio-recorder/stream/types.h"

namespace tavio::audio_recorder {

inline constexpr const char* kAudioLevelsEvent = "AUDIO_LEVELS";

struct AudioLevelsPayload {
  std::array<float, kBandCount> levels{};
  std::int64_t ts = 0;  // wall-clock milliseconds since the epoch; 0 before it
};

// {"source": "mic", "levels": [five numbers], "ts": …}
nlohmann::ordered_json to_json(const AudioLevelsPayload& payload);

// Where the bars go: the application's pages, or a test.
using LevelsSink = std::function<void(const AudioLevelsPayload&)>;

class VisualizerConsumer {
 public:
  VisualizerConsumer(LevelsSink sink, std::uint32_t warmup_frames);

  // Runs until stop() clears the running flag; an ended chunk stream keeps the loop ticking on
  // the last samples. Never fails.
  boost::asio::awaitable<std::expected<void, RecorderError>> run(ChunkReceiver chunks);
  std::expected<void, RecorderError> stop();
  bool is_running() const { return is_running_->load(); }

 private:
  LevelsSink sink_;
  std::uint32_t warmup_frames_;
  std::shared_ptr<std::atomic<bool>> is_running_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tavio::audio_recorder
