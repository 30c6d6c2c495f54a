#pragma once
// The device store's rows as the black-box tests compare them: "file:status" for every row of
// sync_tracking, read through a connection of the test's own.

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace tavio::testing {

inline std::set<std::string> sync_store_rows(const std::filesystem::path& db_path) {
  std::set<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {"<cannot open>"};
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT device_filename, status FROM sync_tracking", -1, &statement,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      out.insert(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) +
                 ":" + reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

// One column of every row by file name ("NULL" for none), read the same way.
inline std::map<std::string, std::string> sync_store_column(const std::filesystem::path& db_path,
                                                            const std::string& column) {
  std::map<std::string, std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {{"<cannot open>", ""}};
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* statement = nullptr;
  const std::string sql = "SELECT device_filename, " + column + " FROM sync_tracking";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* value = sqlite3_column_text(statement, 1);
      out[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] =
          value ? reinterpret_cast<const char*>(value) : "NULL";
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

}  // namespace tavio::testing
