#pragma once
// The plain records every capture shares: its settings, its source, the stream format a
// producer hands to the consumers and the format it reports to the recorder.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tavio::app::audio {

struct IntegrityConfig {
  std::chrono::nanoseconds window = std::chrono::seconds(10);
  std::chrono::nanoseconds grace_period = std::chrono::seconds(3);
  std::uint64_t max_consecutive_drops = 200;
  double max_drop_rate = 0.01;
  // Read by the WAV writer: it ends as soon as it hears of an integrity failure.
  bool auto_terminate = true;
};

// The values the recorder sets at every session start.
struct CaptureConfig {
  std::uint64_t batch_size = 8192;        // samples
  std::uint64_t channel_capacity = 128;   // frames; at least 1
  std::uint64_t max_buffer_size = 1048576;  // samples
  std::uint64_t max_write_errors = 10;
  IntegrityConfig integrity;
  std::chrono::nanoseconds write_timeout = std::chrono::seconds(15);
  std::chrono::nanoseconds silence_timeout = std::chrono::milliseconds(200);
};

// What one capture records.
struct CaptureSource {
  struct DefaultInput {
    friend bool operator==(const DefaultInput&, const DefaultInput&) = default;
  };
  struct InputDevice {
    std::string name;
    friend bool operator==(const InputDevice&, const InputDevice&) = default;
  };
  // The loopback of the named output device, or of the default one.
  struct OutputLoopback {
    std::optional<std::string> name;
    friend bool operator==(const OutputLoopback&, const OutputLoopback&) = default;
  };
  struct ProcessLoopback {
    std::uint32_t process_id = 0;
    friend bool operator==(const ProcessLoopback&, const ProcessLoopback&) = default;
  };
  std::variant<DefaultInput, InputDevice, OutputLoopback, ProcessLoopback> kind;
  friend bool operator==(const CaptureSource&, const CaptureSource&) = default;
};

// The kind label and the device name that capture log lines and UI texts write:
// ("microphone", "default device"), ("microphone", name), ("system audio", name or
// "default device"), ("process", "Process <pid>").
struct SourceLabels {
  std::string_view kind;
  std::string name;
};
SourceLabels source_labels(const CaptureSource& source);

enum class WavSampleFormat { Float, Int };

// The stream format a producer hands, once, to the WAV writer and to the visualiser.
struct WavSpec {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 32;
  WavSampleFormat sample_format = WavSampleFormat::Float;
  friend bool operator==(const WavSpec&, const WavSpec&) = default;
};

// WavSpec { channels: 2, sample_rate: 48000, bits_per_sample: 32, sample_format: Float }
std::string wav_spec_debug(const WavSpec& spec);

// The format a producer reports to the recorder with its name.
struct AudioSpec {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  friend bool operator==(const AudioSpec&, const AudioSpec&) = default;
};

}  // namespace tavio::app::audio
