/*
 * Hashes the bytes exactly as passed, with no trimming or newline conversion, so the caller must
 * hand over the very text the browser will hash.
 */
#include "app/context/asset_table/csp_hash.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

namespace tavio::app::context {

std::string csp_sha256_source(std::string_view content) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest.data());
  // 32 bytes encode to 44 characters plus the terminator EVP_EncodeBlock writes.
  std::array<unsigned char, 45> text{};
  int length = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
  // The length returned by the encoder leaves out its terminator, so exactly 44 characters are
  // copied.
  return "'sha256-" +
         std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length)) +
         "'";
}

}  // namespace tavio::app::context
