#include "app/quorvelle/mp3_frames.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <system_error>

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

// The four bytes at `pos`, or none past the end.
std::optional<std::array<unsigned char, 4>> header_at(std::ifstream& in, std::uint64_t pos,
                                                      std::uint64_t size) {
  if (pos + 4 > size) return std::nullopt;
  std::array<unsigned char, 4> b{};
  in.clear();
  in.seekg(static_cast<std::streamoff>(pos));
  if (!in.read(reinterpret_cast<char*>(b.data()), 4)) return std::nullopt;
  return b;
}

bool closing_tag_at(std::ifstream& in, std::uint64_t pos, std::uint64_t size) {
  auto b = header_at(in, pos, size);
  return size - pos == 128 && b && (*b)[0] == 'T' && (*b)[1] == 'A' && (*b)[2] == 'G';
}

// Where the frames go on after bytes that are no frame at `from`: the first later position
// holding a whole frame followed by another valid header (or by the file's end or its closing
// tag). One valid-looking header alone is too easily found in junk.
std::optional<std::uint64_t> resynchronise(std::ifstream& in, std::uint64_t from,
                                           std::uint64_t size) {
  constexpr std::size_t kChunk = 64 * 1024;
  std::string chunk;
  for (std::uint64_t base = from + 1; base + 4 <= size; base += kChunk) {
    const std::uint64_t want = std::min<std::uint64_t>(kChunk, size - base);
    chunk.resize(want);
    in.clear();
    in.seekg(static_cast<std::streamoff>(base));
    if (!in.read(chunk.data(), static_cast<std::streamsize>(want))) return std::nullopt;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (static_cast<unsigned char>(chunk[i]) != 0xFF) continue;
      const std::uint64_t pos = base + i;
      auto first = header_at(in, pos, size);
      if (!first) return std::nullopt;
      auto frame = parse_header(*first);
      if (!frame || frame->length > size - pos) continue;
      const std::uint64_t next = pos + frame->length;
      if (next == size || closing_tag_at(in, next, size)) return pos;
      if (auto second = header_at(in, next, size); second && parse_header(*second)) return pos;
    }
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

  std::uint64_t pos = 0;
  std::array<unsigned char, 10> id3{};
  if (size >= 10 && in.read(reinterpret_cast<char*>(id3.data()), 10) && id3[0] == 'I' &&
      id3[1] == 'D' && id3[2] == '3') {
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
    auto resumed = resynchronise(in, pos, size);
    if (!resumed) return std::unexpected(Mp3ScanError{kind, pos, seconds});
    if (skipped == 0) first_skip = pos;
    skipped += *resumed - pos;
    pos = *resumed;
    return {};
  };
  while (pos < size) {
    std::array<unsigned char, 4> header{};
    std::uint64_t remaining = size - pos;
    in.clear();
    in.seekg(static_cast<std::streamoff>(pos));
    auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining, 4));
    if (!in.read(reinterpret_cast<char*>(header.data()), wanted))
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
