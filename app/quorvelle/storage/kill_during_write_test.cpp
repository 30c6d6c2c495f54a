// A process killed while it writes to the store: the next open finds an intact file holding
// either everything a transaction wrote or none of it. The writer is a forked child that uses
// the store's own statements and is killed with SIGKILL, so nothing of it runs afterwards.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "app/quorvelle/storage/store_test_support.h"
#include "app/quorvelle/storage/sync_storage.h"

namespace tavio::app::quorvelle::storage {
namespace {

using test::scalar;
using test::scalar_text;

constexpr int kRowsWritten = 200;

SyncTrackingKey row_key(int i) { return {"user-1", "SN001", "file-" + std::to_string(i) + ".mp3"}; }

// Each transaction moves every row to generation `gen`.
bool write_generation(SyncStorage& store, int gen) {
  auto& db = store.connection_for_test();
  if (!db.execute_batch("BEGIN IMMEDIATE")) return false;
  for (int i = 0; i < kRowsWritten; ++i)
    if (!store.update_status(row_key(i), SyncStatus::upload_failed, "gen-" + std::to_string(gen)))
      return false;
  return db.execute_batch("COMMIT").has_value();
}

class KillDuringWrite : public test::StoreTest {
 protected:
  void SetUp() override {
    auto store = open_store();
    for (int i = 0; i < kRowsWritten; ++i)
      ASSERT_TRUE(store.insert_bulk_sync_record(row_key(i), "d", "/c", SyncStatus::downloaded, i,
                                                std::nullopt));
    ASSERT_TRUE(write_generation(store, 0));
  }

  // Forks a writer running `body` with a pipe on which it writes one byte when it is in
  // position and one after each commit; waits for the first and then `commits` more, lets it
  // run `delay` longer and kills it.
  template <typename Body>
  void kill_writer(Body body, int commits, std::chrono::microseconds delay) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      auto opened = SyncStorage::open(db_path_);
      if (!opened) ::_exit(2);
      body(opened->storage, ready[1]);
      ::_exit(3);
    }
    ::close(ready[1]);
    for (int i = 0; i <= commits; ++i) {
      char word = 0;
      ASSERT_EQ(::read(ready[0], &word, 1), 1) << "the writer ended early";
    }
    std::this_thread::sleep_for(delay);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not killed but ended with " << status;
  }

  // The generation every row is at, after checking the file and that all rows agree.
  int reopen_and_check() {
    auto opened = SyncStorage::open(db_path_);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
    if (!opened) return -1;
    auto& db = opened->storage.connection_for_test();
    EXPECT_EQ(scalar_text(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sync_tracking"), kRowsWritten);
    EXPECT_EQ(scalar(db, "SELECT COUNT(DISTINCT error_reason) FROM sync_tracking"), 1);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM sync_tracking WHERE device_filename LIKE 'extra-%'"),
              0);
    auto gen = scalar_text(db, "SELECT error_reason FROM sync_tracking LIMIT 1");
    return gen.starts_with("gen-") ? std::stoi(gen.substr(4)) : -1;
  }
};

TEST_F(KillDuringWrite, AnUncommittedTransactionSpilledIntoTheLogLeavesNoTrace) {
  kill_writer(
      [](SyncStorage& store, int ready) {
        auto& db = store.connection_for_test();
        // A small page cache makes SQLite write the open transaction's pages into the log
        // before the commit, so the reopen has uncommitted frames to ignore.
        (void)db.execute_batch("PRAGMA cache_size = 4; BEGIN IMMEDIATE");
        for (int i = 0; i < kRowsWritten; ++i)
          (void)store.update_status(row_key(i), SyncStatus::upload_failed, std::string("gen-99"));
        for (int i = 0; i < 800; ++i)
          (void)store.insert_bulk_sync_record({"user-1", "SN001", "extra-" + std::to_string(i)},
                                              "d", std::string(200, 'x'), SyncStatus::downloaded, i,
                                              std::nullopt);
        (void)!::write(ready, "r", 1);
        while (true) ::pause();
      },
      0, std::chrono::microseconds(0));
  // The seeding connection's close emptied the log, and the writer committed nothing: what
  // the log holds now is the killed transaction's.
  const auto wal = db_path_.string() + "-wal";
  ASSERT_TRUE(std::filesystem::exists(wal));
  EXPECT_GT(std::filesystem::file_size(wal), 0u);
  EXPECT_EQ(reopen_and_check(), 0);
}

TEST_F(KillDuringWrite, KillsAtRandomMomentsOfBackToBackTransactionsFindOneCommittedGeneration) {
  std::mt19937 random(20250131);
  std::uniform_int_distribution<int> commits(0, 2);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  int last = 0;
  for (int round = 0; round < 8; ++round) {
    int start = last + 1;
    int committed = round == 0 ? 1 : commits(random);
    kill_writer(
        [start](SyncStorage& store, int ready) {
          (void)!::write(ready, "r", 1);
          for (int gen = start;; ++gen) {
            if (!write_generation(store, gen)) ::_exit(4);
            (void)!::write(ready, "c", 1);
          }
        },
        committed, std::chrono::microseconds(delay_us(random)));
    int gen = reopen_and_check();
    // Every commit the writer reported is there; a later one may be too.
    ASSERT_GE(gen, last + committed) << "round " << round;
    last = gen;
  }
}

}  // namespace
}  // namespace tavio::app::quorvelle::storage
