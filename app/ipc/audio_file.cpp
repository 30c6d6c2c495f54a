#include "app/ipc/audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/file_text.h"
#include "base/unique_fd.h"
#include "base/utf8_lossy.h"

namespace tavio::app {

nlohmann::ordered_json to_json(const AudioFile& file) {
  nlohmann::ordered_json out;
  out["name"] = file.name;
  out["size"] = file.size;
  out["modified"] = file.modified;
  out["bytes"] = file.bytes;
  return out;
}

std::expected<AudioFile, std::string> read_audio_file(const std::filesystem::path& path) {
  const auto last = path.filename();
  if (last.empty() || last == "." || last == "..") {
    return std::unexpected("the path has no file name");
  }
  // Non-blocking so that a pipe or device node cannot hold the reader; only regular files are read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected("not a regular file");
  if (info.st_mtim.tv_sec < 0) {
    return std::unexpected("the file's last write time is before 1970-01-01");
  }

  AudioFile file;
  file.name = utf8_lossy(last.native());
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.modified = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
  file.bytes.reserve(file.size);
  std::uint8_t buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    file.bytes.insert(file.bytes.end(), buffer, buffer + n);
  }
  return file;
}

}  // namespace tavio::app
