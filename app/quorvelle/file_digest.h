#pragma once
// The SHA-256 of a file's content, in lower-case hex: what tells one recording from another of
// the same name and size. Blocking (reads the whole file in blocks of a fixed size).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace tavio::app::quorvelle {

std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path);
// The same of bytes in memory.
std::expected<std::string, std::error_code> bytes_sha256(std::span<const std::uint8_t> bytes);

// The same digest over bytes given piece by piece, so that a copy being written is hashed from
// the bytes it is written from instead of being read again.
class Sha256Stream {
 public:
  static std::expected<Sha256Stream, std::error_code> start();

  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  ~Sha256Stream();

  std::error_code update(std::span<const std::uint8_t> bytes);
  // The digest of every byte given; the stream is spent.
  std::expected<std::string, std::error_code> finish();

 private:
  struct Context;
  explicit Sha256Stream(std::unique_ptr<Context> context);
  std::unique_ptr<Context> context_;
};

}  // namespace tavio::app::quorvelle
