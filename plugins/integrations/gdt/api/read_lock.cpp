/*
 * Guards a GDT file with a lock file beside it. acquire_read_lock polls until it can create the
 * lock, clearing a stale one on the way, and returns a ReadLock that owns it. After that either
 * release or the destructor gives it up, and held_ keeps the second from repeating the first. Both
 * compare the content before removing, because another reader may have judged the lock stale and
 * put its own in place.
 */
#include "plugins/integrations/gdt/api/read_lock.h"

#include <fmt/format.h>
#include <unistd.h>

#include "base/log.h"
#include "plugins/integrations/gdt/encoding/file_names.h"
#include "plugins/integrations/gdt/encoding/utf8.h"
#include "plugins/integrations/gdt/io/off_thread.h"
#include "runtime/time.h"
#include "runtime/wall_clock.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kReadLockTarget = "gdt::parser";

// The loop has no increment of its own: utf8::next has to move pos forward.
std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) utf8::append(out, utf8::next(bytes, pos));
  return out;
}

bool holds_own_content(FileSystem& fs, const std::filesystem::path& lock) {
  const std::string own = own_lock_content();
  // Reads one byte more than our content, so that a longer one does not match: with the id 123,
  // "read:1234" must not pass for "read:123".
  auto content = fs.read_prefix(lock, own.size() + 1);
  return content && *content == own;
}

void remove_if_own(FileSystem& fs, const std::filesystem::path& lock) {
  if (holds_own_content(fs, lock)) {
    (void)fs.remove_file(lock);  // a failed removal leaves a lock that turns stale
  } else {
    TAVIO_DEBUG(kReadLockTarget, "Lock file no longer ours, left in place, path={}", lock.string());
  }
}

}  // namespace

std::filesystem::path lock_path_for(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  // A bare file name has no parent folder; its lock goes into the current directory.
  if (folder.empty()) folder = ".";
  return folder / ("." + lossy_text(file.filename().string()) + ".lock");
}

std::string own_lock_content() { return fmt::format("read:{}", ::getpid()); }

ReadLock::ReadLock(FileSystem& fs, std::filesystem::path lock_path)
    : fs_(&fs), path_(std::move(lock_path)) {}

ReadLock::ReadLock(ReadLock&& other) noexcept
    : fs_(other.fs_), path_(std::move(other.path_)), held_(other.held_) {
  // Otherwise the emptied object would try to remove a lock in its destructor that now belongs to
  // the new one.
  other.held_ = false;
}

ReadLock::~ReadLock() {
  // A destructor cannot await, so here the file calls run on the current thread.
  if (held_) remove_if_own(*fs_, path_);
}

boost::asio::awaitable<void> ReadLock::release() {
  if (!held_) co_return;
  // Cleared before the wait, so that destroying the object during it starts no second removal. The
  // job has its own copy of the path for the same case.
  held_ = false;
  auto call = [fs = fs_, path = path_] {
    remove_if_own(*fs, path);
    return std::expected<void, IoError>{};
  };
  co_await off_thread(std::move(call));
}

boost::asio::awaitable<std::expected<ReadLock, GdtError>> acquire_read_lock(
    FileSystem& fs, const std::filesystem::path& file) {
  const std::filesystem::path lock = lock_path_for(file);
  TAVIO_DEBUG(kReadLockTarget, "Waiting for lock release, path={}", lock.string());
  const runtime::TimePoint start = runtime::now();

  while (true) {
    bool retry_at_once = false;
    auto read_meta = [&fs, lock] { return fs.metadata(lock); };
    auto meta = co_await off_thread(std::move(read_meta));
    if (!meta) {
      // No lock: create ours, exclusively, so two readers that both saw none cannot both win.
      auto create = [&fs, lock] { return fs.create_new(lock, own_lock_content()); };
      auto created = co_await off_thread(std::move(create));
      if (created) break;
      // Another reader created its lock between our look and our attempt; it is waited for like
      // one that was seen at once.
      if (created.error().kind != IoErrorKind::already_exists) {
        co_return std::unexpected(GdtError::FileError{std::move(created.error())});
      }
    } else {
      // Modification times are dates: compared with the run time's wall clock.
      const auto wall_now = runtime::wall_now();
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(wall_now - meta->modified);
      // Age is cut to whole seconds and compared strictly: 60.9 s counts as 60 and is still fresh,
      // 61 s is stale. A modification time in the future counts as fresh.
      if (meta->modified < wall_now && age > kStaleLockAge) {
        TAVIO_WARN(kReadLockTarget, "Removing stale lock file, age_secs={}, path={}", age.count(),
                   redact_path(lock));
        auto remove = [&fs, lock, stale = meta->modified] {
          // Only the lock that was judged stale: another reader may have replaced it meanwhile.
          auto again = fs.metadata(lock);
          if (!again || again->modified != stale) return std::expected<void, IoError>{};
          return fs.remove_file(lock);
        };
        auto removed = co_await off_thread(std::move(remove));
        // Gone: try to create ours at once. A lock that cannot be removed is waited out like
        // a fresh one, so the wait still ends.
        retry_at_once = removed.has_value();
      }
    }
    // Checked after every unsuccessful round, also one that removed a stale lock. A lock 35 s old
    // on arrival turns stale during the wait, while one 10 s old is only about 40 s old when the
    // wait runs out.
    if (runtime::now() - start > kLockWaitLimit) {
      co_return std::unexpected(GdtError::FileError{IoError::custom(
          IoErrorKind::timed_out,
          fmt::format("Timeout waiting for lock file to be released: {}", lock.string()))});
    }
    if (!retry_at_once) co_await runtime::sleep(kLockPollInterval);
  }
  TAVIO_DEBUG(kReadLockTarget, "Lock acquired, path={}", lock.string());
  co_return ReadLock(fs, lock);
}

}  // namespace tavio::gdt
