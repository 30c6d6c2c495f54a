#include "app/quorvelle/storage/db_error.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace tavio::app::quorvelle::storage {

DbError DbError::from_sqlite(int extended_code, std::string message) {
  if (message.empty()) message = sqlite3_errstr(extended_code);
  return DbError(Kind::sqlite, extended_code,
                 fmt::format("{} (SQLite error code {})", message, extended_code));
}

DbError DbError::layer(Kind kind, std::string message) {
  return DbError(kind, 0, std::move(message));
}

const char* kind_name(DbError::Kind kind) {
  using K = DbError::Kind;
  switch (kind) {
    case K::sqlite:
      return "SQLITE";
    case K::from_sql_conversion:
      return "FROM_SQL_CONVERSION";
    case K::integral_oor:
      return "INTEGRAL_OOR";
    case K::utf8:
      return "UTF8";
    case K::nul:
      return "NUL";
    case K::invalid_param_name:
      return "INVALID_PARAM_NAME";
    case K::invalid_path:
      return "INVALID_PATH";
    case K::execute_returned_results:
      return "EXECUTE_RETURNED_RESULTS";
    case K::no_rows:
      return "NO_ROWS";
    case K::invalid_column_index:
      return "INVALID_COLUMN_INDEX";
    case K::invalid_column_name:
      return "INVALID_COLUMN_NAME";
    case K::invalid_column_type:
      return "INVALID_COLUMN_TYPE";
    case K::statement_changed_rows:
      return "STATEMENT_CHANGED_ROWS";
    case K::to_sql_conversion:
      return "TO_SQL_CONVERSION";
    case K::invalid_query:
      return "INVALID_QUERY";
    case K::other:
      return "OTHER";
  }
  return "OTHER";
}

}  // namespace tavio::app::quorvelle::storage
