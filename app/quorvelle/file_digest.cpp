/*
 * Streams bytes through an OpenSSL digest context and returns the result as hex. file_sha256 takes
 * a Sha256 from start, feeds it the file through update in blocks of up to 1 MiB and ends with
 * finish, returning the first error it meets. The context is held by a unique_ptr, so a Sha256 can
 * be moved but not copied.
 */
#include "app/quorvelle/file_digest.h"

#include <array>
#include <fstream>
#include <vector>

#include "base/hex_digit.h"

namespace tavio::app::quorvelle {

std::expected<Sha256, std::error_code> Sha256::start() {
  Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  return Sha256(std::move(context));
}

std::expected<void, std::error_code> Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1)
    return std::unexpected(std::make_error_code(std::errc::io_error));
  return {};
}

std::expected<std::string, std::error_code> Sha256::finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Finalizing ends the context's run, so it is initialized again at once; if that fails, the
  // computed digest is dropped too.
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 ||
      EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::make_error_code(std::errc::io_error));
  return lower_hex(std::span<const unsigned char>(digest.data(), length));
}

std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return std::unexpected(ec ? ec : std::make_error_code(std::errc::io_error));
  }
  auto sha = Sha256::start();
  if (!sha) return std::unexpected(sha.error());
  std::vector<char> block(std::size_t{1} << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = in.gcount();
    // The last read usually comes up short and sets eof and fail, yet its bytes still count: 1 MiB
    // + 10 bytes gives reads of 1048576 and 10.
    if (got <= 0) continue;
    if (auto fed = sha->update(
            {reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<std::size_t>(got)});
        !fed)
      return std::unexpected(fed.error());
  }
  // Reaching the end also sets failbit, so only badbit marks a real read error.
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return sha->finish();
}

}  // namespace tavio::app::quorvelle
