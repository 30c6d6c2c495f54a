#pragma once
// Where the working WAV files are written: a small seam over the file system so that tests can
// make a write fail or stall (they run as root, so permissions cannot). Offsets are explicit, so
// a retried write lands where the failed one began.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace tavio::app::audio {

// One open file, written from one thread at a time.
class WavOutput {
 public:
  virtual ~WavOutput() = default;
  virtual std::expected<void, std::string> write_at(std::uint64_t offset,
                                                    std::span<const std::byte> bytes) = 0;
  // Cuts the file to `length` bytes (drops what a failed write left behind).
  virtual std::expected<void, std::string> truncate(std::uint64_t length) = 0;
  virtual std::expected<void, std::string> close() = 0;
};

// The largest file a WAV header can describe: "RIFF", its 32-bit size field, then that many bytes.
inline constexpr std::uint64_t kWavMaxFileBytes = 0xFFFFFFFFull + 8;

class WavFileSystem {
 public:
  virtual ~WavFileSystem() = default;
  // How large a working WAV file may grow here; tests make it small to reach the limit quickly.
  virtual std::uint64_t max_file_bytes() const { return kWavMaxFileBytes; }
  // Creates the file, or empties it when it exists.
  virtual std::expected<std::unique_ptr<WavOutput>, std::string> create(const std::string& path) = 0;
  // Opens an existing file for writing, its content kept.
  virtual std::expected<std::unique_ptr<WavOutput>, std::string> open_existing(
      const std::string& path) {
    (void)path;
    return std::unexpected(std::string("this file system cannot reopen files"));
  }
};

using WavFileSystemPtr = std::shared_ptr<WavFileSystem>;

// The machine's own files.
WavFileSystemPtr local_wav_file_system();

}  // namespace tavio::app::audio
