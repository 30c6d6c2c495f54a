/*
 * Hashes blocks in order into one SHA-256 stream, large ones on a helper thread and small ones on
 * the caller's. `begin` hands over a view of the bytes without copying them, and `wait` returns
 * when the helper has cleared it. That alternation gives the stream one user at a time. The first
 * error is kept and comes out of `wait` and `finish`.
 */
#include "app/quorvelle/transfer/overlapped_sha256.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/quorvelle/file_digest.h"

namespace tavio::app::quorvelle {

struct OverlappedSha256::Shared {
  explicit Shared(Sha256Stream digest) : stream(std::move(digest)) {}
  ~Shared() {
    if (!thread.joinable()) return;
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    thread.join();
  }

  void hash_blocks() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || block.has_value(); });
      // Tests the block and not `stopping`, so a block already handed over is still hashed before
      // the thread ends.
      if (!block) return;
      const auto bytes = *block;
      // The lock is released for the slow part; `block` stays set, which keeps `wait` waiting.
      lock.unlock();
      auto hashed = stream.update(bytes);
      lock.lock();
      if (hashed && !error) error = hashed;
      block.reset();
      changed.notify_all();
    }
  }

  // The stream is the hashing thread's while a block is given, the caller's otherwise.
  Sha256Stream stream;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::span<const std::uint8_t>> block;
  std::error_code error;
  bool stopping = false;
  std::thread thread;
};

OverlappedSha256::OverlappedSha256(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}
// These are defined here because destroying the `unique_ptr` needs the complete `Shared`.
OverlappedSha256::OverlappedSha256(OverlappedSha256&&) noexcept = default;
OverlappedSha256& OverlappedSha256::operator=(OverlappedSha256&&) noexcept = default;
OverlappedSha256::~OverlappedSha256() = default;

std::expected<OverlappedSha256, std::error_code> OverlappedSha256::start() {
  auto stream = Sha256Stream::start();
  if (!stream) return std::unexpected(stream.error());
  return OverlappedSha256(std::make_unique<Shared>(std::move(*stream)));
}

void OverlappedSha256::begin(std::span<const std::uint8_t> bytes) {
  auto& shared = *shared_;
  // A block of 1,048,575 bytes is hashed here, one byte more goes to the thread.
  if (bytes.size() < kOverlapFrom) {
    if (auto hashed = shared.stream.update(bytes); hashed && !shared.error) shared.error = hashed;
    return;
  }
  if (!shared.thread.joinable()) {
    try {
      // The thread refers to the heap object, which stays where it is when the `OverlappedSha256`
      // is moved.
      shared.thread = std::thread([&shared] { shared.hash_blocks(); });
    } catch (const std::system_error&) {
      // No thread to be had: the block is hashed here, only later.
      if (auto hashed = shared.stream.update(bytes); hashed && !shared.error) shared.error = hashed;
      return;
    }
  }
  {
    std::lock_guard lock(shared.mutex);
    shared.block = bytes;
  }
  shared.changed.notify_all();
}

std::error_code OverlappedSha256::wait() {
  auto& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  shared.changed.wait(lock, [&shared] { return !shared.block.has_value(); });
  return shared.error;
}

std::expected<std::string, std::error_code> OverlappedSha256::finish() {
  // The stream may be closed only once the helper has let go of it.
  if (auto error = wait()) return std::unexpected(error);
  return shared_->stream.finish();
}

}  // namespace tavio::app::quorvelle
