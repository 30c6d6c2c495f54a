/*
 * Picks the sample type from the buffer's run-time format and decodes into a new float vector of
 * the same length. The format check and the conversion switch must list the same formats, because
 * a stream is opened on the word of the first and its buffers are read by the second.
 */
#include "plugins/audio-recorder/stream/producers/input_conversion.h"

#include <cstddef>
#include <cstdint>

#include "platform/audio/sample_convert.h"

namespace tavio::audio_recorder {

namespace pa = platform::audio;

bool is_supported_input_format(pa::SampleFormat format) {
  return format == pa::SampleFormat::I16 || format == pa::SampleFormat::U16 ||
         format == pa::SampleFormat::F32;
}

namespace {

template <pa::Sample T>
std::vector<float> decode(const pa::InputBuffer& buffer) {
  auto samples = buffer.samples<T>();
  std::vector<float> out(samples.size());
  // Decoding follows the buffer's own format, so T has to match it, as the switch below ensures.
  pa::decode_samples(reinterpret_cast<const std::byte*>(samples.data()), samples.size(),
                     buffer.format(), out);
  return out;
}

}  // namespace

std::optional<std::vector<float>> convert_input_buffer(const pa::InputBuffer& buffer) {
  switch (buffer.format()) {
    case pa::SampleFormat::I16:
      return decode<std::int16_t>(buffer);
    case pa::SampleFormat::U16:
      return decode<std::uint16_t>(buffer);
    case pa::SampleFormat::F32:
      return decode<float>(buffer);
    default:
      return std::nullopt;
  }
}

}  // namespace tavio::audio_recorder
