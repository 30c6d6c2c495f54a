#include "plugins/integrations/gdt/api/config/config_store.h"

#include <limits>
#include <random>
#include <string>

#include "base/log.h"
#include "base/utf8.h"
#include "plugins/integrations/gdt/models/config/gdt_config_json.h"
#include "plugins/integrations/gdt/support/random_suffix.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kTarget = "gdt::config";
constexpr std::string_view kFolderName = "tavio";
constexpr std::string_view kFileName = "gdt_config.json";
constexpr std::string_view kWriteTestName = ".tavio_write_test";

}  // namespace

GdtConfigStore::GdtConfigStore(std::shared_ptr<FileSystem> fs, RoamingFolder roaming,
                               const runtime::Clock& clock)
    : fs_(std::move(fs)), roaming_(std::move(roaming)), clock_(clock) {}

std::expected<std::filesystem::path, GdtError> GdtConfigStore::config_path() {
  auto roaming = roaming_ ? roaming_() : std::nullopt;
  if (!roaming) {
    return std::unexpected(GdtError::EncodingError{"Could not determine config directory"});
  }
  const auto folder = *roaming / kFolderName;
  if (!fs_->metadata(folder)) {
    if (auto made = fs_->create_directories(folder, NewFolder::private_to_user); !made) {
      return std::unexpected(GdtError::FileError{made.error()});
    }
  }
  return folder / kFileName;
}

std::expected<GdtConfig, GdtError> GdtConfigStore::load() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(cache_mu_);
    generation = generation_;
    if (cache_) {
      const auto age =
          std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - cache_->stored);
      if (age < kConfigCacheAge) {
        TAVIO_DEBUG(kTarget, "Config cache hit, age_secs={}", age.count());
        return cache_->config;
      }
    }
  }
  TAVIO_DEBUG(kTarget, "Config cache miss or stale, loading from disk");
  auto path = config_path();
  if (!path) return std::unexpected(std::move(path).error());
  TAVIO_DEBUG(kTarget, "Loading config from disk, path={}", path->string());

  GdtConfig config;
  if (!fs_->metadata(*path)) {
    TAVIO_DEBUG(kTarget, "Config file not found, using defaults");
  } else {
    auto text = fs_->read_prefix(*path, std::numeric_limits<std::size_t>::max());
    if (!text) return std::unexpected(GdtError::FileError{text.error()});
    if (!utf8::is_valid(*text)) {
      return std::unexpected(GdtError::FileError{
          IoError::custom(IoErrorKind::other, "stream did not contain valid UTF-8")});
    }
    auto parsed = parse_gdt_config(*text);
    if (!parsed) {
      return std::unexpected(
          GdtError::ParseError{"config", "Failed to parse config: " + parsed.error()});
    }
    config = std::move(*parsed);
  }
  {
    std::lock_guard lock(cache_mu_);
    if (generation == generation_) cache_ = CacheEntry{config, clock_.now()};
  }
  TAVIO_INFO(kTarget, "Config loaded, enabled={}, pvs_gdt_id={}", config.enabled, config.pvsGdtId);
  return config;
}

std::expected<void, GdtError> GdtConfigStore::save(const GdtConfig& config) {
  std::lock_guard lock(write_mu_);
  return write_locked(config);
}

std::expected<GdtConfigStore::Updated, GdtError> GdtConfigStore::update(const Change& change) {
  std::lock_guard lock(write_mu_);
  // The cache cannot hold a record older than the file here: every write empties it under this
  // lock, and a load that read the disk before a write does not store what it read.
  auto config = load();
  if (!config) return std::unexpected(std::move(config).error());
  Updated updated{std::move(*config), {}};
  if (change(updated.config)) updated.saved = write_locked(updated.config);
  return updated;
}

std::expected<void, GdtError> GdtConfigStore::write_locked(const GdtConfig& config) {
  auto path = config_path();
  if (!path) return std::unexpected(std::move(path).error());
  // A unique temporary beside the file, flushed, then renamed over it: a reader sees the old
  // document or the new one, never a half-written one, also when two saves overlap.
  const auto temp =
      path->parent_path() / ("." + std::string(kFileName) + "." + random_file_suffix() + ".tmp");
  if (auto written = fs_->create_new_synced(temp, to_pretty_json(config)); !written) {
    return std::unexpected(GdtError::FileError{written.error()});
  }
  if (auto moved = fs_->rename(temp, *path, /*replace=*/true); !moved) {
    (void)fs_->remove_file(temp);
    return std::unexpected(GdtError::FileError{moved.error()});
  }
  invalidate_cache();
  TAVIO_INFO(kTarget, "Config saved and cache invalidated, path={}", path->string());
  return {};
}

void GdtConfigStore::invalidate_cache() {
  std::lock_guard lock(cache_mu_);
  cache_.reset();
  ++generation_;
}

bool check_folder_writable(FileSystem& fs, const std::filesystem::path& folder) {
  const auto probe = folder / kWriteTestName;
  if (!fs.write_file(probe, "test")) return false;
  (void)fs.remove_file(probe);
  return true;
}

}  // namespace tavio::gdt
