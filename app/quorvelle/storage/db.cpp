/*
 * Wraps SQLite's C calls so that each failure comes back as a DbError and each handle has one
 * owner. A connection prepares statements, either handed to the caller or kept in a cache keyed by
 * their text; a statement is then bound, stepped and read column by column. Errors found here,
 * such as bad text or a wrong column type, are built with DbError::layer, while SQLite's own codes
 * pass through error_of. Cached statements hold pointers into the connection's database, so they
 * must be finalised before it closes.
 */
#include "app/quorvelle/storage/db.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <map>
#include <utility>

#include "base/utf8.h"

namespace tavio::app::quorvelle::storage {
namespace {

using Kind = DbError::Kind;

// Guards text on its way into SQLite. A NUL would cut a statement short wherever SQLite reads a C
// string; `what` names the culprit in the message.
std::expected<void, DbError> check_text_in(std::string_view text, std::string_view what) {
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(
        DbError::layer(Kind::nul, fmt::format("{} contains a NUL character", what)));
  if (!utf8::is_valid(text))
    return std::unexpected(DbError::layer(Kind::utf8, fmt::format("{} is not valid UTF-8", what)));
  return {};
}

// The connection's message belongs to the failing call only when its code matches.
DbError error_of(sqlite3* db, int rc) {
  int extended = sqlite3_extended_errcode(db);
  // The low byte of an extended code is its primary code, so the test works whichever form rc has:
  // 517 (SQLITE_BUSY_SNAPSHOT) & 0xff is 5, SQLITE_BUSY. On a mismatch the stored message belongs
  // to some other call and is left out.
  if ((extended & 0xff) == (rc & 0xff)) return DbError::from_sqlite(extended, sqlite3_errmsg(db));
  return DbError::from_sqlite(rc, {});
}

}  // namespace

// --- DbStatement

DbStatement::DbStatement(DbStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// The statement held so far is finalised before the new one is taken. Without the self check,
// assigning a statement to itself would finalise it and then keep the dead pointer.
DbStatement& DbStatement::operator=(DbStatement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// Finalising a null pointer does nothing, so a moved-from statement can be destroyed.
DbStatement::~DbStatement() { sqlite3_finalize(stmt_); }

DbError DbStatement::error(int rc) const { return error_of(db_, rc); }

// An index outside the statement's parameters gets a DbError of its own kind; other codes keep
// SQLite's message.
std::expected<void, DbError> DbStatement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  if (rc == SQLITE_RANGE)
    return std::unexpected(
        DbError::layer(Kind::invalid_param_name, "no such parameter in the statement"));
  return std::unexpected(error(rc));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go away
// before the step. The length is passed along, so the view needs no terminator.
std::expected<void, DbError> DbStatement::bind(int index, std::string_view text) {
  if (auto ok = check_text_in(text, fmt::format("parameter {}", index)); !ok) return ok;
  return check_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

std::expected<void, DbError> DbStatement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

std::expected<void, DbError> DbStatement::bind(int index, std::nullptr_t) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

// An absent value is bound as SQL NULL, which is not the same as an empty string.
std::expected<void, DbError> DbStatement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

std::expected<void, DbError> DbStatement::bind(int index, std::optional<std::int64_t> value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}

std::expected<bool, DbError> DbStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error(rc));
}

// Both calls are needed, since sqlite3_reset keeps the bound values. Its return code only repeats
// the error of the last step, which step() has already reported.
void DbStatement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// Compares names exactly, including case, and the first match wins when two columns share a name.
// SQLite returns a null name when it runs out of memory.
std::expected<int, DbError> DbStatement::column_index(std::string_view name) const {
  int count = sqlite3_column_count(stmt_);
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    if (column != nullptr && name == column) return i;
  }
  return std::unexpected(
      DbError::layer(Kind::invalid_column_name, fmt::format("no column named {}", name)));
}

// SQLite leaves reads outside the column range undefined, so the readers by index come through
// here first.
std::expected<int, DbError> DbStatement::checked_index(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_))
    return std::unexpected(
        DbError::layer(Kind::invalid_column_index, fmt::format("no column at index {}", index)));
  return index;
}

std::expected<std::optional<std::string>, DbError> DbStatement::optional_text_at(int index) const {
  auto checked = checked_index(index);
  if (!checked) return std::unexpected(checked.error());
  // The type is asked before any read, because sqlite3_column_text may convert the value and make
  // the type meaningless afterwards.
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      // sqlite3_column_bytes comes after sqlite3_column_text, so the length is that of the UTF-8
      // form just fetched. It also keeps any NUL inside the value.
      std::string value(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
      if (!utf8::is_valid(value))
        return std::unexpected(DbError::layer(
            Kind::utf8, fmt::format("column {} holds text that is not valid UTF-8", index)));
      return value;
    }
    default:
      return std::unexpected(DbError::layer(Kind::invalid_column_type,
                                            fmt::format("column {} ({}) does not hold text", index,
                                                        sqlite3_column_name(stmt_, index))));
  }
}

// Strict about the stored type: SQLite itself would turn the text '12' into 12 and NULL into 0
// without a word.
std::expected<std::int64_t, DbError> DbStatement::int64_at(int index) const {
  auto checked = checked_index(index);
  if (!checked) return std::unexpected(checked.error());
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER)
    return std::unexpected(DbError::layer(
        Kind::invalid_column_type, fmt::format("column {} ({}) does not hold an integer", index,
                                               sqlite3_column_name(stmt_, index))));
  return sqlite3_column_int64(stmt_, index);
}

