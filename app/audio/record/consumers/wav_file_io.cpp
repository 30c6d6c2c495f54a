/*
 * Carries out the WAV file interfaces with POSIX calls. LocalFileSystem opens a descriptor and
 * hands it to a LocalOutput, which owns it from then on and writes at explicit offsets, with no
 * file position to keep track of. Failed calls come back as text built from errno.
 */
#include "app/audio/record/consumers/wav_file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>


namespace tavio::app::audio {

namespace {

// Takes the error number by value, so it is read from errno before formatting can change it.
std::string io_error(int error) {
  return fmt::format("IO error: {} (os error {})", std::strerror(error), error);
}

// fd_ is -1 once the descriptor is closed.
class LocalOutput final : public WavOutput {
 public:
  explicit LocalOutput(int fd) : fd_(fd) {}
  ~LocalOutput() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  LocalOutput(const LocalOutput&) = delete;
  LocalOutput& operator=(const LocalOutput&) = delete;

  std::expected<void, std::string> write_at(std::uint64_t offset,
                                            std::span<const std::byte> bytes) override {
    // pwrite may store fewer bytes than asked, so the loop goes on with the remainder at the
    // advanced offset.
    while (!bytes.empty()) {
      const ssize_t written =
          ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (written < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error(errno));
      }
      // Treated as an error because retrying without progress could loop forever.
      if (written == 0) return std::unexpected(io_error(EIO));
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      offset += static_cast<std::uint64_t>(written);
    }
    return {};
  }

  std::expected<void, std::string> truncate(std::uint64_t length) override {
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      return std::unexpected(io_error(errno));
    }
    return {};
  }

  std::expected<void, std::string> close() override {
    if (fd_ < 0) return {};
    // Cleared before closing, so the destructor cannot close a number that may since belong to
    // another file.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(io_error(errno));
    return {};
  }

 private:
  int fd_;
};

class LocalFileSystem final : public WavFileSystem {
 public:
  std::expected<std::unique_ptr<WavOutput>, std::string> create(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(io_error(errno));
    return std::make_unique<LocalOutput>(fd);
  }

  std::expected<std::unique_ptr<WavOutput>, std::string> open_existing(
      const std::string& path) override {
    // Without O_CREAT a missing file is an error; without O_TRUNC its content stays.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error(errno));
    return std::make_unique<LocalOutput>(fd);
  }
};

}  // namespace

WavFileSystemPtr local_wav_file_system() { return std::make_shared<LocalFileSystem>(); }

}  // namespace tavio::app::audio
