#pragma once
// What the device layer runs for a first-generation capture: the data callback that writes each
// captured buffer into the capture's WAV writer (never waiting for its lock), the error callbacks
// of the capture streams and of the silence stream, and the silence stream itself (zeros played
// on the output device whose loopback the speaker capture records).

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "app/audio/capture_devices/starts/first_generation/v1_capture_side.h"
#include "app/audio/capture_devices/starts/first_generation/v1_wav_writer.h"
#include "app/audio/record/capture_events.h"
#include "app/audio/record/frame.h"
#include "platform/audio/device.h"

namespace tavio::app::audio {

// The sample types a first-generation stream is built with.
template <typename T>
concept V1Sample = std::same_as<T, std::int8_t> || std::same_as<T, std::int16_t> ||
                   std::same_as<T, std::int32_t> || std::same_as<T, float>;

// Owned by one stream's data callback.
struct V1WriteTarget {
  V1SharedWriter writer;
  CaptureEventsPtr events;  // null: a full file is only logged
  const V1Side* side = &kMicrophoneV1;
  bool full_reported = false;
};

namespace detail {
std::expected<void, std::string> write_one(V1WavWriter& writer, std::int32_t sample);
std::expected<void, std::string> write_one(V1WavWriter& writer, float sample);
// Logs one failed sample; true when the file is full and the buffer's rest is to be dropped
// (the first time, the UI is told).
bool v1_sample_failed(V1WriteTarget& target, bool silent, const std::string& error);
}  // namespace detail

// A buffer that holds any sound is written as it is (a float NaN counts as sound, -0.0 does
// not); a silent one as zeros of its own length. Dropped while the stream task holds the lock,
// ignored once the writer has been taken out.
template <V1Sample T>
void write_captured_samples(std::span<const T> samples, V1WriteTarget& target) {
  auto guard = target.writer->try_lock();
  if (!guard) return;
  V1WavWriter* writer = (**guard).get();
  if (writer == nullptr) return;
  const bool sound = std::any_of(samples.begin(), samples.end(), [](T s) { return s != T{0}; });
  const auto silence = sound ? std::vector<T>() : silent_samples<T>(samples.size());
  const std::span<const T> written = sound ? samples : std::span<const T>(silence);
  for (const T sample : written) {
    auto outcome = detail::write_one(*writer, sample);
    if (!outcome && detail::v1_sample_failed(target, !sound, outcome.error())) return;
  }
}

// The error callbacks of the capture streams: logged and told to the UI; the capture goes on.
void v1_stream_error(const V1Side& side, const CaptureEventsPtr& events,
                     const platform::audio::AudioError& error);
// The silence stream's: logged only.
void silence_stream_error(const platform::audio::AudioError& error);

void fill_silence(std::span<float> buffer);

// A playing 32-bit float output stream of zeros on `device`.
std::expected<std::unique_ptr<platform::audio::Stream>, platform::audio::AudioError>
build_silence_stream(platform::audio::Device& device, const platform::audio::StreamConfig& config);

}  // namespace tavio::app::audio
