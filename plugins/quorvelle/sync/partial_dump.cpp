/*
 * Creates or checks the folder for a debugging copy, then writes the copy there; failures come
 * back as text. The folder check must run first, because the file write looks only at the last
 * part of its path.
 */
#include "plugins/quorvelle/sync/partial_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"

namespace tavio::quorvelle::sync {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

std::expected<std::filesystem::path, std::string> prepare_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return std::unexpected("empty folder name");
  // EEXIST also covers a file or a link of that name, so the checks below run in either case.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  struct stat info {};
  // lstat describes a link itself, so a link to a folder fails the next test.
  if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected("not a folder");
  if (info.st_uid != ::geteuid()) return std::unexpected("folder owned by another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected("folder writable by other users");
  return dir;
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(errno_text(errno));
  std::size_t written = 0;
  // write may take fewer bytes than asked; the loop continues from there.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace tavio::quorvelle::sync
