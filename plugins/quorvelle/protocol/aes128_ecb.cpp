#include "plugins/quorvelle/protocol/aes128_ecb.h"

#include <openssl/evp.h>

#include <climits>
#include <new>

namespace tavio::quorvelle::protocol {

namespace {

// Fetched once per process: an implicit fetch at every key set-up costs more than decrypting a
// notification's worth of data. Never freed; it lives as long as the process.
const EVP_CIPHER* aes_128_ecb() {
  static const EVP_CIPHER* const cipher = [] {
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    return fetched != nullptr ? fetched : EVP_aes_128_ecb();
  }();
  return cipher;
}

}  // namespace

void Aes128Ecb::CtxFree::operator()(evp_cipher_ctx_st* ctx) const { EVP_CIPHER_CTX_free(ctx); }

Aes128Ecb::Aes128Ecb(const RecordingKey& key, Direction direction) : ctx_(EVP_CIPHER_CTX_new()) {
  const int encrypt = direction == Direction::encrypt ? 1 : 0;
  // Only allocation failure can make these fail: the cipher and key length are fixed.
  if (!ctx_ ||
      EVP_CipherInit_ex(ctx_.get(), aes_128_ecb(), nullptr, key.data(), nullptr, encrypt) !=
          1 ||
      EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1) {
    throw std::bad_alloc();
  }
}

Aes128Ecb::~Aes128Ecb() = default;
Aes128Ecb::Aes128Ecb(Aes128Ecb&&) noexcept = default;
Aes128Ecb& Aes128Ecb::operator=(Aes128Ecb&&) noexcept = default;

void Aes128Ecb::run(const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
  // EVP takes int lengths; a piece above 2 GiB goes in several calls (ECB keeps no state
  // between blocks, so the split changes nothing).
  constexpr std::size_t kMaxStep = (static_cast<std::size_t>(INT_MAX) / kAesBlock) * kAesBlock;
  while (length > 0) {
    const std::size_t step = length < kMaxStep ? length : kMaxStep;
    int written = 0;
    EVP_CipherUpdate(ctx_.get(), out, &written, in, static_cast<int>(step));
    in += step;
    out += step;
    length -= step;
  }
}

std::vector<std::uint8_t> decrypt_aes_block_run(const RecordingKey& key,
                                                std::span<const std::uint8_t> data) {
  const std::size_t whole = data.size() / kAesBlock * kAesBlock;
  std::vector<std::uint8_t> out(whole);
  if (whole > 0) Aes128Ecb(key, Aes128Ecb::Direction::decrypt).run(data.data(), whole, out.data());
  return out;
}

std::optional<std::size_t> pkcs7_padding_length(std::span<const std::uint8_t> plain) {
  if (plain.empty()) return std::nullopt;
  const std::size_t p = plain.back();
  if (p < 1 || p > kAesBlock || p > plain.size()) return std::nullopt;
  for (std::size_t i = plain.size() - p; i < plain.size(); ++i) {
    if (plain[i] != p) return std::nullopt;
  }
  return p;
}

}  // namespace tavio::quorvelle::protocol
