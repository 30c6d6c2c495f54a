/*
 * Turns the result of a schema migration into JSON and back, and decides whether there is anything
 * to report. A failed open becomes an outcome holding a text code derived from the database error
 * and a UTC time. Reading such an outcome back checks every field before building the value, so a
 * malformed marker gives an error text and never a half-filled outcome. After a successful open,
 * an earlier failure and the current outcome are joined into one report, or into none when neither
 * has news.
 */
#include "app/quorvelle/storage/migration_outcome.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <time.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/json_strict.h"

namespace tavio::app::quorvelle::storage {
namespace {

// Keyed by primary result codes only. The size must equal the number of entries: a spare slot
// would be zero-filled and match code 0 with an empty category.
constexpr std::array<std::pair<int, std::string_view>, 23> kCategories{{
    {SQLITE_INTERNAL, "INTERNALMALFUNCTION"},
    {SQLITE_PERM, "PERMISSIONDENIED"},
    {SQLITE_ABORT, "OPERATIONABORTED"},
    {SQLITE_BUSY, "DATABASEBUSY"},
    {SQLITE_LOCKED, "DATABASELOCKED"},
    {SQLITE_NOMEM, "OUTOFMEMORY"},
    {SQLITE_READONLY, "READONLY"},
    {SQLITE_INTERRUPT, "OPERATIONINTERRUPTED"},
    {SQLITE_IOERR, "SYSTEMIOFAILURE"},
    {SQLITE_CORRUPT, "DATABASECORRUPT"},
    {SQLITE_NOTFOUND, "NOTFOUND"},
    {SQLITE_FULL, "DISKFULL"},
    {SQLITE_CANTOPEN, "CANNOTOPEN"},
    {SQLITE_PROTOCOL, "FILELOCKINGPROTOCOLFAILED"},
    {SQLITE_SCHEMA, "SCHEMACHANGED"},
    {SQLITE_TOOBIG, "TOOBIG"},
    {SQLITE_CONSTRAINT, "CONSTRAINTVIOLATION"},
    {SQLITE_MISMATCH, "TYPEMISMATCH"},
    {SQLITE_MISUSE, "APIMISUSE"},
    {SQLITE_NOLFS, "NOLARGEFILESUPPORT"},
    {SQLITE_AUTH, "AUTHORIZATIONFORSTATEMENTDENIED"},
    {SQLITE_RANGE, "PARAMETEROUTOFRANGE"},
    {SQLITE_NOTADB, "NOTADATABASE"},
}};

std::string utc_millis(std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  auto seconds = static_cast<time_t>(ms / 1000);
  auto millis = ms % 1000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1 ms,
  // seconds 0 and millis -1 become -1 and 999, which prints as 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  struct tm tm {};
  // `gmtime_r` fills the caller's `tm`, so concurrent calls share no buffer. It counts years from
  // 1900 and months from 0, hence the additions below: 125 and 0 give 2025-01.
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::expected<std::uint32_t, std::string> version_field(const nlohmann::json& doc,
                                                        const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  // A negative number or a float such as 3.0 is not of the unsigned kind and is refused. The range
  // is checked in 64 bits before the cast, which would otherwise turn 4294967296 into 0.
  if (!it->is_number_unsigned() ||
      it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(fmt::format("`{}` is not an unsigned 32-bit integer", key));
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

std::expected<std::optional<std::string>, std::string> text_field(const nlohmann::json& doc,
                                                                  const char* key) {
  auto it = doc.find(key);
  // This is a success holding no text, distinct from the error for a value of the wrong type.
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` is not a string", key));
  return it->get<std::string>();
}

}  // namespace

std::string migration_error_code(const DbError& error) {
  if (error.kind() != DbError::Kind::sqlite)
    return fmt::format("MIGRATION_SQLITEDB_{}", kind_name(error.kind()));
  // SQLite keeps the primary code in the low eight bits of an extended one: SQLITE_BUSY_SNAPSHOT,
  // 517, masks to 5 and gives "SQLITE_DATABASEBUSY".
  int primary = error.extended_code() & 0xff;
  for (const auto& [code, category] : kCategories)
    if (code == primary) return fmt::format("SQLITE_{}", category);
  // The generic SQLITE_ERROR has no entry in the table, so it ends here too.
  return "SQLITE_UNKNOWN";
}

MigrationOutcome MigrationOutcome::from_error(std::uint32_t from_version,
                                              std::uint32_t target_version, const DbError& error,
                                              std::chrono::system_clock::time_point now) {
  // `from_version` fills both of the first two fields: a failure at version 3 with target 6 is
  // recorded as 3, 3, 6.
  return {from_version, from_version, target_version, migration_error_code(error), utc_millis(now)};
}

nlohmann::ordered_json MigrationOutcome::to_json() const {
  nlohmann::ordered_json out;
  out["fromVersion"] = from_version;
  out["toVersion"] = to_version;
  out["targetVersion"] = target_version;
  // An absent value is left out rather than written as null; `from_json_text` reads both as
  // absent.
  if (error_code) out["errorCode"] = *error_code;
  if (timestamp) out["timestamp"] = *timestamp;
  return out;
}

std::expected<MigrationOutcome, std::string> MigrationOutcome::from_json_text(
    std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return std::unexpected(doc.error().to_string());
  if (!doc->is_object()) return std::unexpected("the marker is not a JSON object");
  MigrationOutcome out;
  auto from = version_field(*doc, "fromVersion");
  auto to = version_field(*doc, "toVersion");
  auto target = version_field(*doc, "targetVersion");
  auto code = text_field(*doc, "errorCode");
  auto time = text_field(*doc, "timestamp");
  // When several fields are wrong, the first in this order is the one reported. The dereferences
  // after the loop rely on all five having passed it.
  for (const auto* failure : {from ? nullptr : &from.error(), to ? nullptr : &to.error(),
                              target ? nullptr : &target.error(), code ? nullptr : &code.error(),
                              time ? nullptr : &time.error()}) {
    if (failure) return std::unexpected(*failure);
  }
  return MigrationOutcome{*from, *to, *target, std::move(*code), std::move(*time)};
}

nlohmann::ordered_json MigrationReport::to_json() const {
  // Starting from an explicit object makes an empty report `{}`; a default-constructed value would
  // be null.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (previous_failure) out["previousFailure"] = previous_failure->to_json();
  if (current) out["current"] = current->to_json();
  return out;
}

std::optional<MigrationReport> build_migration_report(std::optional<MigrationOutcome> previous,
                                                      const MigrationOutcome& current) {
  // With no earlier failure, 6 to 6 gives no report and 4 to 6 gives one. An earlier failure is
  // reported even if no step ran, together with the current outcome.
  if (!previous && current.from_version >= current.to_version) return std::nullopt;
  return MigrationReport{std::move(previous), current};
}

}  // namespace tavio::app::quorvelle::storage
