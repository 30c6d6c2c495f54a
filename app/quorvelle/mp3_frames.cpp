#include "app/quorvelle/mp3_frames.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "base/log.h"

namespace tavio::app::quorvelle {
namespace {

struct FrameHeader {
  std::uint32_t length = 0;
  std::uint32_t samples = 0;
  std::uint32_t sample_rate = 0;
};

enum class Version { mpeg1, mpeg2, mpeg25 };

// Kilobits per second by [MPEG 1 or not][layer - 1][index].
constexpr std::array<std::array<std::array<std::uint16_t, 16>, 3>, 2> kBitrates{{
    {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}}},
    {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}},
}};

constexpr std::array<std::uint32_t, 3> kMpeg1Rates{44100, 48000, 32000};

std::expected<FrameHeader, Mp3ScanError::Kind> parse_header(const std::array<unsigned char, 4>& b) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
    return std::unexpected(Mp3ScanError::Kind::invalid_header);
  int version_bits = (b[1] >> 3) & 0x3;
  int layer_bits = (b[1] >> 1) & 0x3;
  int bitrate_index = (b[2] >> 4) & 0xF;
  int rate_index = (b[2] >> 2) & 0x3;
  int padding = (b[2] >> 1) & 0x1;
  if (version_bits == 1 || layer_bits == 0 || bitrate_index == 15 || rate_index == 3)
    return std::unexpected(Mp3ScanError::Kind::invalid_header);
  if (bitrate_index == 0) return std::unexpected(Mp3ScanError::Kind::free_format);
  Version version = version_bits == 3   ? Version::mpeg1
                    : version_bits == 2 ? Version::mpeg2
                                        : Version::mpeg25;
  int layer = 4 - layer_bits;  // 1, 2 or 3
  std::uint32_t rate = kMpeg1Rates[rate_index];
  if (version == Version::mpeg2) rate /= 2;
  if (version == Version::mpeg25) rate /= 4;
  std::uint32_t bitrate =
      kBitrates[version == Version::mpeg1 ? 0 : 1][layer - 1][bitrate_index] * 1000u;

  FrameHeader h;
  h.sample_rate = rate;
  if (layer == 1) {
    h.samples = 384;
    h.length = (12 * bitrate / rate + padding) * 4;
  } else if (layer == 2 || version == Version::mpeg1) {
    h.samples = 1152;
    h.length = 144 * bitrate / rate + padding;
  } else {
    h.samples = 576;
    h.length = 72 * bitrate / rate + padding;
  }
  if (h.length < 4) return std::unexpected(Mp3ScanError::Kind::invalid_header);
  return h;
}

// Small reads at any offset, served from one window of the file. Seeking the stream drops its
// buffer, so a seek for each frame's 4-byte header read the file over from the disk cache about
// once per 100 bytes of audio.
class FileWindow {
 public:
  FileWindow(std::ifstream& in, std::uint64_t size) : in_(in), size_(size) {}

  // The `n` bytes at `pos` into `out`; false when the file does not hold them.
  bool read(std::uint64_t pos, std::size_t n, unsigned char* out) {
    if (n > kWindow) return false;
    if (pos < start_ || pos + n > start_ + bytes_.size()) fill(pos);
    if (pos < start_ || pos + n > start_ + bytes_.size()) return false;
    std::memcpy(out, bytes_.data() + (pos - start_), n);
    return true;
  }

 private:
  static constexpr std::size_t kWindow = 64 * 1024;

  void fill(std::uint64_t pos) {
    start_ = pos;
    bytes_.resize(
        pos < size_ ? static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - pos)) : 0);
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(pos));
    in_.read(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    bytes_.resize(static_cast<std::size_t>(in_.gcount()));  // short when the file shrank
  }

  std::ifstream& in_;
  std::uint64_t size_;
  std::vector<char> bytes_;
  std::uint64_t start_ = 0;  // the file offset of bytes_[0]
};

// The four bytes at `pos`, or none past the end.
std::optional<std::array<unsigned char, 4>> header_at(FileWindow& file, std::uint64_t pos,
                                                      std::uint64_t size) {
  if (pos + 4 > size) return std::nullopt;
  std::array<unsigned char, 4> b{};
  if (!file.read(pos, 4, b.data())) return std::nullopt;
  return b;
}

bool closing_tag_at(FileWindow& file, std::uint64_t pos, std::uint64_t size) {
  auto b = header_at(file, pos, size);
  return size - pos == 128 && b && (*b)[0] == 'T' && (*b)[1] == 'A' && (*b)[2] == 'G';
}

