/*
 * Gives store tests a temporary folder, two ways to open the database in it and helpers that read
 * one value by SQL. The store and raw connections use the same path, so a test can arrange rows
 * through one and check them through the other.
 */
#pragma once
// Shared by the store's tests: a store folder in a fresh temporary directory, opened for real.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/quorvelle/storage/db.h"
#include "app/quorvelle/storage/sync_storage.h"
#include "testing/temp_dir.h"

namespace tavio::app::quorvelle::storage::test {

class StoreTest : public ::testing::Test {
 protected:
  tavio::testing::TempDir dir_{"sync-store"};
  // Built from dir_, so it must stay declared after it.
  std::filesystem::path db_path_ = dir_.path() / "Tavio_data" / "quorvelle" / "sync_tracking.db";

  SyncStorage open_store() {
    auto opened = SyncStorage::open(db_path_);
    if (!opened) {
      ADD_FAILURE() << "open failed: " << opened.error().message();
      // There is no store to return here, and ASSERT macros work only in functions returning void.
      std::abort();
    }
    return std::move(opened->storage);
  }

  // A plain connection to the same file, for setting up and inspecting rows.
  DbConnection raw() {
    // SQLite can create the file but not its parent folders.
    std::filesystem::create_directories(db_path_.parent_path());
    auto db = DbConnection::open(db_path_, DbConnection::Mode::read_write_create);
    if (!db) {
      ADD_FAILURE() << db.error().message();
      std::abort();
    }
    return std::move(*db);
  }
};

// Reads the first column of the first row; a failed prepare or read marks the test failed and
// gives -1.
inline std::int64_t scalar(DbConnection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << sql;
  if (!statement) return -1;
  auto row = statement->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  auto value = statement->int64_at(0);
  EXPECT_TRUE(value.has_value()) << sql;
  return value.value_or(-1);
}

inline std::string scalar_text(DbConnection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << sql;
  if (!statement) return {};
  auto row = statement->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  auto value = statement->optional_text_at(0);
  // "<null>" keeps SQL NULL apart from empty text.
  return value && *value ? **value : std::string("<null>");
}

}  // namespace tavio::app::quorvelle::storage::test
