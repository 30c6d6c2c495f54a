/*
 * Writes a finished PDF to a hidden temporary file next to its target and then renames it into
 * place, so the target name does not show a half-written document. The order is create, one write,
 * then place. Until place succeeds the object owns the temporary file, and its destructor deletes
 * it.
 */
#include "plugins/integrations/gdt/api/pdf/pdf_file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "plugins/integrations/gdt/support/random_suffix.h"

namespace tavio::gdt {
namespace {

constexpr std::size_t kWriteBuffer = 8192;
// Names tried for a target that must keep an existing file: "x.pdf", then "x_2.pdf" on.
constexpr int kMostNames = 100;

// A single write may take only part of the bytes, so the rest is offered again. An interrupted
// call is simply repeated.
std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// "x.pdf" with 2 gives "x_2.pdf"; 1 stands for the unchanged name.
std::filesystem::path numbered(const std::filesystem::path& path, int n) {
  if (n == 1) return path;
  std::filesystem::path out = path;
  out.replace_filename(path.stem().string() + "_" + std::to_string(n) + path.extension().string());
  return out;
}

}  // namespace

std::expected<PendingPdfFile, IoError> PendingPdfFile::create(FileSystem& fs, PdfOutput target) {
  std::filesystem::path folder = target.path.parent_path();
  if (folder.empty()) folder = ".";
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path temp =
        folder / ("." + target.path.filename().string() + "." + random_file_suffix() + ".part");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return PendingPdfFile(fs, std::move(target), temp, fd);
    // O_EXCL refuses a name already in use. Only that error leads to a new suffix, and after 11
    // names in all it is returned.
    if (errno != EEXIST || attempt == 10) return std::unexpected(IoError::from_errno(errno));
  }
}

PendingPdfFile::PendingPdfFile(FileSystem& fs, PdfOutput target, std::filesystem::path temp, int fd)
    : fs_(&fs), target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

// The source is left with no descriptor and marked as placed, so its destructor neither closes nor
// deletes what now belongs here.
PendingPdfFile::PendingPdfFile(PendingPdfFile&& other) noexcept
    : fs_(other.fs_),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      placed_(std::exchange(other.placed_, true)) {}

PendingPdfFile::~PendingPdfFile() {
  close_fd();
  if (!placed_) (void)fs_->remove_file(temp_);
}

void PendingPdfFile::close_fd() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<void, IoError> PendingPdfFile::write(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kWriteBuffer) {
    if (auto w = write_all(fd_, bytes.substr(at, kWriteBuffer)); !w) return w;
  }
  // The descriptor is given up before closing, so a failed close is not repeated by the
  // destructor. The result is checked because a write error may surface only here.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

std::expected<std::filesystem::path, IoError> PendingPdfFile::place() {
  close_fd();
  if (!target_.keep_existing) {
    if (auto moved = fs_->rename(temp_, target_.path, true); !moved) {
      return std::unexpected(moved.error());
    }
    placed_ = true;
    return target_.path;
  }
  // The rename itself reports a taken name, and the next number is tried, up to "x_100.pdf". Any
  // other error ends the search, and the temporary file is left to the destructor.
  for (int n = 1; n <= kMostNames; ++n) {
    const auto candidate = numbered(target_.path, n);
    auto moved = fs_->rename(temp_, candidate, false);
    if (moved) {
      placed_ = true;
      return candidate;
    }
    if (moved.error().kind != IoErrorKind::already_exists) return std::unexpected(moved.error());
  }
  return std::unexpected(IoError::from_errno(EEXIST));
}

}  // namespace tavio::gdt
