/*
 * Cuts a range out of a 32-bit float WAV and writes it behind a new header without decoding a
 * sample. Both public copies first run open_source, which fixes the file size and the data offset,
 * then clamp their range to that size and hand byte positions to write_segment. That function
 * builds the header with float_wav_header, writes zeros for requested silence, then copies raw
 * bytes from the stream open_source left open. Failures travel back as text in std::expected.
 */
#include "app/audio/mixing/wav_segment.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include "app/audio/mixing/wav_header.h"

namespace tavio::app::audio {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kHeaderSize = 44;
constexpr std::size_t kIoBuffer = 8192;
constexpr std::size_t kCopyBuffer = 65536;
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Makes the double-to-integer cast defined for every input: NaN and values up to 0 give 0, values
// from 2^64 up give the maximum. The literal rounds to exactly 2^64 as a double, so whatever
// passes the test fits. Fractions are cut off.
std::uint64_t saturating_bytes(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// WAV numbers are little-endian, so the low byte goes first whatever the host's order: 0x1234 is
// appended as 0x34, 0x12.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string system_text(int error_number) { return std::generic_category().message(error_number); }

// The copy of [start, end) of the source, both absolute byte positions in whole frames.
std::expected<void, std::string> write_segment(std::ifstream& in, const fs::path& dest_path,
                                               const AudioSpec& spec, std::uint64_t start,
                                               std::uint64_t copied_length,
                                               std::uint64_t silence_length = 0) {
  const std::uint64_t length = silence_length + copied_length;
  if (length >= (std::uint64_t{1} << 32))
    return std::unexpected("Segment data size " + std::to_string(length) +
                           " exceeds u32::MAX — too large for WAV format");
  std::ofstream out;
  std::vector<char> out_buffer(kIoBuffer);
  // Set before open, since a file buffer may ignore the request once its file is open.
  out.rdbuf()->pubsetbuf(out_buffer.data(), static_cast<std::streamsize>(out_buffer.size()));
  out.open(dest_path, std::ios::binary | std::ios::trunc);
  if (!out)
    return std::unexpected("Failed to create dest file " + dest_path.string() + ": " +
                           system_text(errno));
  // The RIFF size counts 36 header bytes on top of the data, so lengths from 4294967260 to
  // 4294967295 pass the 32-bit test above and are refused here, before float_wav_header adds 36 in
  // 32 bits.
  if (length + 36 > kU32Max)
    return std::unexpected("RIFF size overflow: data_size " + std::to_string(length) +
                           " + 36 exceeds u32::MAX");
  const std::string header = float_wav_header(spec, static_cast<std::uint32_t>(length));
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  // The vector starts zeroed, and zero bytes are 0.0f samples. The silence loop must therefore run
  // before the copy loop, which fills the same buffer with source data.
  std::vector<char> buffer(kCopyBuffer);
  for (std::uint64_t left = silence_length; left > 0;) {
    const auto piece = std::min<std::uint64_t>(kCopyBuffer, left);
    out.write(buffer.data(), static_cast<std::streamsize>(piece));
    left -= piece;
  }
  // seekg fails while failbit is set, so whatever state the header walk left is dropped first.
  in.clear();
  if (!in.seekg(static_cast<std::streamoff>(start), std::ios::beg))
    return std::unexpected(system_text(errno));
  std::uint64_t due = copied_length;
  while (due > 0) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(kCopyBuffer, due));
    in.read(buffer.data(), want);
    const auto got = in.gcount();
    if (got <= 0) break;  // the source ended early; the header keeps the planned length
    out.write(buffer.data(), got);
    due -= static_cast<std::uint64_t>(got);
  }
  // Stream errors stick, so this one test after the flush catches a failed write from the header,
  // the silence or the samples.
  out.flush();
  if (!out) return std::unexpected(system_text(errno));
  return {};
}

struct OpenedSource {
  std::ifstream in;
  std::vector<char> buffer = std::vector<char>(kIoBuffer);
  std::uint64_t size = 0;
  std::uint64_t data_offset = 0;
};

std::expected<void, std::string> open_source(OpenedSource& source, const fs::path& path) {
  source.in.rdbuf()->pubsetbuf(source.buffer.data(),
                               static_cast<std::streamsize>(source.buffer.size()));
  source.in.open(path, std::ios::binary);
  if (!source.in)
    return std::unexpected("Failed to open source " + path.string() + ": " + system_text(errno));
  std::error_code ec;
  // Measured once, before the header walk; all range arithmetic uses this number even if the file
  // grows meanwhile.
  source.size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (source.size < kHeaderSize)
    return std::unexpected("Source WAV file too small (" + std::to_string(source.size) +
                           " bytes < " + std::to_string(kHeaderSize) + " header)");
  auto offset = find_wav_data_offset(source.in);
  if (!offset) return std::unexpected(offset.error());
  source.data_offset = *offset;
  return {};
}

}  // namespace

