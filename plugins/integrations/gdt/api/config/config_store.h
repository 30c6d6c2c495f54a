#pragma once
// The configuration store: "gdt_config.json" in the folder "tavio" under the roaming
// application-data folder. Loads are answered from a copy for five seconds (on the run time's
// clock); a save replaces the file in one step and empties that copy. Every call blocks on
// file work: callers on the run time go through off_thread.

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

  GdtConfigStore(std::shared_ptr<FileSystem> fs, RoamingFolder roaming,
                 const runtime::Clock& clock);

  // Creates the configuration folder when it is missing.
  std::expected<std::filesystem::path, GdtError> config_path();
  // A copy the caller owns; the defaults when there is no file.
  std::expected<GdtConfig, GdtError> load();
  std::expected<void, GdtError> save(const GdtConfig& config);
  void invalidate_cache();

 private:
  struct CacheEntry {
    GdtConfig config;
    runtime::TimePoint stored;
  };

  std::shared_ptr<FileSystem> fs_;
  RoamingFolder roaming_;
  const runtime::Clock& clock_;
  std::mutex cache_mu_;  // guards cache_ and generation_; never held around file work
  std::optional<CacheEntry> cache_;
  // Moves on at every invalidation, so that a load which read the disk before a save finished
  // does not put its older record back into the cache.
  std::uint64_t generation_ = 0;
};

// True when a file could be written in `folder` (".tavio_write_test", removed again).
bool check_folder_writable(FileSystem& fs, const std::filesystem::path& folder);

}  // namespace tavio::gdt
