#pragma once
// What flows from a microphone producer to its consumers.

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/broadcast.h"

namespace tavio::audio_recorder {

struct AudioChunk {
  // One input buffer, interleaved by channel; shared by every receiver without copying.
  std::shared_ptr<const std::vector<float>> samples;
  std::uint64_t timestamp_ms = 0;  // wall clock when the buffer arrived
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// What both owners ask for; the device's own default format is what is opened.
struct ProducerConfig {
  std::uint64_t buffer_size = 1024;
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
};

using ChunkSender = runtime::broadcast::Sender<AudioChunk>;
using ChunkReceiver = runtime::broadcast::Receiver<AudioChunk>;

inline constexpr std::size_t kChunkChannelCapacity = 100;

}  // namespace tavio::audio_recorder