// Needs data_size of at most 4294967259, or the RIFF size wraps. For 2 channels at 48000 Hz the
// byte rate is 384000 and the frame size 8; format tag 3 means IEEE float.
std::string float_wav_header(const AudioSpec& spec, std::uint32_t data_size) {
  const std::uint64_t byte_rate = std::uint64_t{spec.sample_rate} * spec.channels * 4;
  std::string header = "RIFF";
  put32(header, data_size + 36);
  header += "WAVEfmt ";
  put32(header, 16);
  put16(header, 3);
  put16(header, spec.channels);
  put32(header, spec.sample_rate);
  put32(header, static_cast<std::uint32_t>(byte_rate));
  put16(header, static_cast<std::uint16_t>(spec.channels * 4));
  put16(header, 32);
  header += "data";
  put32(header, data_size);
  return header;
}

std::expected<double, std::string> copy_wav_segment(const fs::path& source_path,
                                                    const fs::path& dest_path,
                                                    const AudioSpec& spec, double start_secs,
                                                    std::optional<double> max_duration_secs,
                                                    double overlap_secs) {
  // A negative or NaN time would come back as a negative or NaN pre-roll.
  const auto valid = [](double secs) { return std::isfinite(secs) && secs >= 0; };
  if (!valid(start_secs)) return std::unexpected(fmt::format("invalid start: {}", start_secs));
  if (!valid(overlap_secs))
    return std::unexpected(fmt::format("invalid overlap: {}", overlap_secs));
  // The negated comparison also catches NaN. Infinity is accepted: it saturates below and ends at
  // the file size.
  if (max_duration_secs && !(*max_duration_secs >= 0))
    return std::unexpected(fmt::format("invalid duration: {}", *max_duration_secs));
  OpenedSource source;
  if (auto opened = open_source(source, source_path); !opened)
    return std::unexpected(opened.error());
  const std::uint64_t frame = std::uint64_t{spec.channels} * 4;
  const double byte_rate = static_cast<double>(spec.sample_rate) * spec.channels * 4;
  // Near the start the overlap shrinks: start 0.4 with overlap 1.0 gives an effective start of 0
  // and a pre-roll of 0.4.
  double effective = start_secs - overlap_secs;
  if (effective < 0) effective = 0;
  const double pre_roll = start_secs - effective;
  std::uint64_t start_bytes = saturating_bytes(effective * byte_rate);
  // Rounded down relative to the data, not the file, so the copy begins on the first channel of a
  // frame. The frame size is a divisor, so spec.channels must not be 0.
  start_bytes -= start_bytes % frame;
  // The inner min keeps a saturated start from wrapping when the data offset is added; the outer
  // one turns a start past the end into an empty copy.
  const std::uint64_t start =
      std::min(source.size, source.data_offset + std::min(start_bytes, source.size));
  std::uint64_t end = source.size;
  if (max_duration_secs) {
    const std::uint64_t duration_bytes = saturating_bytes(*max_duration_secs * byte_rate);
    end = std::min(source.size, start + std::min(duration_bytes, source.size));
  }
  std::uint64_t length = end - start;
  // Drops a last frame that is only partly written, and any odd bytes from a duration that is no
  // whole number of frames.
  length -= length % frame;
  if (auto copied = write_segment(source.in, dest_path, spec, start, length); !copied)
    return std::unexpected(copied.error());
  // Comes from the times alone, so a start beyond the end of the file still reports its full
  // pre-roll.
  return pre_roll;
}

std::expected<std::uint64_t, std::string> copy_wav_frames(const fs::path& source_path,
                                                          const fs::path& dest_path,
                                                          const AudioSpec& spec,
                                                          std::uint64_t start_frame,
                                                          std::optional<std::uint64_t> frame_count,
                                                          std::uint64_t silence_frames) {
  OpenedSource source;
  if (auto opened = open_source(source, source_path); !opened)
    return std::unexpected(opened.error());
  const std::uint64_t frame = std::uint64_t{spec.channels} * 4;
  // The division leaves out a partial last frame. With 100 frames available, a request for 50 from
  // frame 90 gives first 90 and count 10; a start past the end gives count 0.
  const std::uint64_t available = (source.size - std::min(source.size, source.data_offset)) / frame;
  const std::uint64_t first = std::min(start_frame, available);
  std::uint64_t count = available - first;
  if (frame_count) count = std::min(count, *frame_count);
  if (auto copied = write_segment(source.in, dest_path, spec, source.data_offset + first * frame,
                                  count * frame, silence_frames * frame);
      !copied)
    return std::unexpected(copied.error());
  return count;
}

}  // namespace tavio::app::audio
