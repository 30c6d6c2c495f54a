#pragma once
// The SHA-256 of a download taken while the transfer writes it: a thread of its own reads
// the part file behind its writer, from the page cache, so that the hash overlaps the transfer
// and the decryption instead of following them, and never sets the transfer's pace (the writer
// never waits for it). What it gives is always the digest of the file committed at the
// destination: when the bytes it followed may not be that file's (the writer started over, the
// file shrank, another file took the name) it reads the destination whole instead.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "runtime/oneshot.h"

namespace tavio::app::quorvelle {

struct BulkRunContext;

// What the download has come to, told by the pipeline to the job that follows it.
class DownloadWatch {
 public:
  enum class State { writing, committed, abandoned };
  void set(State state);
  State state() const;
  // Returns early when the state changes.
  void wait_for(std::chrono::milliseconds pause) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_ = State::writing;
};

// Blocking: follows part_path_for(destination) until `watch` says committed (then gives the
// destination's digest) or abandoned (operation_canceled).
std::expected<std::string, std::error_code> sha256_behind_writer(
    const std::filesystem::path& destination, const DownloadWatch& watch);

// Started before the download of `destination`; dropped unfinished (the download failed), its
// thread gives up by itself.
class FollowingDigest {
 public:
  using Result = std::expected<std::string, std::error_code>;
  static FollowingDigest start(const BulkRunContext& context, std::filesystem::path destination);
  FollowingDigest(FollowingDigest&& other) noexcept
      : watch_(std::move(other.watch_)),
        result_(std::move(other.result_)),
        destination_(std::move(other.destination_)),
        following_(other.following_),
        finishing_(other.finishing_) {}
  FollowingDigest& operator=(FollowingDigest&&) = delete;
  ~FollowingDigest();

  // The download is committed at its destination: the thread reads to its end.
  void download_committed();
  // Its result, once download_committed() was called.
  boost::asio::awaitable<Result> finish();

 private:
  FollowingDigest(std::shared_ptr<DownloadWatch> watch, runtime::oneshot::Receiver<Result> result,
                  std::filesystem::path destination)
      : watch_(std::move(watch)),
        result_(std::move(result)),
        destination_(std::move(destination)) {}
  std::shared_ptr<DownloadWatch> watch_;
  runtime::oneshot::Receiver<Result> result_;
  std::filesystem::path destination_;
  bool following_ = false;
  bool finishing_ = false;
};

}  // namespace tavio::app::quorvelle
