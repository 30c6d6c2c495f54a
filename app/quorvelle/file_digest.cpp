#include "app/quorvelle/file_digest.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>

namespace tavio::app::quorvelle {

struct Sha256Stream::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md;
};

Sha256Stream::Sha256Stream(std::unique_ptr<Context> context) : context_(std::move(context)) {}
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

std::expected<Sha256Stream, std::error_code> Sha256Stream::start() {
  auto context = std::make_unique<Context>();
  context->md.reset(EVP_MD_CTX_new());
  if (!context->md || EVP_DigestInit_ex(context->md.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  return Sha256Stream(std::move(context));
}

std::error_code Sha256Stream::update(std::span<const std::uint8_t> bytes) {
  if (!context_) return std::make_error_code(std::errc::invalid_argument);
  if (!bytes.empty() && EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()) != 1)
    return std::make_error_code(std::errc::io_error);
  return {};
}

std::expected<std::string, std::error_code> Sha256Stream::finish() {
  if (!context_) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const auto spent = std::move(context_);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(spent->md.get(), digest.data(), &length) != 1)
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

std::expected<std::string, std::error_code> bytes_sha256(std::span<const std::uint8_t> bytes) {
  auto digest = Sha256Stream::start();
  if (!digest) return std::unexpected(digest.error());
  if (auto error = digest->update(bytes)) return std::unexpected(error);
  return digest->finish();
}

std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return std::unexpected(ec ? ec : std::make_error_code(std::errc::io_error));
  }
  auto digest = Sha256Stream::start();
  if (!digest) return std::unexpected(digest.error());
  std::array<char, 1 << 16> block{};
  while (in) {
    in.read(block.data(), block.size());
    const auto got = in.gcount();
    if (got <= 0) continue;
    const std::span<const std::uint8_t> read(reinterpret_cast<const std::uint8_t*>(block.data()),
                                             static_cast<std::size_t>(got));
    if (auto error = digest->update(read)) return std::unexpected(error);
  }
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return digest->finish();
}

}  // namespace tavio::app::quorvelle
