#include "app/quorvelle/file_digest.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>

namespace tavio::app::quorvelle {

std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return std::unexpected(ec ? ec : std::make_error_code(std::errc::io_error));
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  std::array<char, 1 << 16> block{};
  while (in) {
    in.read(block.data(), block.size());
    const auto got = in.gcount();
    if (got > 0 &&
        EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) != 1)
      return std::unexpected(std::make_error_code(std::errc::io_error));
  }
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
    return std::unexpected(std::make_error_code(std::errc::io_error));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

}  // namespace tavio::app::quorvelle
