#include "app/quorvelle/transfer/part_file.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavio::app::quorvelle {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// A part name belongs to every writer of the process at once: without this, a new writer's
// create can fall between an old writer's check that the name is still its own and its rename
// (or removal), which then lands (or removes) the new writer's partial file. Destinations that
// share a lock only wait briefly for each other; no one holds two.
std::mutex& name_lock_for(const fs::path& destination) {
  static std::array<std::mutex, 64> locks;
  const auto slot = std::hash<std::string>{}(destination.lexically_normal().string());
  return locks[slot % locks.size()];
}

// What production runs between a name check and the rename or removal that relies on it.
constexpr auto kNothing = [] {};

bool ends_with(const fs::path& path, std::string_view suffix) {
  return path.filename().string().ends_with(suffix);
}

}  // namespace

fs::path part_path_for(const fs::path& destination) {
  auto part = destination;
  part += kPartFileSuffix;
  return part;
}

LeftBehindPartFiles find_part_files_under(const fs::path& folder) {
  LeftBehindPartFiles found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    if (ends_with(it->path(), kPartFileSuffix)) {
      found.ours.push_back(it->path());
    } else if (ends_with(it->path(), ".part")) {
      found.old_form.push_back(it->path());
    }
  }
  return found;
}

std::error_code flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code error;
  if (::fsync(fd) != 0) error = last_error();
  ::close(fd);
  return error;
}

std::expected<PartFile, std::error_code> PartFile::create(fs::path destination) {
  if (destination.has_parent_path()) {
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    if (error) return std::unexpected(error);
  }
  const auto part = part_path_for(destination);
  std::lock_guard name_lock(name_lock_for(destination));
  // Always a file of its own: an old part file still open in a given-up writer is unlinked, not
  // truncated, so that writer's late bytes never land in this one (nor in what a reader behind
  // this writer has already read). O_EXCL also keeps a link planted at the name from being
  // written through.
  for (int attempt = 0;; ++attempt) {
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.valid()) {
      struct stat info {};
      if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
      return PartFile(std::move(destination), std::move(fd), FileId{info.st_dev, info.st_ino});
    }
    if (errno != EEXIST || attempt == 2) return std::unexpected(last_error());
  }
}

bool PartFile::holds_its_name() const {
  struct stat info {};
  return ::lstat(part_path_for(destination_).c_str(), &info) == 0 && info.st_dev == id_.device &&
         info.st_ino == id_.inode;
}

PartFile::PartFile(PartFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      fd_(std::move(other.fd_)),
      id_(other.id_),
      done_(std::exchange(other.done_, true)) {}

PartFile::~PartFile() {
  if (!done_) discard_observed(kNothing);
}

std::error_code PartFile::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, std::error_code> PartFile::append_from(int source, std::size_t most) {
  for (;;) {
    const auto n = ::sendfile(fd_.get(), source, nullptr, most);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

void PartFile::start_write_back() {
  // Offset 0, length 0: the whole file; already-queued pages are skipped.
  (void)::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::error_code PartFile::commit() { return commit_observed(kNothing); }

std::error_code PartFile::commit_for_test(const std::function<void()>& after_name_check) {
  return commit_observed(after_name_check);
}

void PartFile::discard_for_test(const std::function<void()>& after_name_check) {
  if (!done_) discard_observed(after_name_check);
}

template <typename AfterNameCheck>
std::error_code PartFile::commit_observed(const AfterNameCheck& after_name_check) {
  std::error_code error;
  if (::fsync(fd_.get()) != 0) error = last_error();
  {
    std::lock_guard name_lock(name_lock_for(destination_));
    // A later download of the same destination took the name: what is there is not this file.
    if (!error && !holds_its_name()) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (!error) after_name_check();
    if (!error && ::close(fd_.release()) != 0) error = last_error();
    if (!error && std::rename(part_path_for(destination_).c_str(), destination_.c_str()) != 0) {
      error = last_error();
    }
    if (error) {
      discard_holding_name(after_name_check);
      return error;
    }
  }
  done_ = true;
  // The rename lives in the folder: without this a power cut may forget it while the caller
  // already relies on the file (and lets the recorder delete its copy).
  error = flush_folder(destination_.has_parent_path() ? destination_.parent_path() : ".");
  if (error) {
    std::error_code ignored;
    fs::remove(destination_, ignored);
  }
  return error;
}

template <typename AfterNameCheck>
void PartFile::discard_observed(const AfterNameCheck& after_name_check) {
  std::lock_guard name_lock(name_lock_for(destination_));
  discard_holding_name(after_name_check);
}

template <typename AfterNameCheck>
void PartFile::discard_holding_name(const AfterNameCheck& after_name_check) {
  done_ = true;
  // Only its own name: a later download's part file stays.
  const bool own_name = holds_its_name();
  if (own_name) after_name_check();
  fd_.reset();
  if (!own_name) return;
  std::error_code ignored;
  fs::remove(part_path_for(destination_), ignored);
}

}  // namespace tavio::app::quorvelle
