#pragma once
// One downloaded chunk checked against the CRC-32 (zlib's) the recorder announced for it, then,
// when encrypted, decrypted with AES-128-ECB; padding that checks out is removed, padding that
// does not is left in place (a wrong key is the caller's to recognise).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/quorvelle/protocol/aes128_ecb.h"

namespace tavio::quorvelle::protocol {

struct ChunkRecord {
  std::string_view idx;
  std::span<const std::uint8_t> data;
  std::optional<std::string_view> crc_text;
  bool encrypted = false;
};

// The device plugin's ChunkCrcMismatch and ChunkDecryptFailed errors.
struct ChunkError {
  enum class Kind { CrcMismatch, DecryptFailed };
  Kind kind = Kind::DecryptFailed;
  std::string idx;
  std::uint32_t expected = 0;  // CrcMismatch: the announced value
  std::uint32_t actual = 0;    // CrcMismatch: the computed value
  std::string reason;          // DecryptFailed: "BAD_CRC_HEX" or "CHUNK_NOT_BLOCK_ALIGNED"

  std::string_view code() const;
  std::string message() const;
  friend bool operator==(const ChunkError&, const ChunkError&) = default;
};

// CRC-32 of IEEE 802.3 as zlib computes it.
std::uint32_t crc32_ieee(std::span<const std::uint8_t> data);

// An optional "+", then one or more hexadecimal digits of either case, at most FFFFFFFF.
std::optional<std::uint32_t> parse_hex_u32(std::string_view text);

std::expected<void, ChunkError> parse_crc_hex(const ChunkRecord& chunk);

std::expected<std::vector<std::uint8_t>, ChunkError> decrypt_chunk(const RecordingKey& key,
                                                                   const ChunkRecord& chunk);

// The decryption of an encrypted chunk whose CRC is already checked, in its own buffer: `data`
// ends as decrypt_chunk's result would be, and is left as it was on an error.
std::expected<void, ChunkError> decrypt_chunk_in_place(const RecordingKey& key,
                                                       std::string_view idx,
                                                       std::vector<std::uint8_t>& data);

}  // namespace tavio::quorvelle::protocol
