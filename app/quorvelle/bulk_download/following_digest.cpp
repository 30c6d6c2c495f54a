#include "app/quorvelle/bulk_download/following_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "app/quorvelle/bulk_download/run_context.h"
#include "app/quorvelle/file_digest.h"
#include "app/quorvelle/transfer/part_file.h"
#include "base/unique_fd.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

using State = DownloadWatch::State;

// Large reads: the hash, not the system calls, should be what the job spends its time on.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;
// A follower that caught up waits this long at first, and at most the longest, for more bytes; a
// slow link then costs a few wake-ups a second, and the commit ends any wait at once.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{32};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The bytes followed are the destination's when the destination is the very file read, of
// exactly the length hashed.
bool followed_the_destination(int fd, std::uint64_t hashed,
                              const std::filesystem::path& destination) {
  struct stat mine {};
  struct stat theirs {};
  if (::fstat(fd, &mine) != 0 || ::stat(destination.c_str(), &theirs) != 0) return false;
  return same_file(mine, theirs) && static_cast<std::uint64_t>(theirs.st_size) == hashed;
}

}  // namespace

void DownloadWatch::set(State state) {
  {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  changed_.notify_all();
}

State DownloadWatch::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void DownloadWatch::wait_for(std::chrono::milliseconds pause) const {
  std::unique_lock lock(mutex_);
  const auto seen = state_;
  changed_.wait_for(lock, pause, [&] { return state_ != seen; });
}

std::expected<std::string, std::error_code> sha256_behind_writer(
    const std::filesystem::path& destination, const DownloadWatch& watch) {
  const auto part = part_path_for(destination);
  auto sha = Sha256::start();
  if (!sha) return std::unexpected(sha.error());
  std::vector<std::uint8_t> block(kReadBlock);
  UniqueFd fd;
  std::uint64_t offset = 0;
  auto pause = kFirstPause;
  auto idle = [&] {
    watch.wait_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  };
  bool trusted = true;
  for (;;) {
    // Read before the file is: once committed, a read that finds no more is at the end.
    const auto state = watch.state();
    if (state == State::abandoned) {
      return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    }
    if (!fd.valid()) {
      fd = UniqueFd(::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!fd.valid()) {
        if (state == State::committed) break;  // committed before it was ever opened
        idle();
        continue;
      }
      offset = 0;
      if (auto restarted = sha->finish(); !restarted) return std::unexpected(restarted.error());
    }
    const auto got = ::pread(fd.get(), block.data(), block.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      trusted = false;
      break;
    }
    if (got > 0) {
      if (auto fed = sha->update({block.data(), static_cast<std::size_t>(got)}); !fed) {
        return std::unexpected(fed.error());
      }
      offset += static_cast<std::uint64_t>(got);
      pause = kFirstPause;
      continue;
    }
    if (state == State::committed) break;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) < offset) {
      trusted = false;  // cut short under the reader: what was hashed may be gone
      break;
    }
    // Removed: the writer gave this file up and starts over in a new one.
    if (info.st_nlink == 0) fd.reset();
    idle();
  }
  if (trusted && fd.valid() && followed_the_destination(fd.get(), offset, destination)) {
    return sha->finish();
  }
  if (watch.state() == State::abandoned) {
    return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  }
  // What was followed may not be what is committed: once it is, its bytes are read as they are.
  while (watch.state() == State::writing) idle();
  if (watch.state() == State::abandoned) {
    return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  }
  return file_sha256(destination);
}

FollowingDigest FollowingDigest::start(const BulkRunContext&, std::filesystem::path destination) {
  auto watch = std::make_shared<DownloadWatch>();
  auto [sender, receiver] = runtime::oneshot::channel<Result>();
  FollowingDigest digest(watch, std::move(receiver), destination);
  try {
    // A thread of its own, not a blocking-pool job: the run time waits for its pool's jobs
    // before it drops the tasks whose end would tell this one to stop.
    std::thread([watch, destination, sender = std::move(sender)]() mutable {
      (void)sender.send(sha256_behind_writer(destination, *watch));
    }).detach();
    digest.following_ = true;
  } catch (const std::system_error&) {
    // No thread to follow with: the committed copy is read once it is there.
  }
  return digest;
}

FollowingDigest::~FollowingDigest() {
  if (watch_ && !finishing_) watch_->set(State::abandoned);
}

void FollowingDigest::download_committed() { watch_->set(State::committed); }

boost::asio::awaitable<FollowingDigest::Result> FollowingDigest::finish() {
  finishing_ = true;
  watch_->set(State::committed);
  auto* rt = runtime::Runtime::current();
  if (!following_) {
    auto joined = co_await rt->spawn_blocking([path = destination_] { return file_sha256(path); });
    if (!joined) co_return std::unexpected(std::make_error_code(std::errc::io_error));
    co_return std::move(*joined);
  }
  // The hash's last part is outside work a virtual clock must not jump over.
  auto busy = rt->hold_busy();
  auto received = co_await result_.recv();
  busy.release();
  if (!received) co_return std::unexpected(std::make_error_code(std::errc::io_error));
  co_return std::move(*received);
}

}  // namespace tavio::app::quorvelle
