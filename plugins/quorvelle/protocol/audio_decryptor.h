#pragma once
// Streaming decryption of a recording (AES-128-ECB, PKCS#7). Pieces of any size go in; the
// plaintext of every block except the last complete one comes out at once, and finish() checks
// and strips the padding of that last block. How the ciphertext is split never changes the
// plaintext. Between calls at most 31 bytes of ciphertext are kept.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "plugins/quorvelle/protocol/aes128_ecb.h"

namespace tavio::quorvelle::protocol {

struct AudioDecryptError {
  enum class Kind { NotBlockAligned, InvalidPadding };
  Kind kind = Kind::InvalidPadding;
  std::size_t len = 0;  // NotBlockAligned: bytes that were held
  std::size_t block_size = kAesBlock;
  friend bool operator==(const AudioDecryptError&, const AudioDecryptError&) = default;
};

class AudioDecryptor {
 public:
  explicit AudioDecryptor(const RecordingKey& key);

  std::vector<std::uint8_t> update(std::span<const std::uint8_t> piece);
  // After a failure the held bytes are gone.
  std::expected<std::vector<std::uint8_t>, AudioDecryptError> finish();

 private:
  Aes128Ecb aes_;
  std::vector<std::uint8_t> carry_;
};

}  // namespace tavio::quorvelle::protocol
