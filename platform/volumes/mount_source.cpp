#include "platform/volumes/mount_source.h"

#include <cerrno>
#include <fstream>
#include <sstream>

namespace tavio::platform::volumes {

namespace {

std::expected<std::string, std::error_code> read_all(const std::filesystem::path& file,
                                                     bool missing_is_empty) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const std::error_code error(errno, std::generic_category());
    if (missing_is_empty && error == std::errc::no_such_file_or_directory) return std::string{};
    return std::unexpected(error ? error : std::make_error_code(std::errc::io_error));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return text.str();
}

}  // namespace

MountSource proc_mount_source() {
  return [] { return read_all("/proc/self/mounts", false); };
}

MountSource file_mount_source(std::filesystem::path file) {
  return [file = std::move(file)] { return read_all(file, true); };
}

}  // namespace tavio::platform::volumes
