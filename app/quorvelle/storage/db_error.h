#pragma once
// The error of the sync store's SQLite access layer: either a failure SQLite reported (with its
// extended result code) or one the layer itself found before or after asking SQLite.

#include <string>

namespace tavio::app::quorvelle::storage {

class DbError {
 public:
  enum class Kind {
    sqlite,
    from_sql_conversion,
    integral_oor,
    utf8,
    nul,
    invalid_param_name,
    invalid_path,
    execute_returned_results,
    no_rows,
    invalid_column_index,
    invalid_column_name,
    invalid_column_type,
    statement_changed_rows,
    to_sql_conversion,
    invalid_query,
    other,
  };

  static DbError from_sqlite(int extended_code, std::string message);
  static DbError layer(Kind kind, std::string message);

  Kind kind() const { return kind_; }
  // SQLite's extended result code; 0 for the layer's own failures.
  int extended_code() const { return extended_code_; }
  // The display text: SQLite's message with its code name, or the layer's description.
  const std::string& message() const { return message_; }
  bool operator==(const DbError&) const = default;

 private:
  DbError(Kind kind, int extended_code, std::string message)
      : kind_(kind), extended_code_(extended_code), message_(std::move(message)) {}
  Kind kind_;
  int extended_code_;
  std::string message_;
};

// "FROM_SQL_CONVERSION", "NO_ROWS", ...; "SQLITE" for SQLite's own failures.
const char* kind_name(DbError::Kind kind);

}  // namespace tavio::app::quorvelle::storage
