#pragma once
// The machine's file system with faults on demand: failing writes, a write that stops half way,
// a write that stalls until released.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "app/audio/record/consumers/wav_file_io.h"

namespace tavio::app::audio {

class FaultyWavFileSystem final : public WavFileSystem,
                                  public std::enable_shared_from_this<FaultyWavFileSystem> {
 public:
  // The next `count` sample writes fail (header rewrites are not counted).
  void fail_sample_writes(int count) {
    std::lock_guard lock(mutex_);
    failures_ = count;
  }
  // The next sample write puts `bytes` on disk, then fails.
  void fail_part_way(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    partial_ = bytes;
  }
  // The next sample write blocks until release().
  void stall_next_write() {
    std::lock_guard lock(mutex_);
    stall_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int sample_writes() const {
    std::lock_guard lock(mutex_);
    return sample_writes_;
  }
  // Files here may grow to `bytes` only, in place of the 4 GiB of the size fields.
  void set_max_file_bytes(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    max_file_bytes_ = bytes;
  }
  std::uint64_t max_file_bytes() const override {
    std::lock_guard lock(mutex_);
    return max_file_bytes_;
  }
  void fail_create(bool on) {
    std::lock_guard lock(mutex_);
    fail_create_ = on;
  }

  std::expected<std::unique_ptr<WavOutput>, std::string> create(const std::string& path) override;

 private:
  class Output;
  // What happens to the sample write that starts now.
  enum class Fault { none, fail, partial, stall };
  Fault next_fault(std::uint64_t& partial_bytes);
  void wait_released();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  WavFileSystemPtr local_ = local_wav_file_system();
  int failures_ = 0;
  std::uint64_t partial_ = 0;
  bool stall_ = false;
  bool released_ = false;
  bool fail_create_ = false;
  std::uint64_t max_file_bytes_ = kWavMaxFileBytes;
  int sample_writes_ = 0;
};

}  // namespace tavio::app::audio
