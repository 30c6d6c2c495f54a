#pragma once
// A working WAV file that is valid on disk after every completed write: its RIFF and data sizes
// are rewritten after each batch of samples. The header is the plain 44-byte PCM one for integer
// samples of at most 16 bits and at most two channels, else the 68-byte extensible one (PCM or
// IEEE-float subtype). Nothing reaches the disk before the first write (or finalisation).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/audio/record/capture_config.h"
#include "app/audio/record/consumers/wav_file_io.h"

namespace tavio::app::audio {

// The header for the sample format `spec` with `data_bytes` of samples after it; empty when
// that format cannot be written (bits other than 8, 16, 24, 32; no channels; a float that is
// not 32 bits).
std::vector<std::byte> wav_header(const WavSpec& spec, std::uint64_t data_bytes);

// The error text of a sample format that wav_header() refuses, or nothing.
std::optional<std::string> unsupported_wav_spec(const WavSpec& spec);

// A WAV file as this writer lays it out: its sample format, and the samples on disk in whole
// frames (a program that ended abruptly may have left more than its header's sizes say).
struct WrittenWav {
  WavSpec spec;
  std::uint64_t data_bytes = 0;
};

// Reads the header of the file at `path`; why not, when the file cannot be read or is laid out
// in any other way than wav_header() lays it out.
std::expected<WrittenWav, std::string> read_written_wav(const std::string& path);

// Why a write is refused once the file would pass what its 32-bit size fields can describe.
inline constexpr std::string_view kWavSizeLimitText =
    "The WAV file has reached the 4 GiB limit of its size fields";

class WavFile {
 public:
  // Creates (or empties) the file at `path`.
  static std::expected<std::unique_ptr<WavFile>, std::string> create(const std::string& path,
                                                                     const WavSpec& spec,
                                                                     WavFileSystem& files);
  // Continues the file at `path`, laid out for `spec` (read_written_wav): what follows its
  // first `data_bytes` of samples is cut off, the sizes are rewritten, and writes append.
  static std::expected<std::unique_ptr<WavFile>, std::string> reopen(const std::string& path,
                                                                     const WavSpec& spec,
                                                                     std::uint64_t data_bytes,
                                                                     WavFileSystem& files);
  // Not finalised: rewrites the size fields, errors ignored.
  ~WavFile();
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  // Appends the samples as 32-bit little-endian floats, then rewrites the sizes. A failed write
  // leaves the file at its last good length and sizes, and the next write starts where this
  // one began. Fails on a file whose format is not 32-bit float, and with kWavSizeLimitText
  // (writing nothing) when the samples do not fit in room_samples().
  std::expected<void, std::string> write_f32(std::span<const float> samples);
  // Appends integer samples in the file's own width (8-bit stored offset by 128). Fails on a
  // float file or a value that does not fit.
  std::expected<void, std::string> write_int(std::span<const std::int32_t> samples);
  // Rewrites the sizes and closes the file; later writes fail.
  std::expected<void, std::string> finalize();

  const WavSpec& spec() const { return spec_; }
  std::uint64_t data_bytes() const { return data_bytes_; }
  // How many more samples, in whole frames, the size fields can still describe.
  std::uint64_t room_samples() const;

 private:
  WavFile(WavSpec spec, std::unique_ptr<WavOutput> output, std::uint64_t max_file_bytes);
  std::expected<void, std::string> append(std::span<const std::byte> samples);
  std::expected<void, std::string> write_header();

  WavSpec spec_;
  std::unique_ptr<WavOutput> output_;
  std::size_t header_bytes_;
  std::uint64_t max_data_bytes_;
  std::uint64_t data_bytes_ = 0;
  bool closed_ = false;
};

}  // namespace tavio::app::audio