// Where the frames go on after bytes that are no frame at `from`: the first later position
// holding a whole frame followed by another valid header (or by the file's end or its closing
// tag). One valid-looking header alone is too easily found in junk.
std::optional<std::uint64_t> resynchronise(FileWindow& file, std::uint64_t from,
                                           std::uint64_t size) {
  for (std::uint64_t pos = from + 1; pos + 4 <= size; ++pos) {
    auto first = header_at(file, pos, size);
    if (!first) return std::nullopt;
    if ((*first)[0] != 0xFF) continue;
    auto frame = parse_header(*first);
    if (!frame || frame->length > size - pos) continue;
    const std::uint64_t next = pos + frame->length;
    if (next == size || closing_tag_at(file, next, size)) return pos;
    if (auto second = header_at(file, next, size); second && parse_header(*second)) return pos;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> mpeg_frame_length(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return std::nullopt;
  auto frame = parse_header({bytes[0], bytes[1], bytes[2], bytes[3]});
  if (!frame) return std::nullopt;
  return frame->length;
}

std::string Mp3ScanError::text() const {
  switch (kind) {
    case Kind::io:
      return "the file cannot be read";
    case Kind::truncated_frame:
      return "unexpected end of file inside a frame";
    case Kind::invalid_header:
      return "no valid MPEG audio frame header";
    case Kind::free_format:
      return "free-format bit rate is not supported";
    case Kind::no_frames:
      return "no MPEG audio frame found";
  }
  return "unknown error";
}

std::expected<double, Mp3ScanError> scan_mp3_duration(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) return std::unexpected(Mp3ScanError{Mp3ScanError::Kind::io, 0, 0});
  FileWindow file(in, size);

  std::uint64_t pos = 0;
  std::array<unsigned char, 10> id3{};
  if (size >= 10 && file.read(0, id3.size(), id3.data()) && id3[0] == 'I' && id3[1] == 'D' &&
      id3[2] == '3') {
    std::uint64_t tag = (std::uint64_t{id3[6] & 0x7Fu} << 21) |
                        (std::uint64_t{id3[7] & 0x7Fu} << 14) |
                        (std::uint64_t{id3[8] & 0x7Fu} << 7) | std::uint64_t{id3[9] & 0x7Fu};
    pos = 10 + tag + ((id3[5] & 0x10) ? 10 : 0);
  }

  double seconds = 0;
  std::uint64_t frames = 0;
  std::uint64_t skipped = 0;
  std::uint64_t first_skip = 0;
  // Junk inside the file (a tag in the middle, a stray byte) is skipped up to the next pair of
  // frames; only junk that no frame follows ends the walk.
  auto fail = [&](Mp3ScanError::Kind kind) -> std::expected<void, Mp3ScanError> {
    if (kind == Mp3ScanError::Kind::io) return std::unexpected(Mp3ScanError{kind, pos, seconds});
    auto resumed = resynchronise(file, pos, size);
    if (!resumed) return std::unexpected(Mp3ScanError{kind, pos, seconds});
    if (skipped == 0) first_skip = pos;
    skipped += *resumed - pos;
    pos = *resumed;
    return {};
  };
  while (pos < size) {
    std::array<unsigned char, 4> header{};
    std::uint64_t remaining = size - pos;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 4));
    if (!file.read(pos, wanted, header.data()))
      return std::unexpected(Mp3ScanError{Mp3ScanError::Kind::io, pos, seconds});
    if (remaining == 128 && header[0] == 'T' && header[1] == 'A' && header[2] == 'G') {
      pos = size;
      break;
    }
    std::expected<FrameHeader, Mp3ScanError::Kind> frame =
        remaining < 4 ? std::unexpected(Mp3ScanError::Kind::truncated_frame) : parse_header(header);
    if (frame && frame->length > remaining)
      frame = std::unexpected(Mp3ScanError::Kind::truncated_frame);
    if (!frame) {
      if (auto resumed = fail(frame.error()); !resumed) return std::unexpected(resumed.error());
      continue;
    }
    pos += frame->length;
    seconds += static_cast<double>(frame->samples) / frame->sample_rate;
    ++frames;
  }
  if (skipped > 0) {
    TAVIO_INFO("quorvelle",
               "[quorvelle] MP3 duration scan skipped {} bytes that are no audio frame, the first "
               "at offset {}",
               skipped, first_skip);
  }
  if (frames == 0)
    return std::unexpected(Mp3ScanError{Mp3ScanError::Kind::no_frames, pos, seconds});
  return seconds;
}

}  // namespace tavio::app::quorvelle
