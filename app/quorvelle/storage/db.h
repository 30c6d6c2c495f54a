#pragma once
// A thin owner of one SQLite connection and its prepared statements. Parameters bind by
// position; columns are read by name. Texts going in must be UTF-8 without NUL; texts coming
// out are checked for UTF-8. Every failure is a DbError; nothing throws.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/quorvelle/storage/db_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavio::app::quorvelle::storage {

class DbStatement {
 public:
  DbStatement(DbStatement&& other) noexcept;
  DbStatement& operator=(DbStatement&& other) noexcept;
  DbStatement(const DbStatement&) = delete;
  DbStatement& operator=(const DbStatement&) = delete;
  ~DbStatement();

  // Index counts from 1, as ?1, ?2, ... in the text.
  std::expected<void, DbError> bind(int index, std::string_view text);
  std::expected<void, DbError> bind(int index, const char* text) {
    return bind(index, std::string_view(text));
  }
  std::expected<void, DbError> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  std::expected<void, DbError> bind(int index, std::int64_t value);
  std::expected<void, DbError> bind(int index, std::nullptr_t);
  std::expected<void, DbError> bind(int index, const std::optional<std::string>& text);
  std::expected<void, DbError> bind(int index, std::optional<std::int64_t> value);

  // True when a row is ready to be read, false when the statement has finished.
  std::expected<bool, DbError> step();
  // Back to before the first step, with every parameter unbound.
  void reset();

  // Column access on the current row.
  std::expected<int, DbError> column_index(std::string_view name) const;
  std::expected<std::string, DbError> text(std::string_view name) const;
  std::expected<std::optional<std::string>, DbError> optional_text(std::string_view name) const;
  std::expected<std::optional<std::int64_t>, DbError> optional_int64(std::string_view name) const;
  std::expected<std::int64_t, DbError> int64_at(int index) const;
  std::expected<std::optional<std::int64_t>, DbError> optional_int64_at(int index) const;
  std::expected<std::optional<std::string>, DbError> optional_text_at(int index) const;

 private:
  friend class DbConnection;
  DbStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  DbError error(int rc) const;
  std::expected<void, DbError> check_bind(int rc) const;
  std::expected<int, DbError> checked_index(int index) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class DbConnection {
 public:
  enum class Mode {
    // Read-write, created when missing, SQLite's connection mutex off (the owner serialises
    // every use), URI names allowed.
    read_write_create,
    read_only,
  };

  static std::expected<DbConnection, DbError> open(const std::filesystem::path& path, Mode mode);

  DbConnection(DbConnection&& other) noexcept;
  DbConnection& operator=(DbConnection&& other) noexcept;
  DbConnection(const DbConnection&) = delete;
  DbConnection& operator=(const DbConnection&) = delete;
  ~DbConnection();

  // The use of a statement the connection keeps prepared: reset and unbound when the use ends,
  // so no read stays open between uses. One use of a text at a time (the owner serialises).
  class CachedStatement {
   public:
    CachedStatement(CachedStatement&& other) noexcept
        : statement_(std::exchange(other.statement_, nullptr)) {}
    CachedStatement& operator=(CachedStatement&&) = delete;
    ~CachedStatement() {
      if (statement_) statement_->reset();
    }
    operator DbStatement&() { return *statement_; }
    DbStatement* operator->() { return statement_; }

   private:
    friend class DbConnection;
    explicit CachedStatement(DbStatement* statement) : statement_(statement) {}
    DbStatement* statement_;
  };

  std::expected<void, DbError> execute_batch(std::string_view sql);
  std::expected<DbStatement, DbError> prepare(std::string_view sql);
  // Prepared on first use of the text, then kept for the life of the connection.
  std::expected<CachedStatement, DbError> cached(std::string_view sql);

  // Runs one statement (kept prepared) for its effect with its parameters bound as ?1, ?2, ...;
  // returns SQLite's count of changed rows. A statement that yields rows is an error.
  template <typename... Args>
  std::expected<std::int64_t, DbError> execute(std::string_view sql, const Args&... args) {
    auto statement = cached(sql);
    if (!statement) return std::unexpected(statement.error());
    int index = 0;
    std::expected<void, DbError> bound;
    ((bound = bound ? (*statement)->bind(++index, args) : bound), ...);
    if (!bound) return std::unexpected(bound.error());
    return finish(*statement);
  }

  // Binds ?1, ?2, ... on a prepared statement.
  template <typename... Args>
  static std::expected<void, DbError> bind_all(DbStatement& statement, const Args&... args) {
    int index = 0;
    std::expected<void, DbError> bound;
    ((bound = bound ? statement.bind(++index, args) : bound), ...);
    return bound;
  }

  std::int64_t changes() const;

 private:
  struct Cache;
  explicit DbConnection(sqlite3* db);
  std::expected<std::int64_t, DbError> finish(DbStatement& statement);
  DbError error(int rc) const;
  void close();
  sqlite3* db_ = nullptr;
  // Its statements go before the connection closes.
  std::unique_ptr<Cache> cache_;
};

}  // namespace tavio::app::quorvelle::storage
