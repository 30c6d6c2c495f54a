#include "app/quorvelle/storage/kept_keys.h"

#include <vector>

#include "app/quorvelle/storage/sync_state.h"
#include "base/log.h"
#include "base/uuid.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kKeptKeysTarget = "quorvelle::storage";

using Read = storage::KeptKeyCache::Read;

// Reads `ids` from the credential store on the blocking pool, each once per run: what `cache`
// holds already is not read again. A failed read is not kept: a keyring locked at one recording
// may be unlocked by the next.
boost::asio::awaitable<std::vector<std::pair<std::string, Read>>> read_kept(
    QuorvelleSyncState& state, std::vector<std::string> ids, storage::KeptKeyCache* cache) {
  const auto releases = state.kept_key_releases.load();
  std::vector<std::pair<std::string, Read>> out;
  std::vector<std::string> unread;
  for (auto& id : ids) {
    if (auto known = cache ? cache->find(id, releases) : std::nullopt) {
      out.emplace_back(std::move(id), std::move(*known));
    } else {
      unread.push_back(std::move(id));
    }
  }
  if (unread.empty()) co_return out;
  auto secrets = state.key_secrets;
  // Named: g++ 12 destroys a temporary inside a co_await twice.
  auto job = [secrets, unread] {
    std::vector<std::pair<std::string, Read>> reads;
    for (const auto& id : unread) reads.emplace_back(id, secrets->read(id));
    return reads;
  };
  auto reads = co_await runtime::Runtime::current()->spawn_blocking(std::move(job));
  if (!reads) {
    for (auto& id : unread) out.emplace_back(std::move(id), std::unexpected(reads.error().message));
    co_return out;
  }
  for (auto& [id, read] : *reads) {
    if (cache && read) cache->remember(id, read, releases);
    out.emplace_back(std::move(id), std::move(read));
  }
  co_return out;
}

// The id of a kept key that holds `secret`, keeping it under a new id when none does.
boost::asio::awaitable<std::optional<std::string>> find_or_keep(QuorvelleSyncState& state,
                                                                const std::string& secret,
                                                                storage::KeptKeyCache* cache) {
  std::vector<std::string> ids;
  {
    auto store = co_await state.storage.lock();
    auto listed = store->list_kept_key_ids();
    if (!listed) {
      TAVIO_WARN(kKeptKeysTarget, "[storage] Could not list kept recording keys: {}",
                 listed.error().message());
      co_return std::nullopt;
    }
    ids = std::move(*listed);
  }
  for (auto& [id, held] : co_await read_kept(state, std::move(ids), cache)) {
    if (held && *held && **held == secret) co_return std::move(id);
  }

  // Listed before it is written: an entry a crash leaves without its secret is only let go.
  auto id = random_uuid_v4();
  {
    auto store = co_await state.storage.lock();
    if (auto added = store->add_kept_key_id(id); !added) {
      TAVIO_WARN(kKeptKeysTarget, "[storage] Could not list a kept recording key: {}",
                 added.error().message());
      co_return std::nullopt;
    }
  }
  auto secrets = state.key_secrets;
  auto write = [secrets, id, secret] { return secrets->write(id, secret); };
  auto written = co_await runtime::Runtime::current()->spawn_blocking(std::move(write));
  if (!written || !*written) {
    TAVIO_WARN(kKeptKeysTarget, "[storage] Could not keep a recording key: {}",
               written ? written->error() : written.error().message);
    auto store = co_await state.storage.lock();
    (void)store->remove_kept_key_id(id);
    co_return std::nullopt;
  }
  if (cache) cache->remember(id, std::optional<std::string>(secret), state.kept_key_releases);
  co_return id;
}

}  // namespace

std::string storage::kept_key_account(std::string_view id) {
  return "recording_key_" + std::string(id);
}

std::optional<Read> storage::KeptKeyCache::find(std::string_view id, std::uint64_t releases) {
  std::lock_guard lock(mutex_);
  forget_if_released(releases);
  auto found = reads_.find(id);
  if (found == reads_.end()) return std::nullopt;
  return found->second;
}

void storage::KeptKeyCache::remember(std::string_view id, Read read, std::uint64_t releases) {
  std::lock_guard lock(mutex_);
  forget_if_released(releases);
  reads_.insert_or_assign(std::string(id), std::move(read));
}

void storage::KeptKeyCache::forget_if_released(std::uint64_t releases) {
  if (releases == releases_) return;
  reads_.clear();
  releases_ = releases;
}

boost::asio::awaitable<storage::SyncStorage::Result<std::int64_t>> record_with_kept_key(
    QuorvelleSyncState& state, std::optional<std::string> secret, RecordWithKeyId record,
    storage::KeptKeyCache* cache) {
  std::optional<std::string> id;
  std::optional<runtime::AsyncMutex<>::Guard> order;
  if (state.key_secrets && secret && !secret->empty()) {
    order.emplace(co_await state.key_order.lock());
    id = co_await find_or_keep(state, *secret, cache);
  }
  auto store = co_await state.storage.lock();
  co_return record(*store, id);
}

bool key_kept_for(const QuorvelleSyncState& state, const std::optional<std::string>& secret,
                  const std::optional<std::string>& key_id) {
  // Without a place to keep keys none is ever kept, and nothing waits for one.
  if (!state.key_secrets || !secret || secret->empty()) return true;
  return key_id.has_value();
}

boost::asio::awaitable<Read> kept_key_secret(QuorvelleSyncState& state,
                                             const std::optional<std::string>& id,
                                             storage::KeptKeyCache* cache) {
  Read held{std::nullopt};
  if (id && state.key_secrets) {
    std::vector<std::string> ids{*id};
    auto reads = co_await read_kept(state, std::move(ids), cache);
    held = std::move(reads.front().second);
  }
  if (!held) {
    const std::string error = held.error();
    TAVIO_WARN(kKeptKeysTarget, "[storage] Could not read a kept recording key: {}", error);
  }
  co_return held;
}

boost::asio::awaitable<void> release_unneeded_keys(QuorvelleSyncState& state) {
  if (!state.key_secrets) co_return;
  auto order = co_await state.key_order.lock();
  std::vector<std::string> unneeded;
  {
    auto store = co_await state.storage.lock();
    auto listed = store->unneeded_kept_key_ids();
    if (!listed) co_return;
    unneeded = std::move(*listed);
  }
  auto secrets = state.key_secrets;
  std::size_t let_go = 0;
  for (const auto& id : unneeded) {
    auto remove = [secrets, id] { return secrets->remove(id); };
    auto removed = co_await runtime::Runtime::current()->spawn_blocking(std::move(remove));
    if (!removed || !*removed) {
      TAVIO_WARN(kKeptKeysTarget, "[storage] Could not let a kept recording key go: {}",
                 removed ? removed->error() : removed.error().message);
      continue;
    }
    ++let_go;
    auto store = co_await state.storage.lock();
    (void)store->remove_kept_key_id(id);
  }
  if (let_go != 0) {
    ++state.kept_key_releases;
    TAVIO_INFO(kKeptKeysTarget, "[storage] Kept recording keys let go: {}", let_go);
  }
}

}  // namespace tavio::app::quorvelle
