/*
 * Turns failures met on the device layer's callbacks into log lines and UI events, and builds the
 * stream that plays zeros. The header's write loop passes a sample to write_one and hands a
 * failure to v1_sample_failed, whose answer decides whether the loop goes on or drops the rest of
 * the buffer. The flag in V1WriteTarget carries the "already reported" state from one buffer to
 * the next.
 */
#include "app/audio/capture_devices/starts/first_generation/v1_stream_callbacks.h"

#include <cstring>

#include "base/log.h"

namespace tavio::app::audio {

namespace {
constexpr std::string_view kCallbackTarget = "app::audio::capture_devices::stream";
}  // namespace

namespace detail {

// Samples of 8 and 16 bits also land here, because integer promotion beats conversion to float in
// overload resolution.
std::expected<void, std::string> write_one(V1WavWriter& writer, std::int32_t sample) {
  return writer.write_sample(sample);
}

std::expected<void, std::string> write_one(V1WavWriter& writer, float sample) {
  return writer.write_sample(sample);
}

bool v1_sample_failed(V1WriteTarget& target, bool silent, const std::string& error) {
  // The full file is recognised by its error text alone, so make_room must keep returning exactly
  // kWavSizeLimitText. Other errors return false and the loop tries the next sample.
  if (error != kWavSizeLimitText) {
    TAVIO_ERROR(kCallbackTarget, "{}{}",
                silent ? "Failed to write silent sample: " : "Failed to write sample: ", error);
    return false;
  }
  // Once the size fields are used up every sample would fail: one report, then quiet.
  if (!target.full_reported) {
    target.full_reported = true;
    TAVIO_ERROR(target.side->target, "{} {}; nothing more is recorded", target.side->tag, error);
    if (target.events) {
      target.events->emit_error(std::string(target.side->ui_prefix) + error,
                                std::string(target.side->stream_error_code));
    }
  }
  return true;
}

}  // namespace detail

void v1_stream_error(const V1Side& side, const CaptureEventsPtr& events,
                     const platform::audio::AudioError& error) {
  const std::string text = error.message();
  TAVIO_ERROR(side.target, "{} an error occurred on stream: {}", side.tag, text);
  if (events) events->emit_error(std::string(side.ui_prefix) + text, std::string(side.stream_error_code));
}

void silence_stream_error(const platform::audio::AudioError& error) {
  TAVIO_ERROR(kCallbackTarget, "An error occurred on stream: {}", error.message());
}

void fill_silence(std::span<float> buffer) {
  // An empty span may hold a null pointer, which memset must not be given even for zero bytes.
  // All-zero bytes are 0.0f.
  if (!buffer.empty()) std::memset(buffer.data(), 0, buffer.size_bytes());
}

std::expected<std::unique_ptr<platform::audio::Stream>, platform::audio::AudioError>
build_silence_stream(platform::audio::Device& device, const platform::audio::StreamConfig& config) {
  auto stream = platform::audio::build_output_stream<float>(
      device, config, [](std::span<float> buffer) { fill_silence(buffer); },
      [](platform::audio::AudioError error) { silence_stream_error(error); });
  if (!stream) return std::unexpected(std::move(stream.error()));
  auto playing = (*stream)->play();
  // On this return the stream just built is released with its unique_ptr.
  if (!playing) return std::unexpected(std::move(playing.error()));
  return std::move(*stream);
}

}  // namespace tavio::app::audio
