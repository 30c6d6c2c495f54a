/*
 * Walks the chunks of a WAV stream to find where the samples begin or to read the basic format
 * fields. Both searches step over the 12-byte RIFF header, then read an 8-byte chunk header at a
 * time and skip bodies they do not want. Each moves the stream's position and starts again from
 * the beginning.
 */
#include "app/audio/mixing/wav_header.h"

#include <array>
#include <cstring>

namespace tavio::app::audio {
namespace {

struct ChunkHeader {
  std::array<char, 4> id{};
  std::uint32_t size = 0;
};

// Assembled byte by byte, so the host's byte order does not matter: 80 BB 00 00 gives 48000.
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

bool read_chunk_header(std::istream& in, ChunkHeader& header) {
  unsigned char raw[8];
  if (!in.read(reinterpret_cast<char*>(raw), 8)) return false;
  std::memcpy(header.id.data(), raw, 4);
  header.size = le32(raw + 4);
  return true;
}

bool is(const std::array<char, 4>& id, const char (&text)[5]) {
  return std::memcmp(id.data(), text, 4) == 0;
}

bool skip_body(std::istream& in, std::uint32_t size) {
  // Chunk bodies are padded to an even length, so a size of 3 skips 4 bytes. Widening before the
  // addition keeps the largest 32-bit size from wrapping.
  return static_cast<bool>(in.seekg(std::streamoff(size) + (size & 1u), std::ios::cur));
}

}  // namespace

std::expected<std::uint64_t, std::string> find_wav_data_offset(std::istream& in) {
  const std::string missing = "Could not find 'data' chunk in WAV file";
  if (!in.seekg(12, std::ios::beg)) return std::unexpected(missing);
  ChunkHeader header;
  while (read_chunk_header(in, header)) {
    // The chunk's size is not looked at, so a stale 0 does no harm. The position is just past the
    // chunk header, 68 for a 40-byte format chunk followed directly by "data".
    if (is(header.id, "data")) return static_cast<std::uint64_t>(in.tellg());
    if (!skip_body(in, header.size)) break;
  }
  return std::unexpected(missing);
}

std::expected<WavFormatChunk, std::string> read_wav_format(std::istream& in) {
  unsigned char riff[12];
  // Seeking does not clear an earlier failure, so a stream that has failed must be cleared before
  // it is passed in.
  in.seekg(0, std::ios::beg);
  if (!in.read(reinterpret_cast<char*>(riff), 12)) return std::unexpected("file ends inside the RIFF header");
  if (std::memcmp(riff, "RIFF", 4) != 0) return std::unexpected("no RIFF tag");
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return std::unexpected("no WAVE tag");
  ChunkHeader header;
  while (read_chunk_header(in, header)) {
    if (is(header.id, "fmt ")) {
      // The first 16 bytes hold all the fields wanted; a longer, extensible chunk is accepted and
      // its tail left unread.
      if (header.size < 16) return std::unexpected("format chunk too short");
      unsigned char body[16];
      if (!in.read(reinterpret_cast<char*>(body), 16)) return std::unexpected("format chunk cut off");
      WavFormatChunk format;
      format.format_tag = static_cast<std::uint16_t>(body[0] | body[1] << 8);
      format.channels = static_cast<std::uint16_t>(body[2] | body[3] << 8);
      format.sample_rate = le32(body + 4);
      if (format.channels == 0) return std::unexpected("zero channels");
      if (format.sample_rate == 0) return std::unexpected("zero sample rate");
      return format;
    }
    // The format must come before the samples; the search does not go past them.
    if (is(header.id, "data")) break;
    if (!skip_body(in, header.size)) break;
  }
  return std::unexpected("no format chunk");
}

}  // namespace tavio::app::audio
