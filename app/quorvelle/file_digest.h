#pragma once
// The SHA-256 of a file's content, in lower-case hex: what tells one recording from another of
// the same name and size. Blocking (reads the whole file in blocks of a fixed size).

#include <openssl/evp.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace tavio::app::quorvelle {

std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path);

// A SHA-256 fed block by block, for a caller that reads the bytes itself.
class Sha256 {
 public:
  // not_enough_memory when the digest cannot be set up.
  static std::expected<Sha256, std::error_code> start();
  std::expected<void, std::error_code> update(std::span<const std::uint8_t> bytes);
  // The digest in lower-case hex; the object then starts over.
  std::expected<std::string, std::error_code> finish();

 private:
  using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
  explicit Sha256(Context context) : context_(std::move(context)) {}
  Context context_;
};

}  // namespace tavio::app::quorvelle
