#pragma once
// The configuration store: "gdt_config.json" in the folder "tavio" under the roaming
// application-data folder. Loads are answered from a copy for five seconds (on the run time's
// clock); a save replaces the file in one step and empties that copy. Every change of the file
// (a whole record saved, or one read, changed and written back) runs under one write lock, so
// two changes at once leave what one after the other would. Every call blocks on file work:
// callers on the run time go through off_thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "plugins/integrations/gdt/error.h"
#include "plugins/integrations/gdt/io/file_system.h"
#include "plugins/integrations/gdt/models/config/gdt_config.h"
#include "runtime/clock.h"

namespace tavio::gdt {

inline constexpr std::chrono::seconds kConfigCacheAge{5};

class GdtConfigStore {
 public:
  // The roaming application-data folder, or none when it cannot be determined.
  using RoamingFolder = std::function<std::optional<std::filesystem::path>()>;
  // Changes the record in place; false leaves the file as it is.
  using Change = std::function<bool(GdtConfig&)>;

  // The outcome of update(): the record as changed (or as read, when nothing was to change) and
  // whether writing it back worked.
  struct Updated {
    GdtConfig config;
    std::expected<void, GdtError> saved;
  };

  GdtConfigStore(std::shared_ptr<FileSystem> fs, RoamingFolder roaming,
                 const runtime::Clock& clock);

  // Creates the configuration folder when it is missing.
  std::expected<std::filesystem::path, GdtError> config_path();
  // A copy the caller owns; the defaults when there is no file.
  std::expected<GdtConfig, GdtError> load();
  std::expected<void, GdtError> save(const GdtConfig& config);
  // Loads, applies `change` and saves, with no other change of the file in between. Fails only
  // when the load does.
  std::expected<Updated, GdtError> update(const Change& change);
  void invalidate_cache();

 private:
  struct CacheEntry {
    GdtConfig config;
    runtime::TimePoint stored;
  };

  std::expected<void, GdtError> write_locked(const GdtConfig& config);

  std::shared_ptr<FileSystem> fs_;
  RoamingFolder roaming_;
  const runtime::Clock& clock_;
  std::mutex write_mu_;  // held for every change of the file, from its read to its rename
  std::mutex cache_mu_;  // guards cache_ and generation_; never held around file work
  std::optional<CacheEntry> cache_;
  // Moves on at every invalidation, so that a load which read the disk before a save finished
  // does not put its older record back into the cache.
  std::uint64_t generation_ = 0;
};

// True when a file could be written in `folder` (".tavio_write_test", removed again).
bool check_folder_writable(FileSystem& fs, const std::filesystem::path& folder);

}  // namespace tavio::gdt
