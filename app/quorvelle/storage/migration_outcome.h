#pragma once
// The result of bringing the store's schema to the program's version, and the once-per-process
// report of it that the interface takes: an earlier start's failure and this start's migration.

#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/quorvelle/storage/db_error.h"

namespace tavio::app::quorvelle::storage {

struct MigrationOutcome {
  std::uint32_t from_version = 0;
  std::uint32_t to_version = 0;
  std::uint32_t target_version = 0;
  std::optional<std::string> error_code;
  std::optional<std::string> timestamp;  // UTC, "2025-01-31T14:25:00.123Z"

  // A failed open: the file stayed at `from_version`.
  static MigrationOutcome from_error(
      std::uint32_t from_version, std::uint32_t target_version, const DbError& error,
      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

  // {"fromVersion", "toVersion", "targetVersion"[, "errorCode"][, "timestamp"]}
  nlohmann::ordered_json to_json() const;
  // The three versions are required; a missing or null code or time counts as absent and other
  // keys are ignored. The error says what is wrong.
  static std::expected<MigrationOutcome, std::string> from_json_text(std::string_view text);

  bool operator==(const MigrationOutcome&) const = default;
};

// "SQLITE_" + the category of SQLite's primary result code, or "MIGRATION_SQLITEDB_" + the
// access layer's kind for failures SQLite did not report.
std::string migration_error_code(const DbError& error);

struct MigrationReport {
  std::optional<MigrationOutcome> previous_failure;
  std::optional<MigrationOutcome> current;

  // {"previousFailure", "current"}, each left out when absent.
  nlohmann::ordered_json to_json() const;
  bool operator==(const MigrationReport&) const = default;
};

// What the interface is told after a successful open: nothing when no earlier failure is on
// record and no migration step ran.
std::optional<MigrationReport> build_migration_report(std::optional<MigrationOutcome> previous,
                                                      const MigrationOutcome& current);

}  // namespace tavio::app::quorvelle::storage
