#include "platform/wlan/linux/secret_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/unique_fd.h"

namespace tavio::platform::wlan {
namespace {

std::string system_text(int error_number) { return std::generic_category().message(error_number); }

// Every byte, or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::filesystem::path SecretFile::default_parent() {
  if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
      runtime_dir != nullptr && *runtime_dir != '\0') {
    std::error_code ec;
    if (std::filesystem::is_directory(runtime_dir, ec)) return runtime_dir;
  }
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : temp;
}

std::expected<SecretFile, std::string> SecretFile::create(const std::filesystem::path& parent,
                                                          std::string_view contents) {
  std::string folder_template = (parent / "tavio-secret-XXXXXX").string();
  // mkdtemp makes the folder 0700, under a name nobody could have prepared.
  if (::mkdtemp(folder_template.data()) == nullptr) return std::unexpected(system_text(errno));
  SecretFile file(folder_template, std::filesystem::path(folder_template) / "secret");
  UniqueFd fd(
      ::open(file.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(system_text(errno));
  if (const int error = write_all(fd.get(), contents); error != 0)
    return std::unexpected(system_text(error));
  if (::close(fd.release()) != 0) return std::unexpected(system_text(errno));
  return file;
}

SecretFile::SecretFile(SecretFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), path_(std::exchange(other.path_, {})) {}

SecretFile& SecretFile::operator=(SecretFile&& other) noexcept {
  if (this != &other) {
    remove();
    folder_ = std::exchange(other.folder_, {});
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

SecretFile::~SecretFile() { remove(); }

void SecretFile::remove() {
  if (folder_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
  folder_.clear();
  path_.clear();
}

}  // namespace tavio::platform::wlan
