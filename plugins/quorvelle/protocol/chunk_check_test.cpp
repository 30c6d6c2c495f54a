#include "plugins/quorvelle/protocol/chunk_check.h"

#include <gtest/gtest.h>

#include "plugins/quorvelle/protocol/aes128_ecb.h"
#include "plugins/quorvelle/protocol/recording_key.h"

namespace tavio::quorvelle::protocol {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

const RecordingKey kKey = *validate_binding_code("0123456789abcdef");

std::vector<std::uint8_t> encrypt(std::vector<std::uint8_t> plain) {
  Aes128Ecb(kKey, Aes128Ecb::Direction::encrypt).run(plain.data(), plain.size(), plain.data());
  return plain;
}

TEST(Crc32, MatchesZlibCheckValue) {
  EXPECT_EQ(crc32_ieee(bytes_of("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32_ieee({}), 0u);
}

TEST(ParseCrcHex, AcceptsTheAnnouncedFormsAndRefusesTheRest) {
  const auto data = bytes_of("123456789");
  for (std::string_view text : {"cbf43926", "CBF43926", "+0CBF43926", "0000000cbf43926"}) {
    EXPECT_TRUE(parse_crc_hex({"7", data, text, false})) << text;
  }
  for (std::string_view text :
       {"0xcbf43926", "-1", "", "+", "1FFFFFFFF", " cbf43926", "cbf4392g"}) {
    const auto result = parse_crc_hex({"7", data, text, false});
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(),
              (ChunkError{ChunkError::Kind::DecryptFailed, "7", 0, 0, "BAD_CRC_HEX"}));
    EXPECT_EQ(result.error().code(), "QUORVELLE_CHUNK_DECRYPT_FAILED");
    EXPECT_EQ(result.error().message(), "chunk decrypt failed: idx=7: BAD_CRC_HEX");
  }
}

TEST(ParseCrcHex, ReportsAWrongCrcAsParsedAndComputed) {
  const auto data = bytes_of("123456789");
  const auto result = parse_crc_hex({"000003", data, "00000001", false});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ChunkError::Kind::CrcMismatch);
  EXPECT_EQ(result.error().expected, 1u);
  EXPECT_EQ(result.error().actual, 0xCBF43926u);
  EXPECT_EQ(result.error().code(), "QUORVELLE_CHUNK_CRC_MISMATCH");
  EXPECT_EQ(result.error().message(),
            "chunk crc mismatch: idx=000003 expected=1 actual=3421780262");
}

TEST(DecryptChunk, ChecksTheCrcFirstThenAlignmentThenStripsValidPadding) {
  // No CRC text: accepted unchecked, also when encrypted.
  const auto cipher = encrypt(
      bytes_of("sixteen byte blk\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10"));
  const auto plain = decrypt_chunk(kKey, {"1", cipher, std::nullopt, true});
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, bytes_of("sixteen byte blk"));  // a whole block of padding goes

  const auto seventeen = std::vector<std::uint8_t>(17, 0xAB);
  const auto crc = std::to_string(0);  // wrong on purpose
  EXPECT_EQ(decrypt_chunk(kKey, {"2", seventeen, std::nullopt, true}).error().reason,
            "CHUNK_NOT_BLOCK_ALIGNED");
  EXPECT_EQ(decrypt_chunk(kKey, {"2", seventeen, crc, true}).error().kind,
            ChunkError::Kind::CrcMismatch);

  EXPECT_EQ(*decrypt_chunk(kKey, {"3", {}, std::nullopt, true}), std::vector<std::uint8_t>{});
  const auto raw = bytes_of("plain, not encrypted");
  EXPECT_EQ(*decrypt_chunk(kKey, {"4", raw, std::nullopt, false}), raw);
}

TEST(DecryptChunk, KeepsEveryByteWhenThePaddingDoesNotCheckOut) {
  struct Case {
    std::vector<std::uint8_t> tail;
    std::size_t kept;
  };
  for (const auto& c :
       {Case{{0x00}, 16}, Case{{0x11}, 16}, Case{{0x03, 0x03, 0x02}, 16}, Case{{0x02, 0x02}, 14}}) {
    std::vector<std::uint8_t> block(16 - c.tail.size(), 'a');
    block.insert(block.end(), c.tail.begin(), c.tail.end());
    const auto cipher = encrypt(block);
    EXPECT_EQ(decrypt_chunk(kKey, {"x", cipher, std::nullopt, true})->size(), c.kept);
  }
}

// The retrieval decrypts in the downloaded buffer: the same bytes as a fresh copy, and a
// refused chunk left as it came, so that nothing half-decrypted reaches a retry.
TEST(DecryptChunkInPlace, GivesDecryptChunksBytesAndLeavesARefusedChunkAlone) {
  std::vector<std::uint8_t> long_plain(3 * 16 + 5, 0x5A);
  long_plain.insert(long_plain.end(), 11, 0x0B);
  const std::vector<std::vector<std::uint8_t>> ciphers = {
      encrypt(bytes_of("sixteen byte blk\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10"
                       "\x10\x10\x10")),
      encrypt(long_plain),
      encrypt(std::vector<std::uint8_t>(32, 0x00)),
      {}};
  for (const auto& cipher : ciphers) {
    auto data = cipher;
    ASSERT_TRUE(decrypt_chunk_in_place(kKey, "x", data)) << cipher.size();
    EXPECT_EQ(data, *decrypt_chunk(kKey, {"x", cipher, std::nullopt, true})) << cipher.size();
  }
  auto seventeen = std::vector<std::uint8_t>(17, 0xAB);
  const auto refused = decrypt_chunk_in_place(kKey, "7", seventeen);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "CHUNK_NOT_BLOCK_ALIGNED");
  EXPECT_EQ(refused.error().idx, "7");
  EXPECT_EQ(seventeen, std::vector<std::uint8_t>(17, 0xAB));
}

}  // namespace
}  // namespace tavio::quorvelle::protocol
