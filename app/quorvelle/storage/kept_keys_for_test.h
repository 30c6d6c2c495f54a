#pragma once
// The credential store's entries of kept keys as a map, for tests: writes and reads can be made
// to fail (a locked keyring, no Secret Service), and reads are counted.

#include <map>
#include <mutex>
#include <string>

#include "app/quorvelle/storage/kept_keys.h"

namespace tavio::app::quorvelle::storage::test {

class MemoryKeptKeys final : public KeptKeySecrets {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view id) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (refuse_reads) return std::unexpected("locked");
    auto found = entries_.find(std::string(id));
    if (found == entries_.end()) return std::optional<std::string>();
    return found->second;
  }
  std::expected<void, std::string> write(std::string_view id, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (refuse_writes) return std::unexpected("refused");
    entries_[std::string(id)] = std::string(secret);
    return {};
  }
  std::expected<void, std::string> remove(std::string_view id) override {
    std::lock_guard lock(mutex_);
    entries_.erase(std::string(id));
    return {};
  }
  std::map<std::string, std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  // Set before use.
  bool refuse_writes = false;
  bool refuse_reads = false;

 private:
  std::mutex mutex_;
  int reads_ = 0;
  std::map<std::string, std::string> entries_;
};

}  // namespace tavio::app::quorvelle::storage::test
