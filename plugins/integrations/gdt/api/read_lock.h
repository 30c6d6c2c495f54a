#pragma once
// The lock file that keeps two readers (in this or another process) off the same GDT file:
// "." + file name + ".lock" beside it, holding "read:" and the reader's process id. It is
// created exclusively, and only a lock that still holds our own content is ever released.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "plugins/integrations/gdt/error.h"
#include "plugins/integrations/gdt/io/file_system.h"

namespace tavio::gdt {

inline constexpr std::chrono::milliseconds kLockPollInterval{100};
inline constexpr std::chrono::seconds kLockWaitLimit{30};
// A lock older than this (in whole seconds) was left by a reader that died.
inline constexpr std::chrono::seconds kStaleLockAge{60};

std::filesystem::path lock_path_for(const std::filesystem::path& file);
// "read:" and this process's id.
std::string own_lock_content();

// A held lock file. Release it with release(); if the holder is destroyed first (a cancelled
// reader), the lock is released there.
class ReadLock {
 public:
  ReadLock(FileSystem& fs, std::filesystem::path lock_path);
  ReadLock(ReadLock&& other) noexcept;
  ReadLock& operator=(ReadLock&&) = delete;
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  ~ReadLock();

  const std::filesystem::path& path() const { return path_; }
  boost::asio::awaitable<void> release();

 private:
  FileSystem* fs_;
  std::filesystem::path path_;
  bool held_ = true;
};

// Waits (on the runtime's clock) while a foreign fresh lock exists, removes a stale one, then
// creates ours. FileError when the wait runs out (timed out) or the lock cannot be written.
boost::asio::awaitable<std::expected<ReadLock, GdtError>> acquire_read_lock(
    FileSystem& fs, const std::filesystem::path& file);

}  // namespace tavio::gdt