std::expected<std::optional<std::string>, DbError> DbStatement::optional_text(
    std::string_view name) const {
  auto index = column_index(name);
  if (!index) return std::unexpected(index.error());
  return optional_text_at(*index);
}

// For columns that must hold a value: NULL becomes an error here, where optional_text returns
// nullopt.
std::expected<std::string, DbError> DbStatement::text(std::string_view name) const {
  auto value = optional_text(name);
  if (!value) return std::unexpected(value.error());
  if (!*value)
    return std::unexpected(
        DbError::layer(Kind::invalid_column_type, fmt::format("column {} is NULL", name)));
  return std::move(**value);
}

std::expected<std::optional<std::int64_t>, DbError> DbStatement::optional_int64(
    std::string_view name) const {
  auto index = column_index(name);
  if (!index) return std::unexpected(index.error());
  return optional_int64_at(*index);
}

std::expected<std::optional<std::int64_t>, DbError> DbStatement::optional_int64_at(
    int index) const {
  auto checked = checked_index(index);
  if (!checked) return std::unexpected(checked.error());
  // NULL has to be caught before int64_at, which would reject it as a wrong type.
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
  auto value = int64_at(index);
  if (!value) return std::unexpected(value.error());
  return *value;
}

// --- DbConnection

std::expected<DbConnection, DbError> DbConnection::open(const std::filesystem::path& path,
                                                        Mode mode) {
  const std::string& name = path.native();
  // SQLite opens a temporary database for an empty name, and c_str() would end at an embedded NUL
  // and name a different file.
  if (name.empty() || name.find('\0') != std::string::npos)
    return std::unexpected(
        DbError::layer(Kind::invalid_path, "the database path cannot be handed to SQLite"));
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  flags |=
      mode == Mode::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  // A failed open usually still yields a handle, which carries the message and must be closed. The
  // error is read first, as the message belongs to the handle; a null handle leaves just the code.
  if (rc != SQLITE_OK) {
    auto error = db != nullptr
                     ? DbError::from_sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db))
                     : DbError::from_sqlite(rc, {});
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return DbConnection(db);
}

// std::less<> lets a string_view be looked up without building a string. Map nodes stay where they
// are as others are added, so a CachedStatement's pointer survives later insertions.
struct DbConnection::Cache {
  std::map<std::string, DbStatement, std::less<>> statements;
};

DbConnection::DbConnection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

DbConnection::DbConnection(DbConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

DbConnection& DbConnection::operator=(DbConnection&& other) noexcept {
  if (this != &other) {
    // Releases this connection's own statements and database before taking over the other's.
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

DbConnection::~DbConnection() { close(); }

// Statements handed out never outlive their connection's owner; the kept ones are finalised
// first, or the close would fail.
void DbConnection::close() {
  cache_.reset();
  sqlite3_close(db_);
}

// The key is the exact text, so two spellings of one query are prepared separately. A text that
// fails to prepare is not stored and is tried again next time.
std::expected<DbConnection::CachedStatement, DbError> DbConnection::cached(std::string_view sql) {
  auto& statements = cache_->statements;
  auto found = statements.find(sql);
  if (found == statements.end()) {
    auto prepared = prepare(sql);
    if (!prepared) return std::unexpected(prepared.error());
    found = statements.emplace(std::string(sql), std::move(*prepared)).first;
  }
  return CachedStatement(&found->second);
}

DbError DbConnection::error(int rc) const { return error_of(db_, rc); }

std::expected<void, DbError> DbConnection::execute_batch(std::string_view sql) {
  if (auto ok = check_text_in(sql, "the statement text"); !ok) return ok;
  // sqlite3_exec needs a terminated string, which a view does not promise. It stops at the first
  // failing statement; earlier ones keep their effect unless the batch runs in a transaction.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

std::expected<DbStatement, DbError> DbConnection::prepare(std::string_view sql) {
  if (auto ok = check_text_in(sql, "the statement text"); !ok) return std::unexpected(ok.error());
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  // SQLite reports success with a null statement when the text is empty or only a comment.
  if (stmt == nullptr)
    return std::unexpected(
        DbError::layer(Kind::invalid_query, "the statement text holds no statement"));
  // Owned before the tail is checked, so the early return below finalises it.
  DbStatement statement(db_, stmt);
  // A second statement after the first would silently never run.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  // After "SELECT 1; SELECT 2" the rest is " SELECT 2", which is refused; trailing blanks and
  // semicolons pass. A comment after the semicolon is refused too.
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos)
    return std::unexpected(
        DbError::layer(Kind::invalid_query, "more than one statement in the text"));
  return statement;
}

// One step is enough, because a statement without rows runs to its end in it.
std::expected<std::int64_t, DbError> DbConnection::finish(DbStatement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(row.error());
  if (*row)
    return std::unexpected(DbError::layer(Kind::execute_returned_results,
                                          "a statement run for its effect returned rows"));
  return changes();
}

// SQLite counts the last completed INSERT, UPDATE or DELETE. Other statements leave the number
// alone: a CREATE TABLE after an UPDATE of 3 rows still gives 3.
std::int64_t DbConnection::changes() const { return sqlite3_changes64(db_); }

}  // namespace tavio::app::quorvelle::storage
