#include "app/quorvelle/storage/kept_keys.h"

#include <vector>

#include "app/quorvelle/storage/sync_state.h"
#include "base/log.h"
#include "base/uuid.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

constexpr std::string_view kKeptKeysTarget = "quorvelle::storage";

// The id of a kept key that holds `secret`, keeping it under a new id when none does.
boost::asio::awaitable<std::optional<std::string>> find_or_keep(QuorvelleSyncState& state,
                                                                const std::string& secret) {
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
  auto* rt = runtime::Runtime::current();
  auto secrets = state.key_secrets;
  // The jobs are named: g++ 12 destroys a temporary inside a co_await twice.
  auto find = [secrets, ids, secret]() -> std::optional<std::string> {
    for (const auto& id : ids) {
      auto held = secrets->read(id);
      if (held && *held && **held == secret) return id;
    }
    return std::nullopt;
  };
  auto found = co_await rt->spawn_blocking(std::move(find));
  if (found && *found) co_return std::move(**found);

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
  auto write = [secrets, id, secret] { return secrets->write(id, secret); };
  auto written = co_await rt->spawn_blocking(std::move(write));
  if (!written || !*written) {
    TAVIO_WARN(kKeptKeysTarget, "[storage] Could not keep a recording key: {}",
               written ? written->error() : written.error().message);
    auto store = co_await state.storage.lock();
    (void)store->remove_kept_key_id(id);
    co_return std::nullopt;
  }
  co_return id;
}

}  // namespace

std::string storage::kept_key_account(std::string_view id) {
  return "recording_key_" + std::string(id);
}

boost::asio::awaitable<storage::SyncStorage::Result<std::int64_t>> record_with_kept_key(
    QuorvelleSyncState& state, std::optional<std::string> secret, RecordWithKeyId record) {
  std::optional<std::string> id;
  std::optional<runtime::AsyncMutex<>::Guard> order;
  if (state.key_secrets && secret && !secret->empty()) {
    order.emplace(co_await state.key_order.lock());
    id = co_await find_or_keep(state, *secret);
  }
  auto store = co_await state.storage.lock();
  co_return record(*store, id);
}

boost::asio::awaitable<std::optional<std::string>> kept_key_secret(
    QuorvelleSyncState& state, const std::optional<std::string>& id) {
  if (!id || !state.key_secrets) co_return std::nullopt;
  auto secrets = state.key_secrets;
  auto read = [secrets, id = *id] { return secrets->read(id); };
  auto held = co_await runtime::Runtime::current()->spawn_blocking(std::move(read));
  if (!held) co_return std::nullopt;
  if (!*held) {
    TAVIO_WARN(kKeptKeysTarget, "[storage] Could not read a kept recording key: {}", held->error());
    co_return std::nullopt;
  }
  co_return std::move(**held);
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
  for (const auto& id : unneeded) {
    auto remove = [secrets, id] { return secrets->remove(id); };
    auto removed = co_await runtime::Runtime::current()->spawn_blocking(std::move(remove));
    if (!removed || !*removed) {
      TAVIO_WARN(kKeptKeysTarget, "[storage] Could not let a kept recording key go: {}",
                 removed ? removed->error() : removed.error().message);
      continue;
    }
    auto store = co_await state.storage.lock();
    (void)store->remove_kept_key_id(id);
  }
  if (!unneeded.empty())
    TAVIO_INFO(kKeptKeysTarget, "[storage] Kept recording keys let go: {}", unneeded.size());
}

}  // namespace tavio::app::quorvelle
