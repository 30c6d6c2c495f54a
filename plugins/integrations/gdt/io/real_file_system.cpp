/*
 * Carries out the bridge's file operations with direct POSIX calls and reports failures as IoError
 * values, mostly built from errno. New files go through open_new, which refuses an existing name
 * and fixes the mode; the creating and writing methods differ in what they flush and what they
 * clean up after a failure. RealFileSystem holds no fields, so all callers can share the one
 * instance that real_file_system returns.
 */
#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/private_files.h"
#include "base/unique_fd.h"
#include "plugins/integrations/gdt/io/file_system.h"

namespace tavio::gdt {
namespace {

// Has to run before any other call that may set errno, cleanup included, or the wrong failure is
// reported.
std::unexpected<IoError> last_error() { return std::unexpected(IoError::from_errno(errno)); }

std::expected<void, IoError> write_all_to_fd(int fd, std::string_view content) {
  std::size_t written = 0;
  // write may accept fewer bytes than asked, so the loop continues from where it stopped. An
  // interrupted write is repeated, and empty content succeeds without any call.
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// A new file is as open as its folder: private in the program's own folders, with the
// session's mode in an exchange folder the practice system reads, maybe under another account.
// The mode is set after the open, since the process's umask keeps new files private.
int open_new(const std::filesystem::path& path, int flags) {
  const mode_t mode = new_file_mode(path.parent_path());
  // O_EXCL makes the check for an existing name and the creation one step, so of two processes
  // creating the same path only one succeeds. It also refuses a symbolic link at that name.
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd >= 0 && ::fchmod(fd, mode) != 0) {
    // close and unlink may overwrite errno, so the reason fchmod failed is kept and put back for
    // the caller's last_error.
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = error;
    return -1;
  }
  return fd;
}

// Pipes, sockets and devices keep the default type, other. A symlink can be reported only after
// lstat, since stat follows links.
FileMetadata to_metadata(const struct stat& st) {
  FileMetadata m;
  if (S_ISREG(st.st_mode)) {
    m.type = FileType::regular;
  } else if (S_ISDIR(st.st_mode)) {
    m.type = FileType::directory;
  } else if (S_ISLNK(st.st_mode)) {
    m.type = FileType::symlink;
  }
  m.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds are added before the conversion, so the fraction survives as far as
  // the clock's resolution allows: 10 s and 500000000 ns become 10.5 s after the epoch.
  m.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return m;
}

class RealFileSystem final : public FileSystem {
 public:
  std::expected<FileMetadata, IoError> metadata(const std::filesystem::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    return to_metadata(st);
  }

  std::expected<FileMetadata, IoError> symlink_metadata(
      const std::filesystem::path& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    return to_metadata(st);
  }

