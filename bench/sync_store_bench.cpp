// The sync store's hot statements with 10,000 tracked recordings: the de-duplication lookup and
// a status update as the store runs them, beside the same statement kept prepared on a bare
// SQLite connection, the floor; and, side by side in one run, the lookup against that floor as
// the store makes it and as it was made before its statements were kept (prepared on every
// call, "SELECT *" read by column name).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/quorvelle/storage/db.h"
#include "app/quorvelle/storage/store_paths.h"
#include "app/quorvelle/storage/sync_storage.h"
#include "bench/side_by_side.h"
#include "testing/temp_dir.h"

namespace {

using namespace tavio::app::quorvelle::storage;

constexpr int kTracked = 10'000;

SyncTrackingKey key_of(int i) {
  return SyncTrackingKey::for_device_file("auth0|user-1", "SN0042", "2025-01-31",
                                          "2025013114" + std::to_string(100000 + i) + ".mp3");
}

struct Fixture {
  tavio::testing::TempDir dir{"sync-store-bench"};
  std::unique_ptr<SyncStorage> store;

  Fixture() {
    auto opened = SyncStorage::open(sync_db_path(dir.path()));
    if (!opened) {
      std::fprintf(stderr, "open failed: %s\n", opened.error().message().c_str());
      std::abort();
    }
    store = std::make_unique<SyncStorage>(std::move(opened->storage));
    auto& db = store->connection_for_test();
    (void)db.execute_batch("BEGIN");
    for (int i = 0; i < kTracked; ++i) {
      auto inserted = store->insert_bulk_sync_record(
          key_of(i), "2025-01-31", "/cache/" + std::to_string(i), SyncStatus::downloaded,
          1'000'000 + i, std::string("2025-01-31T14:25:00"));
      if (!inserted) std::abort();
    }
    (void)db.execute_batch("COMMIT");
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_StoreGetRecord(benchmark::State& state) {
  auto& store = *fixture().store;
  int i = 0;
  for (auto _ : state) {
    auto row = store.get_record(key_of(i++ % kTracked));
    if (!row || !*row) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_StoreGetRecord);

// The folder-aware lookup of a file the store has never seen: two key lookups.
void BM_StoreFindDeviceFileMiss(benchmark::State& state) {
  auto& store = *fixture().store;
  int i = 0;
  for (auto _ : state) {
    auto row = store.find_device_file("auth0|user-1", "SN0042", "2025-02-01",
                                      "new-" + std::to_string(i++) + ".mp3");
    if (!row || *row) state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_StoreFindDeviceFileMiss);

// Argument 0: SQLite's default durability (FULL: every commit waits for the log to reach the
// disk), as the store runs; 1: NORMAL, to show the statement's own cost without that wait.
const char* synchronous_pragma(const benchmark::State& state) {
  return state.range(0) == 0 ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL";
}

void BM_StoreUpdateStatus(benchmark::State& state) {
  auto& store = *fixture().store;
  (void)store.connection_for_test().execute_batch(synchronous_pragma(state));
  int i = 0;
  for (auto _ : state) {
    auto status = (i & 1) ? SyncStatus::downloaded : SyncStatus::device_delete_failed;
    auto changed = store.update_status(key_of(i++ % kTracked), status, std::nullopt);
    if (!changed || !*changed) state.SkipWithError("update failed");
  }
  (void)store.connection_for_test().execute_batch("PRAGMA synchronous = FULL");
}
BENCHMARK(BM_StoreUpdateStatus)->Arg(0)->Arg(1);

// The floor: one statement kept prepared, re-bound and stepped on the store's own file.
sqlite3_stmt* prepare_bare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  return stmt;
}

void bind_key(sqlite3_stmt* stmt, const SyncTrackingKey& k) {
  sqlite3_bind_text(stmt, 1, k.user_id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, k.device_serial.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 3, k.device_filename.c_str(), -1, SQLITE_TRANSIENT);
}

struct Bare {
  sqlite3* db = nullptr;
  Bare() {
    if (sqlite3_open(sync_db_path(fixture().dir.path()).c_str(), &db) != SQLITE_OK) std::abort();
  }
  ~Bare() { sqlite3_close(db); }
};

void BM_BareSelectByKey(benchmark::State& state) {
  Bare bare;
  auto* stmt = prepare_bare(bare.db,
                            "SELECT * FROM sync_tracking WHERE user_id = ?1 AND device_serial = ?2 "
                            "AND device_filename = ?3");
  int i = 0;
  for (auto _ : state) {
    bind_key(stmt, key_of(i++ % kTracked));
    if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("no row");
    benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_BareSelectByKey);

void BM_BareUpdateStatus(benchmark::State& state) {
  Bare bare;
  sqlite3_exec(bare.db, synchronous_pragma(state), nullptr, nullptr, nullptr);
  auto* stmt = prepare_bare(
      bare.db,
      "UPDATE sync_tracking SET status = ?4, error_reason = ?5, updated_at = "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE user_id = ?1 AND device_serial = ?2 AND "
      "device_filename = ?3");
  int i = 0;
  for (auto _ : state) {
    bind_key(stmt, key_of(i % kTracked));
    sqlite3_bind_text(stmt, 4, (i & 1) ? "downloaded" : "device_delete_failed", -1, SQLITE_STATIC);
    sqlite3_bind_null(stmt, 5);
    ++i;
    if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("update failed");
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_BareUpdateStatus)->Arg(0)->Arg(1);

// Side by side: batches of lookups through the store and of the bare prepared statement.
constexpr std::size_t kBatch = 200;

void bare_lookups(sqlite3_stmt* stmt, int& i) {
  for (std::size_t n = 0; n < kBatch; ++n) {
    bind_key(stmt, key_of(i++ % kTracked));
    if (sqlite3_step(stmt) != SQLITE_ROW) std::abort();
    benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
    sqlite3_reset(stmt);
  }
}

void BM_SideBySideGetRecord(benchmark::State& state) {
  auto& store = *fixture().store;
  Bare bare;
  auto* stmt = prepare_bare(bare.db,
                            "SELECT * FROM sync_tracking WHERE user_id = ?1 AND device_serial = ?2 "
                            "AND device_filename = ?3");
  tavio::bench::SideBySide compare(kBatch);
  int i = 0, j = 0;
  for (auto _ : state) {
    compare.round(
        [&] {
          for (std::size_t n = 0; n < kBatch; ++n) {
            auto row = store.get_record(key_of(i++ % kTracked));
            if (!row || !*row) std::abort();
            benchmark::DoNotOptimize(row);
          }
        },
        [&] { bare_lookups(stmt, j); });
  }
  compare.report(state);
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_SideBySideGetRecord)->Iterations(50);

// The lookup as the store made it before: prepared for every call, every column read by name.
void BM_SideBySideGetRecordPreparedEachCall(benchmark::State& state) {
  auto& db = fixture().store->connection_for_test();
  Bare bare;
  auto* stmt = prepare_bare(bare.db,
                            "SELECT * FROM sync_tracking WHERE user_id = ?1 AND device_serial = ?2 "
                            "AND device_filename = ?3");
  tavio::bench::SideBySide compare(kBatch);
  int i = 0, j = 0;
  for (auto _ : state) {
    compare.round(
        [&] {
          for (std::size_t n = 0; n < kBatch; ++n) {
            const auto key = key_of(i++ % kTracked);
            auto statement = db.prepare(
                "SELECT * FROM sync_tracking WHERE user_id = ?1 AND device_serial = ?2 "
                "AND device_filename = ?3");
            if (!statement || !DbConnection::bind_all(*statement, key.user_id, key.device_serial,
                                                      key.device_filename))
              std::abort();
            auto row = statement->step();
            if (!row || !*row) std::abort();
            auto record = SyncTrackingRecord::from_row(*statement);
            if (!record) std::abort();
            benchmark::DoNotOptimize(record);
          }
        },
        [&] { bare_lookups(stmt, j); });
  }
  compare.report(state);
  sqlite3_finalize(stmt);
}
BENCHMARK(BM_SideBySideGetRecordPreparedEachCall)->Iterations(50);

}  // namespace
