/*
 * Takes WAV files apart and puts their samples back together under one header. parse() walks the
 * chunks and returns views into the caller's bytes, so those bytes must outlive the result.
 * wav_duration_ms() divides the data size by the byte rate, and join_wav_pieces() copies the first
 * format chunk and appends each piece's data.
 */
#include "app/dictation/wav_join.h"

#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <string_view>

namespace tavio::app::dictation {
namespace {

std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

struct Parsed {
  std::string_view fmt_chunk;  // the whole "fmt " chunk, header included
  std::string_view data;
};

std::optional<Parsed> parse(std::string_view wav) {
  if (wav.size() < 12 || wav.substr(0, 4) != "RIFF" || wav.substr(8, 4) != "WAVE") return {};
  Parsed out;
  std::size_t at = 12;
  while (at + 8 <= wav.size()) {
    const auto id = wav.substr(at, 4);
    const std::size_t size = le32(wav, at + 4);
    const std::size_t body = at + 8;
    if (id == "data") {
      // A data size larger than the file is cut to the bytes present; for other chunks it is an
      // error.
      out.data = wav.substr(body, std::min(size, wav.size() - body));
      break;
    }
    if (size > wav.size() - body) return {};
    if (id == "fmt ") out.fmt_chunk = wav.substr(at, 8 + size);
    at = body + size + (size & 1);
  }
  // 24 is the 8-byte chunk header plus the 16 bytes of a basic format body. A null pointer means
  // no data chunk was found, whereas an empty one passes.
  if (out.fmt_chunk.size() < 24 || out.data.data() == nullptr) return {};
  return out;
}

}  // namespace

std::uint64_t wav_duration_ms(std::string_view wav) {
  auto parsed = parse(wav);
  if (!parsed) return 0;
  const std::uint64_t byte_rate = le32(parsed->fmt_chunk, 8 + 8);
  if (byte_rate == 0) return 0;
  return static_cast<std::uint64_t>(parsed->data.size()) * 1000 / byte_rate;
}

std::expected<DictationAudio, std::string> join_wav_pieces(std::vector<DictationAudio> pieces) {
  DictationAudio out;
  std::string fmt_chunk;
  std::string data;
  std::size_t index = 0;
  for (auto& piece : pieces) {
    ++index;
    // Taken before the empty check, so an empty last piece still sets the time stamp.
    out.produced_at = piece.produced_at;
    if (piece.wav_bytes.empty()) continue;
    auto parsed = parse(piece.wav_bytes);
    if (!parsed) return std::unexpected(fmt::format("audio piece {} is not a PCM WAV file", index));
    if (fmt_chunk.empty()) {
      fmt_chunk = parsed->fmt_chunk;
    } else if (fmt_chunk != parsed->fmt_chunk) {
      return std::unexpected(fmt::format("audio piece {} has a different format", index));
    }
    data += parsed->data;
    out.duration_ms += piece.duration_ms;
  }
  if (fmt_chunk.empty()) return out;
  std::string& wav = out.wav_bytes;
  wav = "RIFF0000WAVE";
  wav += fmt_chunk;
  wav += "data0000";
  put32(wav, wav.size() - 4, static_cast<std::uint32_t>(data.size()));
  wav += data;
  // The pad byte is left out of the data size but counted in the RIFF size, so the latter is
  // written last.
  if (data.size() & 1) wav += '\0';
  put32(wav, 4, static_cast<std::uint32_t>(wav.size() - 8));
  return out;
}

}  // namespace tavio::app::dictation
