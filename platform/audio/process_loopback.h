#pragma once
// Capture of what one process and every process below it play, in one fixed format: 48000 Hz,
// two interleaved channels, 32-bit little-endian float. Opening a capture runs through stages
// that fail separately (the caller words each), and a capture is read packet by packet.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavio::platform::audio {

inline constexpr std::uint32_t kLoopbackSampleRate = 48000;
inline constexpr std::uint16_t kLoopbackChannels = 2;
inline constexpr std::size_t kLoopbackFrameBytes = 8;  // two floats

enum class LoopbackSetupStage {
  init,            // the platform's audio layer on this thread
  activation,      // the loopback client for the process tree (bounded by activation_timeout)
  client_init,     // the client opened in the fixed format
  event,           // the notification of new audio
  capture_client,  // the reader of captured packets
};

struct LoopbackSetupFailure {
  LoopbackSetupStage stage;
  std::string text;
};

struct LoopbackTarget {
  std::uint32_t process_id = 0;
  // The start time the caller saw (clock ticks since boot): the id must still name that process,
  // since ids are reused. Absent: not checked.
  std::optional<std::uint64_t> start_time;
  std::chrono::milliseconds activation_timeout{5000};
};

// One packet as captured. `silent`: the packet stands for silence whatever its bytes hold.
struct LoopbackPacket {
  std::vector<std::byte> bytes;
  bool silent = false;
};

class ProcessLoopbackCapture {
 public:
  virtual ~ProcessLoopbackCapture() = default;
  virtual std::expected<void, std::string> start() = 0;
  // Failures are of no interest to anyone.
  virtual void stop() = 0;
  // Frames in the next packet; 0 when none is waiting.
  virtual std::expected<std::uint32_t, std::string> next_packet_size() = 0;
  virtual std::expected<LoopbackPacket, std::string> read_packet() = 0;
  // Returns when audio may have arrived, or after `timeout`.
  virtual void wait_for_audio(std::chrono::milliseconds timeout) = 0;
};

class ProcessLoopbackClient {
 public:
  virtual ~ProcessLoopbackClient() = default;
  // The capture comes back opened, not started.
  virtual std::expected<std::unique_ptr<ProcessLoopbackCapture>, LoopbackSetupFailure> open(
      const LoopbackTarget& target) = 0;
};

}  // namespace tavio::platform::audio
