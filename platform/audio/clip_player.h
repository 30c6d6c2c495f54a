#pragma once
// Short sound clips played on an output device: a WAV decoder that reads from memory, and
// playbacks that start at once, can be asked whether sound is still queued and can be cut
// off at any moment. Works on every host backend (PulseAudio, simulated), through its output
// streams.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/device.h"
#include "platform/audio/host.h"

namespace tavio::platform::audio {

// Interleaved 16-bit samples.
struct PcmClip {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<std::int16_t> samples;
};

// Any WAV libsndfile reads (PCM of any width, float), converted to 16-bit.
std::expected<PcmClip, std::string> decode_wav(std::string_view bytes);

// One clip playing. Destroying it stops it.
class ClipPlayback {
 public:
  virtual ~ClipPlayback() = default;
  // True until every sample has been handed to the device.
  virtual bool has_queued_sound() const = 0;
  virtual void stop() = 0;
};

class ClipOutput {
 public:
  virtual ~ClipOutput() = default;
  // Starts the clip on a new playback, at unity volume.
  virtual std::expected<std::unique_ptr<ClipPlayback>, std::string> play(PcmClip clip) = 0;
};

// The host's default output device at the time of the call; fails when there is none.
std::expected<std::unique_ptr<ClipOutput>, std::string> open_default_clip_output(Host& host);
// A given output device.
std::unique_ptr<ClipOutput> clip_output_on(DevicePtr device);

}  // namespace tavio::platform::audio
