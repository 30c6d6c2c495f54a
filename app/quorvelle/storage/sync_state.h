#pragma once
// The store's managed state, registered only when the store opened at start-up. Its slots have
// separate locks and no code path holds two at once, except that `key_order` may be held while
// `storage` is taken (never the other way round). Users take the storage lock
// for one statement or a short group of them, never across device I/O, decryption or a
// submission.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/quorvelle/storage/in_flight.h"
#include "app/quorvelle/storage/migration_outcome.h"
#include "app/quorvelle/storage/run_slot.h"
#include "app/quorvelle/storage/sync_storage.h"
#include "runtime/async_mutex.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::app::quorvelle {

namespace storage {
class KeptKeySecrets;
}

struct QuorvelleSyncState {
  QuorvelleSyncState(storage::SyncStorage opened, std::optional<storage::MigrationReport> report)
      : storage(std::move(opened)), migration_report(std::move(report)) {}

  runtime::AsyncMutex<storage::SyncStorage> storage;
  runtime::AsyncMutex<RunSlot> run_slot;
  runtime::AsyncMutex<std::optional<storage::MigrationReport>> migration_report;
  // Each start of a bulk download takes its run id from here.
  std::atomic<std::uint64_t> run_counter{0};
  std::shared_ptr<RunReleases> releases = std::make_shared<RunReleases>();
  // The recordings whose session task this process holds (its own plain mutex).
  std::shared_ptr<storage::InFlightRecordings> in_flight =
      std::make_shared<storage::InFlightRecordings>();
  // Where the keys of recordings that left the recorder are kept (kept_keys.h). Set once at
  // start-up, before any command runs; none: keys are not kept.
  std::shared_ptr<storage::KeptKeySecrets> key_secrets;
  // Orders the keeping of a key and the row naming it against the release of unneeded keys.
  runtime::AsyncMutex<> key_order;
  // Counts the releases that let a kept key go, so that what a run read of them is re-read after.
  std::atomic<std::uint64_t> kept_key_releases{0};
};

std::shared_ptr<QuorvelleSyncState> setup_sync_storage(
    storage::SyncStorage opened, std::optional<storage::MigrationReport> report);

// Hands the report over once: empties the slot, then deletes the marker on the blocking pool
// (also when there was no report; not when the data folder is unknown). Null afterwards.
boost::asio::awaitable<std::optional<storage::MigrationReport>> consume_migration_report(
    QuorvelleSyncState& state, std::optional<std::filesystem::path> app_data_dir,
    runtime::Runtime& rt);

}  // namespace tavio::app::quorvelle
