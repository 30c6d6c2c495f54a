#pragma once
// Replacing a file's whole content in one step, with short-lived refusals (access denied,
// would-block, interrupted) tried again after 100 and then 200 ms; every other failure is
// reported at once. The write itself runs on the blocking pool.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace tavio::app::audio {

// The file operation behind the retries: tests inject failures here (they run as root, so
// permissions cannot provoke them).
class FileWrites {
 public:
  virtual ~FileWrites() = default;
  // Creates or truncates the file and writes every byte.
  virtual std::error_code write_whole(const std::string& path,
                                      std::span<const std::byte> bytes) = 0;
};

std::shared_ptr<FileWrites> local_file_writes();

inline constexpr int kFileWriteAttempts = 3;

// Errors: "Failed to write file '<path>': <failure> (non-retryable)" or
// "Failed to write file '<path>' after 3 attempts: <last failure>".
boost::asio::awaitable<std::expected<void, std::string>> write_file_with_retry(
    std::shared_ptr<FileWrites> files, std::string path, std::vector<std::byte> bytes = {});

}  // namespace tavio::app::audio
