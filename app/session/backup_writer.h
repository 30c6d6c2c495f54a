#pragma once
// The local backup MP3 of one online session: a task that owns the file and appends every block
// of audio it is handed, in order, through an 8 KiB buffer. Blocks are handed over without
// waiting; what does not fit the queue is lost from the backup (never from the caller).

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/ipc/online_session_error.h"
#include "runtime/clock.h"
#include "runtime/join_handle.h"
#include "runtime/mpsc.h"

namespace tavio::app {

inline constexpr std::size_t kBackupQueueCapacity = 256;

// A block of audio, or none: the end marker.
using BackupMessage = std::optional<std::string>;

class BackupWriter {
 public:
  // Creates `folder`, opens "recording-<local %Y%m%d-%H%M%S>.mp3" in it for appending and
  // starts the writer task. Internal "backup dir create failed: …" / "backup file open failed: …".
  static boost::asio::awaitable<std::expected<BackupWriter, OnlineSessionError>> open(
      std::filesystem::path folder);

  // Never waits; a full queue or an ended task loses the block, which is counted and said once
  // per burst (when a block gets through again, or at the close).
  void send_copy(std::string block);
  // Audio that never reached send_copy (a lagged audio tap), counted as lost copies.
  void note_lost_copies(std::uint64_t count) { lost_copies_ += count; }
  // Copies of the recording the file misses: a backup with any is no complete copy.
  std::uint64_t lost_copies() const { return lost_copies_; }
  // Ends the file (waiting for room for the end marker) and returns the task's result. A writer
  // that has not ended by `deadline` (a stalled disk) is let go, still stopped once it wakes:
  // Internal "backup close timed out".
  boost::asio::awaitable<std::expected<void, OnlineSessionError>> close(
      runtime::TimePoint deadline = runtime::TimePoint::max()) &&;

  const std::filesystem::path& path() const { return path_; }

 private:
  BackupWriter(std::filesystem::path path, runtime::mpsc::Sender<BackupMessage> sender,
               runtime::JoinHandle<std::expected<void, OnlineSessionError>> task)
      : path_(std::move(path)), sender_(std::move(sender)), task_(std::move(task)) {}

  std::filesystem::path path_;
  runtime::mpsc::Sender<BackupMessage> sender_;
  runtime::JoinHandle<std::expected<void, OnlineSessionError>> task_;
  void report_lost_burst();
  std::uint64_t lost_copies_ = 0;
  std::uint64_t lost_in_burst_ = 0;
};

// "recording-20261217-161500.mp3" for a local time.
std::string backup_file_name(std::chrono::system_clock::time_point at);

}  // namespace tavio::app
