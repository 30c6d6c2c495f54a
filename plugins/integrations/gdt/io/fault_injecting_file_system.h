/*
 * Every override first goes through enter, which counts the call, runs the hook and looks for a
 * scripted failure; only a call that gets past it reaches the inner file system. Metadata results
 * then pass through the filter on their way back. Scripts, counts and hooks share one mutex, which
 * is never held while a hook, the filter or the inner file system runs. Tests should script
 * failures and install hooks before the calls they are meant to affect.
 */
#pragma once
// Test double: passes every call to an inner file system, except the failures a test scripts,
// and lets a test see or change what the code under test observes (hooks run before each call,
// a metadata filter). Used by tests only.

#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "plugins/integrations/gdt/io/file_system.h"

namespace tavio::gdt::testing {

class FaultInjectingFileSystem final : public FileSystem {
 public:
  // One value per operation that can fail separately: read stands for read_prefix and write for
  // write_file. The two ways of creating a file are distinct, so a fault on create_new leaves
  // create_new_synced alone.
  enum class Op {
    metadata,
    symlink_metadata,
    read,
    create_new,
    create_new_synced,
    write,
    rename,
    create_directories,
    remove,
    read_directory,
  };

  // Works on the real file system by default, so calls without a scripted fault have real effects
  // on disk.
  explicit FaultInjectingFileSystem(std::shared_ptr<FileSystem> inner = real_file_system())
      : inner_(std::move(inner)) {}

  // The next `times` calls of `op` on `path` fail with `error`.
  void fail(Op op, const std::filesystem::path& path, IoError error, int times = 1) {
    std::lock_guard lock(mu_);
    // Replaces an earlier script for the same operation and path rather than adding to it. With
    // times 2, the first two calls fail and the third goes through.
    faults_[{op, path.string()}] = {std::move(error), times};
  }
  // The next `times` calls of `op` on any path fail with `error` (for names the code makes up).
  void fail_any(Op op, IoError error, int times = 1) { fail(op, {}, std::move(error), times); }
  // Runs before every call (outside the double's lock), e.g. to touch a file while it is read.
  void set_before(std::function<void(Op, const std::filesystem::path&)> hook) {
    std::lock_guard lock(mu_);
    before_ = std::move(hook);
  }
  // Edits the metadata a call reports (both kinds of metadata calls).
  void set_metadata_filter(std::function<void(const std::filesystem::path&, FileMetadata&)> filter) {
    std::lock_guard lock(mu_);
    metadata_filter_ = std::move(filter);
  }
  // Includes calls that were made to fail, since counting comes before the fault lookup. Paths are
  // compared as text, so two spellings of one file are counted apart; a rename counts under its
  // destination.
  int calls(Op op, const std::filesystem::path& path) const {
    std::lock_guard lock(mu_);
    auto it = calls_.find({op, path.string()});
    return it == calls_.end() ? 0 : it->second;
  }

  std::expected<FileMetadata, IoError> metadata(const std::filesystem::path& path) override {
    if (auto e = enter(Op::metadata, path)) return std::unexpected(*e);
    return filtered(path, inner_->metadata(path));
  }
  std::expected<FileMetadata, IoError> symlink_metadata(const std::filesystem::path& path) override {
    if (auto e = enter(Op::symlink_metadata, path)) return std::unexpected(*e);
    return filtered(path, inner_->symlink_metadata(path));
  }
  std::expected<std::string, IoError> read_prefix(const std::filesystem::path& path,
                                                  std::size_t max_bytes) override {
    if (auto e = enter(Op::read, path)) return std::unexpected(*e);
    return inner_->read_prefix(path, max_bytes);
  }
  std::expected<void, IoError> create_new(const std::filesystem::path& path,
                                          std::string_view content) override {
    if (auto e = enter(Op::create_new, path)) return std::unexpected(*e);
    return inner_->create_new(path, content);
  }
  std::expected<void, IoError> create_new_synced(const std::filesystem::path& path,
                                                 std::string_view content) override {
    if (auto e = enter(Op::create_new_synced, path)) return std::unexpected(*e);
    return inner_->create_new_synced(path, content);
  }
  std::expected<void, IoError> write_file(const std::filesystem::path& path,
                                          std::string_view content) override {
    if (auto e = enter(Op::write, path)) return std::unexpected(*e);
    return inner_->write_file(path, content);
  }
  // Keyed by the destination.
  std::expected<void, IoError> rename(const std::filesystem::path& from,
                                      const std::filesystem::path& to, bool replace) override {
    if (auto e = enter(Op::rename, to)) return std::unexpected(*e);
    return inner_->rename(from, to, replace);
  }
  std::expected<void, IoError> create_directories(const std::filesystem::path& path,
                                                  NewFolder access) override {
    if (auto e = enter(Op::create_directories, path)) return std::unexpected(*e);
    return inner_->create_directories(path, access);
  }
  std::expected<void, IoError> remove_file(const std::filesystem::path& path) override {
    if (auto e = enter(Op::remove, path)) return std::unexpected(*e);
    return inner_->remove_file(path);
  }
  std::expected<std::vector<std::string>, IoError> read_directory(
      const std::filesystem::path& path) override {
    if (auto e = enter(Op::read_directory, path)) return std::unexpected(*e);
    return inner_->read_directory(path);
  }

 private:
  struct Fault {
    IoError error;
    int remaining = 0;
  };
  using Key = std::pair<Op, std::string>;

  // Returns the error to report, or nothing when the call should go on to the inner file system.
  std::optional<IoError> enter(Op op, const std::filesystem::path& path) {
    std::function<void(Op, const std::filesystem::path&)> before;
    {
      std::lock_guard lock(mu_);
      ++calls_[{op, path.string()}];
      // The hook is copied and run after the lock is released, because it may call fail or calls
      // on this object and the mutex is not recursive.
      before = before_;
    }
    if (before) before(op, path);
    // The lookup follows the hook, so a fault scripted by the hook already applies to the current
    // call.
    std::lock_guard lock(mu_);
    auto it = faults_.find({op, path.string()});
    // A script for the exact path goes first; one that is missing or used up gives way to the
    // script for any path.
    if (it == faults_.end() || it->second.remaining == 0) it = faults_.find({op, std::string()});
    if (it == faults_.end() || it->second.remaining == 0) return std::nullopt;
    --it->second.remaining;
    return it->second.error;
  }

  std::expected<FileMetadata, IoError> filtered(const std::filesystem::path& path,
                                                std::expected<FileMetadata, IoError> result) {
    std::function<void(const std::filesystem::path&, FileMetadata&)> filter;
    {
      std::lock_guard lock(mu_);
      filter = metadata_filter_;
    }
    // A failed result has no metadata to edit and passes through unchanged. Like the hook, the
    // filter runs without the lock.
    if (result && filter) filter(path, *result);
    return result;
  }

  std::shared_ptr<FileSystem> inner_;
  // Mutable so that the const calls can lock it.
  mutable std::mutex mu_;
  std::map<Key, Fault> faults_;
  std::map<Key, int> calls_;
  std::function<void(Op, const std::filesystem::path&)> before_;
  std::function<void(const std::filesystem::path&, FileMetadata&)> metadata_filter_;
};

}  // namespace tavio::gdt::testing
