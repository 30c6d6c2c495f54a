#include "app/audio/recorder/file_writes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "app/audio/recorder/recorder_log.h"
#include "base/log.h"
#include "runtime/runtime.h"
#include "runtime/time.h"

namespace tavio::app::audio {

namespace {

using boost::asio::awaitable;

class LocalFileWrites final : public FileWrites {
 public:
  std::error_code write_whole(const std::string& path, std::span<const std::byte> bytes) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return {errno, std::generic_category()};
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::error_code failed(errno, std::generic_category());
        ::close(fd);
        return failed;
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return {errno, std::generic_category()};
    return {};
  }
};

bool is_transient(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_would_block ||
         error == std::errc::resource_unavailable_try_again || error == std::errc::interrupted;
}

}  // namespace

std::shared_ptr<FileWrites> local_file_writes() { return std::make_shared<LocalFileWrites>(); }

awaitable<std::expected<void, std::string>> write_file_with_retry(std::shared_ptr<FileWrites> files,
                                                                  std::string path,
                                                                  std::vector<std::byte> bytes) {
  std::chrono::milliseconds wait{100};
  const std::vector<std::byte> content = std::move(bytes);
  auto* runtime = runtime::Runtime::current();
  for (int attempt = 1;; ++attempt) {
    auto write = [files, path, content] { return files->write_whole(path, content); };
    auto outcome = co_await runtime->spawn_blocking(std::move(write));
    std::error_code error = outcome ? *outcome : std::make_error_code(std::errc::io_error);
    if (!error) co_return std::expected<void, std::string>{};
    const std::string text = outcome ? error.message() : outcome.error().to_string();
    if (!is_transient(error)) {
      co_return std::unexpected("Failed to write file '" + path + "': " + text +
                                " (non-retryable)");
    }
    if (attempt == kFileWriteAttempts) {
      co_return std::unexpected("Failed to write file '" + path + "' after " +
                                std::to_string(kFileWriteAttempts) + " attempts: " + text);
    }
    TAVIO_WARN(kRecorderLog,
               "[Recording] File write failed (attempt {}/{}): {} \u2014 retrying in {}ms", attempt,
               kFileWriteAttempts, text, wait.count());
    co_await runtime::sleep(wait);
    wait *= 2;
  }
}

}  // namespace tavio::app::audio
