/*
 * Lets a test make chosen writes fail, stop short or block on top of the local file system.
 * `create` hands out an output that forwards to a real one, and each write at a non-zero offset
 * first asks the shared owner which fault applies. Faults are armed on the owner, not on one
 * output, so they hit whichever of its outputs writes next.
 */
#include "app/audio/record/consumers/faulty_wav_file_system_for_test.h"

#include <algorithm>
#include <utility>

namespace tavio::app::audio {

class FaultyWavFileSystem::Output final : public WavOutput {
 public:
  Output(std::shared_ptr<FaultyWavFileSystem> owner, std::unique_ptr<WavOutput> inner)
      : owner_(std::move(owner)), inner_(std::move(inner)) {}

  std::expected<void, std::string> write_at(std::uint64_t offset,
                                            std::span<const std::byte> bytes) override {
    // Offset 0 is the header rewrite after a batch.
    if (offset == 0) return inner_->write_at(offset, bytes);
    std::uint64_t partial = 0;
    switch (owner_->next_fault(partial)) {
      case Fault::none: break;
      case Fault::fail: return std::unexpected(std::string("IO error: injected failure"));
      // The count is capped because `first` must not go past the span: 100 armed bytes on a
      // 40-byte write put down all 40 and still report the error.
      case Fault::partial: {
        (void)inner_->write_at(offset, bytes.first(std::min<std::size_t>(partial, bytes.size())));
        return std::unexpected(std::string("IO error: injected failure part way"));
      }
      // A stall only delays: once released, the write goes through in full.
      case Fault::stall: owner_->wait_released(); break;
    }
    return inner_->write_at(offset, bytes);
  }
  std::expected<void, std::string> truncate(std::uint64_t length) override {
    return inner_->truncate(length);
  }
  std::expected<void, std::string> close() override { return inner_->close(); }

 private:
  std::shared_ptr<FaultyWavFileSystem> owner_;
  std::unique_ptr<WavOutput> inner_;
};

std::expected<std::unique_ptr<WavOutput>, std::string> FaultyWavFileSystem::create(
    const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    if (fail_create_) return std::unexpected(std::string("IO error: injected create failure"));
  }
  auto inner = local_->create(path);
  if (!inner) return std::unexpected(inner.error());
  // `shared_from_this` needs this object to be held by a shared_ptr already; the output then keeps
  // its owner alive.
  return std::make_unique<Output>(shared_from_this(), std::move(*inner));
}

FaultyWavFileSystem::Fault FaultyWavFileSystem::next_fault(std::uint64_t& partial_bytes) {
  std::lock_guard lock(mutex_);
  ++sample_writes_;
  // One fault is used up per write, in the order stall, partial, fail. With a stall and two
  // failures armed, the next three writes stall, fail and fail.
  if (stall_) {
    stall_ = false;
    return Fault::stall;
  }
  if (partial_ > 0) {
    partial_bytes = std::exchange(partial_, 0);
    return Fault::partial;
  }
  if (failures_ > 0) {
    --failures_;
    return Fault::fail;
  }
  return Fault::none;
}

void FaultyWavFileSystem::wait_released() {
  std::unique_lock lock(mutex_);
  // The flag stays set, so a release() that comes before the stalled write is not lost.
  changed_.wait(lock, [this] { return released_; });
}

}  // namespace tavio::app::audio
