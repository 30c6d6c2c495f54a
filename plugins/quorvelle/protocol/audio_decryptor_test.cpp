#include "plugins/quorvelle/protocol/audio_decryptor.h"

#include <gtest/gtest.h>

#include <string>

namespace tavio::quorvelle::protocol {
namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

RecordingKey key_of(std::string_view text) {
  RecordingKey key{};
  const auto bytes = hex(text);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// NIST SP 800-38A, F.1.1/F.1.2 (ECB-AES128).
const RecordingKey kNistKey = key_of("2b7e151628aed2a6abf7158809cf4f3c");
const auto kNistPlain =
    hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const auto kNistCipher =
    hex("3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
        "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4");

std::vector<std::uint8_t> encrypt(const RecordingKey& key, std::vector<std::uint8_t> plain) {
  Aes128Ecb(key, Aes128Ecb::Direction::encrypt).run(plain.data(), plain.size(), plain.data());
  return plain;
}

std::vector<std::uint8_t> padded(std::vector<std::uint8_t> plain) {
  const auto p = static_cast<std::uint8_t>(16 - plain.size() % 16);
  plain.insert(plain.end(), p, p);
  return plain;
}

TEST(AesBlockRun, MatchesTheNistVectors) {
  EXPECT_EQ(decrypt_aes_block_run(kNistKey, kNistCipher), kNistPlain);
  EXPECT_EQ(encrypt(kNistKey, kNistPlain), kNistCipher);
  auto with_tail = kNistCipher;
  with_tail.resize(33);
  EXPECT_EQ(decrypt_aes_block_run(kNistKey, with_tail).size(), 32u);
  EXPECT_EQ(decrypt_aes_block_run(kNistKey, std::vector<std::uint8_t>(15)).size(), 0u);
}

TEST(AudioDecryptor, HoldsBackTheLastBlockUntilFinish) {
  AudioDecryptor stream(kNistKey);
  // 40 bytes at once: 16 out, 24 held; 24 is no whole number of blocks.
  auto first = std::vector<std::uint8_t>(kNistCipher.begin(), kNistCipher.begin() + 40);
  EXPECT_EQ(stream.update(first).size(), 16u);
  EXPECT_EQ(stream.finish().error(),
            (AudioDecryptError{AudioDecryptError::Kind::NotBlockAligned, 24, 16}));
  EXPECT_EQ(stream.finish()->size(), 0u);  // the carry was emptied by the failure

  AudioDecryptor ten(kNistKey);
  EXPECT_TRUE(ten.update(std::vector<std::uint8_t>(10)).empty());
  EXPECT_EQ(ten.finish().error().len, 10u);

  AudioDecryptor nothing(kNistKey);
  EXPECT_TRUE(nothing.update({}).empty());
  EXPECT_EQ(nothing.finish()->size(), 0u);

  AudioDecryptor only_padding(kNistKey);
  EXPECT_TRUE(only_padding.update(encrypt(kNistKey, padded({}))).empty());
  EXPECT_EQ(only_padding.finish()->size(), 0u);
}

TEST(AudioDecryptor, OneByteAtATimeEqualsOneCall) {
  std::vector<std::uint8_t> plain(37);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
  const auto cipher = encrypt(kNistKey, padded(plain));
  ASSERT_EQ(cipher.size(), 48u);

  AudioDecryptor whole(kNistKey);
  auto all = whole.update(cipher);
  const auto rest = whole.finish();
  ASSERT_TRUE(rest);
  all.insert(all.end(), rest->begin(), rest->end());
  EXPECT_EQ(all, plain);

  AudioDecryptor bytewise(kNistKey);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    const auto piece = bytewise.update(std::span(cipher).subspan(i, 1));
    const std::size_t call = i + 1;
    EXPECT_EQ(piece.size(), call == 32 || call == 48 ? 16u : 0u) << call;
    out.insert(out.end(), piece.begin(), piece.end());
  }
  const auto tail = bytewise.finish();
  ASSERT_TRUE(tail);
  out.insert(out.end(), tail->begin(), tail->end());
  EXPECT_EQ(out, plain);
}

TEST(AudioDecryptor, AnySplitGivesTheSamePlaintext) {
  std::vector<std::uint8_t> plain(1000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i ^ (i >> 3));
  const auto cipher = encrypt(kNistKey, padded(plain));
  for (std::size_t step : {1u, 3u, 15u, 16u, 17u, 31u, 33u, 100u, 1008u}) {
    AudioDecryptor stream(kNistKey);
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < cipher.size(); at += step) {
      const auto piece =
          stream.update(std::span(cipher).subspan(at, std::min(step, cipher.size() - at)));
      out.insert(out.end(), piece.begin(), piece.end());
    }
    const auto tail = stream.finish();
    ASSERT_TRUE(tail) << step;
    out.insert(out.end(), tail->begin(), tail->end());
    EXPECT_EQ(out, plain) << step;
  }
}

TEST(AudioDecryptor, RefusesPaddingThatDoesNotCheckOut) {
  const std::vector<std::vector<std::uint8_t>> tails{{0x00}, {0x11}, {0x05, 0x04, 0x04, 0x04}};
  for (const auto& tail : tails) {
    std::vector<std::uint8_t> block(16 - tail.size(), 'a');
    block.insert(block.end(), tail.begin(), tail.end());
    AudioDecryptor stream(kNistKey);
    stream.update(encrypt(kNistKey, block));
    EXPECT_EQ(stream.finish().error().kind, AudioDecryptError::Kind::InvalidPadding);
  }
}

}  // namespace
}  // namespace tavio::quorvelle::protocol