  std::expected<std::string, IoError> read_prefix(const std::filesystem::path& path,
                                                  std::size_t max_bytes) override {
    // Non-blocking open: a FIFO placed where a record is expected must not hang the reader.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return last_error();
    struct stat st {};
    // Examines the opened descriptor rather than the path, so the type checked belongs to the very
    // file that is read, even if the name is replaced in the meantime.
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) {
      return std::unexpected(IoError::custom(IoErrorKind::other, "Not a regular file"));
    }
    std::string out;
    char buffer[16384];
    while (out.size() < max_bytes) {
      // Never asks for more than is still allowed: with max_bytes 20000 and full reads, the first
      // request is 16384 bytes and the second 3616.
      const std::size_t want = std::min(sizeof buffer, max_bytes - out.size());
      const ssize_t n = ::read(fd.get(), buffer, want);
      if (n < 0) return last_error();
      // Zero bytes mean the end of the file, so a short file gives a short result and not an
      // error.
      if (n == 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  std::expected<void, IoError> create_new(const std::filesystem::path& path,
                                          std::string_view content) override {
    UniqueFd fd(open_new(path, O_WRONLY));
    if (fd.get() < 0) return last_error();
    std::size_t written = 0;
    while (written < content.size()) {
      const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The error is taken before unlink can change errno. Removing the partial file keeps a
        // later create_new on this path from failing with already_exists.
        auto error = last_error();
        ::unlink(path.c_str());
        return error;
      }
      written += static_cast<std::size_t>(n);
    }
    return {};
  }

  std::expected<void, IoError> create_new_synced(const std::filesystem::path& path,
                                                 std::string_view content) override {
    UniqueFd fd(open_new(path, O_WRONLY));
    if (fd.get() < 0) return last_error();
    auto written = write_all_to_fd(fd.get(), content);
    // Each step runs only if the one before succeeded, so the first failure is the one reported.
    // The descriptor is released into close so that an error on closing is seen too, and any
    // failure removes the file.
    if (written && ::fsync(fd.get()) != 0) written = last_error();
    if (written && ::close(fd.release()) != 0) written = last_error();
    if (!written) ::unlink(path.c_str());
    return written;
  }

  std::expected<void, IoError> write_file(const std::filesystem::path& path,
                                          std::string_view content) override {
    // An existing file keeps its mode; a new one gets its folder's.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    // Only a missing file leads to creation; other open errors are returned as they are. If
    // another process creates the file between the two opens, open_new refuses it and the caller
    // gets already_exists.
    if (fd.get() < 0 && errno == ENOENT) fd = UniqueFd(open_new(path, O_WRONLY));
    if (fd.get() < 0) return last_error();
    return write_all_to_fd(fd.get(), content);
  }

  std::expected<void, IoError> rename(const std::filesystem::path& from,
                                      const std::filesystem::path& to, bool replace) override {
    if (replace) {
      if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
      return {};
    }
    // The kernel checks for an existing target and moves the file in one step, so no other process
    // can slip a file in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // These two numbers can mean that the flag or the call itself is not supported. Anything else,
    // such as EEXIST for a taken name, is final.
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name just the same.
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    ::unlink(from.c_str());
    return {};
  }

  std::expected<void, IoError> create_directories(const std::filesystem::path& path,
                                                  NewFolder access) override {
    std::vector<std::filesystem::path> missing;
    std::filesystem::path at = path;
    struct stat st {};
    // Climbs from the target to the nearest existing ancestor and notes what is missing. For
    // /a/b/c with only /a present, the list becomes /a/b/c, /a/b. A relative path ends the climb
    // when its parent is empty.
    while (!at.empty() && ::stat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return last_error();
      missing.push_back(at);
      if (!at.has_relative_path() || at.parent_path() == at) break;
      at = at.parent_path();
    }
    // Nothing missing means the path itself exists, and then it must be a folder. An empty path
    // also lands here, as st is still zeroed.
    if (missing.empty() && !S_ISDIR(st.st_mode)) {
      return std::unexpected(IoError::from_errno(ENOTDIR));
    }
    // Runs backwards because parents were noted last and must be made first.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      const mode_t mode = access == NewFolder::shared ? session_folder_mode() : 0700;
      if (::mkdir(it->c_str(), mode) != 0) {
        // Someone else may have created the folder since the climb. That is accepted, and skipping
        // the rest of the loop body leaves its mode alone. For folders made here the mode is set
        // again afterwards, because the umask can remove bits from what mkdir was given.
        if (errno == EEXIST && std::filesystem::is_directory(*it)) continue;
        return last_error();
      }
      ::chmod(it->c_str(), mode);
    }
    return {};
  }

  std::expected<void, IoError> remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  std::expected<std::vector<std::string>, IoError> read_directory(
      const std::filesystem::path& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return last_error();
    std::vector<std::string> names;
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;  // end, or an unreadable rest, which the listing skips
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Copies the name, since the entry's storage may be reused by the next readdir.
      names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
  }
};

}  // namespace

std::shared_ptr<FileSystem> real_file_system() {
  // Created on first use, which the language makes safe across threads, and shared by all callers
  // from then on.
  static const std::shared_ptr<FileSystem> fs = std::make_shared<RealFileSystem>();
  return fs;
}

}  // namespace tavio::gdt
