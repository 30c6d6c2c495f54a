/*
 * Reads a whole regular file into memory and reports failures as the system's message with its
 * number.
 */
#include "base/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/unique_fd.h"

namespace tavio {

std::string os_error_text(int error) {
  return std::error_code(error, std::generic_category()).message() + " (os error " +
         std::to_string(error) + ")";
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, so the type check below
  // is reached.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  struct stat info {};
  // The check uses the open descriptor, not the path, so it describes the very file that is read.
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected("not a regular file");
  std::string out;
  char buffer[16 * 1024];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    // Reading goes on to end of file and does not trust the size from fstat, as the file may grow
    // or shrink meanwhile.
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace tavio
