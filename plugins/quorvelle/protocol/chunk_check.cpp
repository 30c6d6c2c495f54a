#include "plugins/quorvelle/protocol/chunk_check.h"

#include <zlib.h>

#include <climits>

#include "plugins/quorvelle/protocol/number_text.h"

namespace tavio::quorvelle::protocol {

std::string_view ChunkError::code() const {
  return kind == Kind::CrcMismatch ? "QUORVELLE_CHUNK_CRC_MISMATCH"
                                   : "QUORVELLE_CHUNK_DECRYPT_FAILED";
}

std::string ChunkError::message() const {
  if (kind == Kind::CrcMismatch) {
    return "chunk crc mismatch: idx=" + idx + " expected=" + std::to_string(expected) +
           " actual=" + std::to_string(actual);
  }
  return "chunk decrypt failed: idx=" + idx + ": " + reason;
}

std::uint32_t crc32_ieee(std::span<const std::uint8_t> data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const auto step = static_cast<uInt>(left < UINT_MAX ? left : UINT_MAX);
    crc = crc32(crc, p, step);
    p += step;
    left -= step;
  }
  return static_cast<std::uint32_t>(crc);
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
  return parse_unsigned<std::uint32_t>(text, 16);
}

std::expected<void, ChunkError> parse_crc_hex(const ChunkRecord& chunk) {
  if (!chunk.crc_text) return {};
  const std::uint32_t actual = crc32_ieee(chunk.data);
  const auto expected = parse_hex_u32(*chunk.crc_text);
  if (!expected) {
    return std::unexpected(
        ChunkError{ChunkError::Kind::DecryptFailed, std::string(chunk.idx), 0, 0, "BAD_CRC_HEX"});
  }
  if (*expected != actual) {
    return std::unexpected(
        ChunkError{ChunkError::Kind::CrcMismatch, std::string(chunk.idx), *expected, actual, {}});
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, ChunkError> decrypt_chunk(const RecordingKey& key,
                                                                   const ChunkRecord& chunk) {
  if (auto checked = parse_crc_hex(chunk); !checked) return std::unexpected(checked.error());
  std::vector<std::uint8_t> plain(chunk.data.begin(), chunk.data.end());
  if (!chunk.encrypted) return plain;
  if (auto done = decrypt_chunk_in_place(key, chunk.idx, plain); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return plain;
}

std::expected<void, ChunkError> decrypt_chunk_in_place(const RecordingKey& key,
                                                       std::string_view idx,
                                                       std::vector<std::uint8_t>& data) {
  if (data.size() % kAesBlock != 0) {
    return std::unexpected(ChunkError{ChunkError::Kind::DecryptFailed, std::string(idx), 0, 0,
                                      "CHUNK_NOT_BLOCK_ALIGNED"});
  }
  if (!data.empty())
    Aes128Ecb(key, Aes128Ecb::Direction::decrypt).run(data.data(), data.size(), data.data());
  if (const auto padding = pkcs7_padding_length(data)) data.resize(data.size() - *padding);
  return {};
}

}  // namespace tavio::quorvelle::protocol
