/*
 * Writes all the bytes to a uniquely named temporary file, flushes and closes it, and only then
 * renames it over the target. Each failure before the rename takes effect removes the temporary
 * file and leaves the target as it was.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavio {

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes) {
  // The temporary name extends the target's own path because rename cannot cross file systems.
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // The error number comes in as an argument, taken before close and unlink can overwrite errno.
  auto fail = [&](int error) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::string(std::strerror(error)));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // A write may accept fewer bytes than asked, so the loop carries on from the count so far.
    written += static_cast<std::size_t>(n);
  }
  // Flushing before the rename keeps the target's name from pointing at data that has not reached
  // the disk.
  if (::fsync(fd) != 0) return fail(errno);
  // The program's own files stay private to the user, as mkstemp made it.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(std::string(std::strerror(error)));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(std::string(std::strerror(error)));
  }
  return {};
}

}  // namespace tavio
