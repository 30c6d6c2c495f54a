#pragma once
// The WAV writer of a first-generation capture: samples stored at the device's own width (8-bit
// offset by 128, 16- and 32-bit two's complement, 32-bit float), gathered in an 8,192-byte buffer
// that goes to the working WAV file whenever it is full. The file's size fields are valid after
// every flush; finalisation flushes the rest and completes them.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/audio/record/consumers/wav_file.h"
#include "platform/audio/stream_config.h"
#include "runtime/async_mutex.h"

namespace tavio::app::audio {

inline constexpr std::size_t kV1WriteBufferBytes = 8192;
inline constexpr std::string_view kV1UnsupportedFormatText =
    "The wave format of the file is not supported.";
inline constexpr std::string_view kV1PartialFrameText =
    "The number of samples written is not a multiple of the number of channels.";

// The file format of a device's default configuration: its channels and rate, its sample width
// (I24 in 32 bits), float for F32 and F64.
WavSpec wav_spec_from_config(const platform::audio::SupportedStreamConfig& config);

class V1WavWriter {
 public:
  // Creates (or empties) the file and writes its header. A width the writer cannot store (the
  // 64-bit formats) fails with kV1UnsupportedFormatText and leaves the file empty.
  static std::expected<std::unique_ptr<V1WavWriter>, std::string> create(const std::string& path,
                                                                         const WavSpec& spec,
                                                                         WavFileSystem& files);
  // Continues a working WAV file of the same format at `path` (a recording resumed into its
  // working files): samples go after its last whole frame and the sizes stay exact. Fails with
  // the reason when the file is of another format or not such a WAV file, and with no reason
  // when there is nothing to continue (no file, or an emptied one).
  static std::expected<std::unique_ptr<V1WavWriter>, std::optional<std::string>> append(
      const std::string& path, const WavSpec& spec, WavFileSystem& files);
  // Not finalised: what is buffered is written and the sizes rewritten, errors ignored.
  ~V1WavWriter();
  V1WavWriter(const V1WavWriter&) = delete;
  V1WavWriter& operator=(const V1WavWriter&) = delete;

  // One sample into the buffer (the buffer goes to the file first when it is full). A failure
  // (the buffer could not be written, the file is full: kWavSizeLimitText, the sample does not
  // fit the file's type) leaves the count unchanged.
  std::expected<void, std::string> write_sample(std::int32_t sample);
  std::expected<void, std::string> write_sample(float sample);

  // Writes the rest, completes the sizes and closes the file. Also fails, after the sizes, when
  // the samples do not make whole frames.
  std::expected<void, std::string> finalize();

  // Bytes of samples accepted, written or buffered.
  std::uint64_t data_bytes() const;
  const WavSpec& spec() const { return file_->spec(); }

 private:
  explicit V1WavWriter(std::unique_ptr<WavFile> file);
  std::expected<void, std::string> make_room();
  std::expected<void, std::string> flush();

  std::unique_ptr<WavFile> file_;
  std::size_t capacity_;  // samples per write buffer
  std::vector<std::int32_t> pending_ints_;
  std::vector<float> pending_floats_;
};

// The writer a first-generation capture's data callback writes through and its stream task
// finalises: absent once taken out. The callback only ever tries the lock.
using V1SharedWriter = std::shared_ptr<runtime::AsyncMutex<std::unique_ptr<V1WavWriter>>>;

}  // namespace tavio::app::audio
