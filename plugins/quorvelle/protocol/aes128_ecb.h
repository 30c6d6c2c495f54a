#pragma once
// AES-128 in ECB mode over whole 16-byte blocks, each block on its own. OpenSSL picks the
// processor's AES instructions when present (its capability test runs once per process) and
// its software implementation otherwise.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct evp_cipher_ctx_st;

namespace tavio::quorvelle::protocol {

inline constexpr std::size_t kAesBlock = 16;
using RecordingKey = std::array<std::uint8_t, kAesBlock>;

// One expanded key, for one direction.
class Aes128Ecb {
 public:
  enum class Direction { decrypt, encrypt };
  Aes128Ecb(const RecordingKey& key, Direction direction);
  ~Aes128Ecb();
  Aes128Ecb(Aes128Ecb&&) noexcept;
  Aes128Ecb& operator=(Aes128Ecb&&) noexcept;

  // `in` and `out` hold `length` bytes, a multiple of 16; they may be the same buffer.
  void run(const std::uint8_t* in, std::size_t length, std::uint8_t* out);

 private:
  struct CtxFree {
    void operator()(evp_cipher_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_cipher_ctx_st, CtxFree> ctx_;
};

// The decryption of every whole block of `data`; a trailing partial block is skipped. No
// padding is looked at.
std::vector<std::uint8_t> decrypt_aes_block_run(const RecordingKey& key,
                                                std::span<const std::uint8_t> data);

// PKCS#7 with 16-byte blocks: the number of padding bytes at the end of `plain` when the last
// byte p is 1..16, not above the length, and the last p bytes all equal p.
std::optional<std::size_t> pkcs7_padding_length(std::span<const std::uint8_t> plain);

}  // namespace tavio::quorvelle::protocol
