#include "app/quorvelle/storage/sync_storage.h"

#include <system_error>

#include "app/quorvelle/storage/migrations.h"
#include "base/log.h"

namespace tavio::app::quorvelle::storage {
namespace {

constexpr const char* kSyncStorageTarget = "quorvelle::storage";
// Begins with a space because it is appended directly to a statement. It takes parameters 1 to 3,
// so a statement that uses it numbers its own values from ?4 and binds user, serial and file name
// first.
constexpr std::string_view kKeyMatch =
    " WHERE user_id = ?1 AND device_serial = ?2 AND device_filename = ?3";
constexpr std::size_t kMaxSessionIdentifier = 64;

// Leaves out a row whose audio the service answered, the reason bound as parameter `reason`:
// such a row is never made sendable again, it only goes.
std::string not_answered(int reason) {
  // IS, not =, is needed for rows without a reason. For a 'device_delete_failed' row with a
  // session and a NULL reason, = would give NULL, NOT NULL is still NULL, and the update would
  // skip the row. IS gives 0 there, so the row stays writable.
  return " AND NOT (status = 'device_delete_failed' AND session_id IS NOT NULL AND "
         "error_reason IS ?" +
         std::to_string(reason) + ")";
}

// The ranges are spelled out instead of using isalnum, so the answer does not depend on the
// locale, and bytes of a multi-byte UTF-8 character are refused. Exactly 64 characters still pass,
// 65 do not.
bool is_session_identifier(std::string_view id) {
  if (id.empty() || id.size() > kMaxSessionIdentifier) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// SQLite counts a matched row as changed even when the new values equal the old ones. False
// therefore means that no row met the WHERE clause, not that the row already had these values.
SyncStorage::Result<bool> any_changed(const SyncStorage::Result<std::int64_t>& count) {
  if (!count) return std::unexpected(count.error());
  return *count != 0;
}

// A sweep's error ends here as a warning, so open still succeeds when a sweep fails. A sweep that
// found no rows logs nothing.
void log_sweep(const SyncStorage::Result<std::int64_t>& swept, const char* failed,
               const char* reset) {
  if (!swept) {
    // The extra parentheses around the field list keep the preprocessor from splitting it at its
    // commas. The text goes in as an argument of "{}", so braces in it would not be read as format
    // fields.
    TAVIO_LOG_FIELDS(log::Level::warn, kSyncStorageTarget, ({{"error", swept.error().message()}}),
                     "{}", failed);
  } else if (*swept > 0) {
    TAVIO_LOG_FIELDS(log::Level::info, kSyncStorageTarget, ({{"count", std::to_string(*swept)}}),
                     "{}", reset);
  }
}

}  // namespace

SyncStorage::Result<SyncStorage::Opened> SyncStorage::open(const std::filesystem::path& db_path) {
  auto folder = db_path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The open below reports the failure that matters.
  if (ec)
    TAVIO_WARN(kSyncStorageTarget, "[storage] Failed to create database directory {}: {}",
               folder.string(), ec.message());

  // The path is opened even when creating the folder failed, since the folder may be usable all
  // the same.
  auto db = DbConnection::open(db_path, DbConnection::Mode::read_write_create);
  if (!db) return std::unexpected(db.error());
  if (auto pragmas = db->execute_batch("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
      !pragmas)
    return std::unexpected(pragmas.error());
  // Migrations come before the sweeps because the sweeps update sync_tracking, which does not
  // exist in a new file until the migrations have run.
  auto outcome = migrations::run(*db);
  if (!outcome) return std::unexpected(outcome.error());

  // The connection moves into the store here, so `db` must not be used below this line. The sweeps
  // are already calls on the store itself.
  SyncStorage storage(std::move(*db));
  log_sweep(storage.sweep_stopping_rows(), "[storage] failed to sweep orphan 'stopping' rows",
            "[storage] reset orphan 'stopping' rows from crashed previous boot");
  log_sweep(storage.sweep_orphaned_chunked_rows(),
            "[storage] failed to sweep orphan chunked in-flight rows",
            "[storage] reset orphan chunked in-flight rows from crashed previous boot");
  return Opened{std::move(storage), *outcome};
}

// A caller cannot tell a failure from a database whose version was never set, since SQLite reports
// 0 for that too.
std::uint32_t SyncStorage::user_version(const std::filesystem::path& db_path) {
  auto db = DbConnection::open(db_path, DbConnection::Mode::read_only);
  if (!db) return 0;
  auto statement = db->prepare("PRAGMA user_version");
  if (!statement) return 0;
  auto row = statement->step();
  if (!row || !*row) return 0;
  auto value = statement->int64_at(0);
  // SQLite keeps user_version as a signed number. Without this check -1 would be cast to
  // 4294967295 and look like a very new schema.
  if (!value || *value < 0 || *value > static_cast<std::int64_t>(UINT32_MAX)) return 0;
  return static_cast<std::uint32_t>(*value);
}

// Steps the statement exactly once and leaves it on the row it read, so calling it again gives the
// next row. The end of the rows is a successful nullopt; a failed step or an unreadable column is
// an error. from_columns reads by position, so the statement must select kSyncTrackingColumns
// first and in that order.
SyncStorage::Result<std::optional<SyncTrackingRecord>> SyncStorage::first_record(
    DbStatement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto record = SyncTrackingRecord::from_columns(statement);
  if (!record) return std::unexpected(record.error());
  return std::move(*record);
}

// Calls first_record until it reports the end. One unreadable row fails the whole list, and the
// rows read before it are dropped.
SyncStorage::Result<std::vector<SyncTrackingRecord>> SyncStorage::all_records(
    DbStatement& statement) {
  std::vector<SyncTrackingRecord> out;
  while (true) {
    auto record = first_record(statement);
    if (!record) return std::unexpected(record.error());
    if (!*record) return out;
    // The first * opens the expected and the second the optional; both were checked just above.
    out.push_back(std::move(**record));
  }
}

// Reads column 0 of each row. A NULL there is an error and not a skipped row, so a query over a
// column that can be NULL has to filter it out, as list_interrupted_session_ids does.
SyncStorage::Result<std::vector<std::string>> SyncStorage::all_texts(DbStatement& statement) {
  std::vector<std::string> out;
  while (true) {
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto text = statement.optional_text_at(0);
    if (!text) return std::unexpected(text.error());
    if (!*text)
      return std::unexpected(
          DbError::layer(DbError::Kind::invalid_column_type, "column 0 is NULL"));
    out.push_back(std::move(**text));
  }
}

// Passes an empty DownloadedCopy, which leaves file_sha256 NULL. That is the state
// set_missing_file_sha256 looks for later.
SyncStorage::Result<std::int64_t> SyncStorage::insert_bulk_sync_record(
    const SyncTrackingKey& key, std::string_view device_directory, std::string_view encrypted_path,
    SyncStatus status, std::optional<std::int64_t> file_size,
    const std::optional<std::string>& recording_timestamp) {
  return insert_bulk_sync_record(key, device_directory, encrypted_path, status, file_size,
                                 recording_timestamp, DownloadedCopy{});
}

// A plain INSERT: a key that already has a row gives a constraint error and leaves that row as it
// was. recorder_copy_gone is not written here, even for a row inserted as 'downloaded';
// update_status allows for that by also looking at the old status.
SyncStorage::Result<std::int64_t> SyncStorage::insert_bulk_sync_record(
    const SyncTrackingKey& key, std::string_view device_directory, std::string_view encrypted_path,
    SyncStatus status, std::optional<std::int64_t> file_size,
    const std::optional<std::string>& recording_timestamp, const DownloadedCopy& copy) {
  return db_.execute(
      "INSERT INTO sync_tracking ( user_id, device_serial, device_filename, device_directory, "
      "local_encrypted_path, source_type, status, file_size_bytes, recording_timestamp, "
      "file_sha256, recording_key_id, error_reason ) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 'bulk_sync', ?6, ?7, ?8, ?9, ?10, ?11)",
      key.user_id, key.device_serial, key.device_filename, device_directory, encrypted_path,
      to_text(status), file_size, recording_timestamp, copy.file_sha256, copy.recording_key_id,
      copy.error_reason);
}

// Folder, path and size stay unset. pin_live_recording_file can fill in folder and size later, and
// update_live_recording_download sets all three.
SyncStorage::Result<std::int64_t> SyncStorage::insert_live_recording(const SyncTrackingKey& key,
                                                                     std::string_view session_id) {
  return db_.execute(
      "INSERT INTO sync_tracking ( user_id, device_serial, device_filename, source_type, status, "
      "session_id ) "
      "VALUES (?1, ?2, ?3, 'live_recording', 'session_created', ?4)",
      key.user_id, key.device_serial, key.device_filename, session_id);
}

SyncStorage::Result<std::optional<SyncTrackingRecord>> SyncStorage::get_record(
    const SyncTrackingKey& key) {
  // The de-duplication lookup runs for every file of a listing: kept prepared, and reading the
  // record's columns by position.
  static const std::string kSql = std::string("SELECT ")
                                      .append(kSyncTrackingColumns)
                                      .append(" FROM sync_tracking")
                                      .append(kKeyMatch);
  auto statement = db_.cached(kSql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound =
          DbConnection::bind_all(*statement, key.user_id, key.device_serial, key.device_filename);
      !bound)
    return std::unexpected(bound.error());
  return first_record(*statement);
}

// For folder "REC" and file "legacy.mp3" the first lookup uses "REC/legacy.mp3". Only when that
// finds nothing is "legacy.mp3" tried, and a bulk row found there counts only if its stored folder
// is "REC".
SyncStorage::Result<std::optional<SyncTrackingRecord>> SyncStorage::find_device_file(
    std::string_view user_id, std::string_view device_serial, std::string_view directory,
    std::string_view filename) {
  auto own = get_record(SyncTrackingKey::for_device_file(
      std::string(user_id), std::string(device_serial), directory, filename));
  // Three cases end here: the lookup failed, the row was found, or no folder was given, in which
  // case there is no second name to try.
  if (!own || *own || directory.empty()) return own;
  auto bare = get_record({std::string(user_id), std::string(device_serial), std::string(filename)});
  if (!bare || !*bare) return bare;
  const auto& row = **bare;
  // A bulk row whose folder is NULL does not match, because an empty optional never equals a
  // value.
  if (row.source_type == to_text(SourceType::live_recording) || row.device_directory == directory)
    return bare;
  return std::nullopt;
}

// recorder_copy_gone follows the status written. The writes 'downloaded', 'upload_failed',
// 'device_delete_failed', 'upload_failed' give 1, 1, 0, 0: the last failure finds neither an old
// status 'downloaded' nor a flag that is set. The old status is tested besides the flag because a
// row can become 'downloaded' through an insert, which does not set the flag. The mark is bound as
// ?6, so not_answered must be given 6. An absent reason writes NULL.
SyncStorage::Result<bool> SyncStorage::update_status(const SyncTrackingKey& key, SyncStatus status,
                                                     const std::optional<std::string>& reason) {
  // The right-hand side reads the row as it was: an upload that fails after "downloaded" keeps
  // the fact that the recorder's copy is gone; any other status ends it.
  auto changed = db_.execute(std::string("UPDATE sync_tracking SET status = ?4, error_reason = ?5, "
                                         "recorder_copy_gone = CASE WHEN ?4 = 'downloaded' THEN 1 "
                                         "WHEN ?4 = 'upload_failed' THEN (status = 'downloaded' OR "
                                         "COALESCE(recorder_copy_gone, 0) <> 0) ELSE 0 END, "
                                         "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')")
                                 .append(kKeyMatch)
                                 .append(not_answered(6)),
                             key.user_id, key.device_serial, key.device_filename, to_text(status),
                             reason, kUploadedRecorderCopyUnconfirmed);
  return any_changed(changed);
}

// Status and reason stay as they are. For a row that already has the answered status and reason,
// setting the session completes the mark, and from then on update_status refuses the row.
SyncStorage::Result<bool> SyncStorage::update_session_id(const SyncTrackingKey& key,
                                                         std::string_view session_id) {
  auto changed = db_.execute(std::string("UPDATE sync_tracking SET session_id = ?4, updated_at = "
                                         "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')")
                                 .append(kKeyMatch),
                             key.user_id, key.device_serial, key.device_filename, session_id);
  return any_changed(changed);
}

// The NULL test is part of the statement, so no separate read is needed. False means either that
// the row does not exist or that it already has a digest.
SyncStorage::Result<bool> SyncStorage::set_missing_file_sha256(const SyncTrackingKey& key,
                                                               std::string_view file_sha256) {
  auto changed = db_.execute(std::string("UPDATE sync_tracking SET file_sha256 = ?4, updated_at = "
                                         "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')")
                                 .append(kKeyMatch)
                                 .append(" AND file_sha256 IS NULL"),
                             key.user_id, key.device_serial, key.device_filename, file_sha256);
  return any_changed(changed);
}

// This statement has no answered condition, so it can put the mark on a row and can also write it
// again. recorder_copy_gone is left as it was.
SyncStorage::Result<bool> SyncStorage::update_status_and_session(
    const SyncTrackingKey& key, SyncStatus status, const std::optional<std::string>& reason,
    std::string_view session_id) {
  auto changed = db_.execute(
      std::string("UPDATE sync_tracking SET status = ?4, error_reason = ?5, session_id = ?6, "
                  "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')")
          .append(kKeyMatch),
      key.user_id, key.device_serial, key.device_filename, to_text(status), reason, session_id);
  return any_changed(changed);
}

// Leaves uploaded_chunks alone. When the id stands for a new chunked recording,
// start_chunk_recording is the call that also empties the list.
SyncStorage::Result<bool> SyncStorage::update_recording_id(const SyncTrackingKey& key,
                                                           std::string_view recording_id) {
  auto changed = db_.execute(std::string("UPDATE sync_tracking SET recording_id = ?4, updated_at = "
                                         "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')")
                                 .append(kKeyMatch),
                             key.user_id, key.device_serial, key.device_filename, recording_id);
  return any_changed(changed);
}

// The chunk indexes only have meaning for the recording they were sent to. Both columns change in
// one statement, so a crash cannot leave the list "1,2,10" of an old recording beside a new id,
// which would make its chunks look answered.
SyncStorage::Result<bool> SyncStorage::start_chunk_recording(const SyncTrackingKey& key,
                                                             std::string_view recording_id) {
  auto changed =
      db_.execute(std::string("UPDATE sync_tracking SET recording_id = ?4, uploaded_chunks = NULL, "
                              "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')")
                      .append(kKeyMatch),
                  key.user_id, key.device_serial, key.device_filename, recording_id);
  return any_changed(changed);
}

// Appends inside SQL, without reading the row first. Adding 1, 2 and 10 to a NULL list gives "1",
// "1,2" and "1,2,10". An index added twice is written twice; uploaded_chunk_indexes returns a set,
// in which it counts once.
SyncStorage::Result<bool> SyncStorage::add_uploaded_chunk(const SyncTrackingKey& key,
                                                          std::uint64_t index) {
  auto changed = db_.execute(
      std::string("UPDATE sync_tracking SET uploaded_chunks = CASE WHEN COALESCE(uploaded_chunks, "
                  "'') = '' THEN ?4 ELSE uploaded_chunks || ',' || ?4 END, "
                  "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')")
          .append(kKeyMatch),
      key.user_id, key.device_serial, key.device_filename, std::to_string(index));
  return any_changed(changed);
}

// Only a live row in 'session_created' moves, so a second call for the same row returns false.
SyncStorage::Result<bool> SyncStorage::mark_stopping(const SyncTrackingKey& key) {
  auto changed =
      db_.execute(std::string("UPDATE sync_tracking SET status = 'stopping', updated_at = "
                              "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')")
                      .append(kKeyMatch)
                      .append(" AND source_type = 'live_recording' AND status = 'session_created'"),
                  key.user_id, key.device_serial, key.device_filename);
  return any_changed(changed);
}

// Undoes mark_stopping for all users and recorders. open calls it before the store is handed out;
// run during a stop, it would put that row back to 'session_created'.
SyncStorage::Result<std::int64_t> SyncStorage::sweep_stopping_rows() {
  return db_.execute(
      "UPDATE sync_tracking SET status = 'session_created', updated_at = "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
      "WHERE source_type = 'live_recording' AND status = 'stopping'");
}

// A bulk row in one of these states without an encrypted path names no local copy to send again,
// so it becomes a failed upload. A 'downloaded' row that has a path is left alone. COALESCE makes
// a NULL path and an empty one count the same.
SyncStorage::Result<std::int64_t> SyncStorage::sweep_orphaned_chunked_rows() {
  return db_.execute(
      "UPDATE sync_tracking SET status = 'upload_failed', error_reason = "
      "'orphaned_chunked_transfer', "
      "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
      "WHERE source_type = 'bulk_sync' AND status IN ('upload_pending', 'downloaded', "
      "'session_created') "
      "AND COALESCE(local_encrypted_path, '') = ''");
}

// The mark is bound as ?8, to match not_answered(8), and the key id as ?9, although ?9 comes first
// in the text. Values are bound by number, so the argument order has to follow the numbers.
// Leaving out the key id writes NULL over one already stored. Session and reason are not touched.
SyncStorage::Result<bool> SyncStorage::update_live_recording_download(
    const SyncTrackingKey& key, std::string_view device_directory, std::string_view encrypted_path,
    SyncStatus status, std::optional<std::int64_t> file_size,
    const std::optional<std::string>& recording_key_id) {
  auto changed = db_.execute(
      std::string(
          "UPDATE sync_tracking SET device_directory = ?4, local_encrypted_path = ?5, status = ?6, "
          "file_size_bytes = ?7, recording_key_id = ?9, "
          "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')")
          .append(kKeyMatch)
          .append(" AND source_type = 'live_recording'")
          .append(not_answered(8)),
      key.user_id, key.device_serial, key.device_filename, device_directory, encrypted_path,
      to_text(status), file_size, kUploadedRecorderCopyUnconfirmed, recording_key_id);
  return any_changed(changed);
}

// Folder and size must both still be unset, with NULL, an empty folder and a size of 0 all
// counting as unset. The first successful pin therefore wins, and a later one returns false.
SyncStorage::Result<bool> SyncStorage::pin_live_recording_file(const SyncTrackingKey& key,
                                                               std::string_view device_directory,
                                                               std::int64_t file_size) {
  auto changed = db_.execute(
      std::string("UPDATE sync_tracking SET device_directory = ?4, file_size_bytes = ?5, "
                  "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')")
          .append(kKeyMatch)
          .append(" AND source_type = 'live_recording' AND COALESCE(device_directory, '') = '' "
                  "AND COALESCE(file_size_bytes, 0) = 0"),
      key.user_id, key.device_serial, key.device_filename, device_directory, file_size);
  return any_changed(changed);
}

// Has no condition beyond the key, so it also removes an answered row.
SyncStorage::Result<bool> SyncStorage::delete_record(const SyncTrackingKey& key) {
  auto changed = db_.execute(std::string("DELETE FROM sync_tracking").append(kKeyMatch),
                             key.user_id, key.device_serial, key.device_filename);
  return any_changed(changed);
}

// Oldest first. The times are fixed-width UTC texts, so sorting them as text sorts them by time.
SyncStorage::Result<std::vector<SyncTrackingRecord>> SyncStorage::list_by_status(
    std::string_view user_id, SyncStatus status) {
  static const std::string kSql =
      std::string("SELECT ")
          .append(kSyncTrackingColumns)
          .append(" FROM sync_tracking WHERE user_id = ?1 AND status = ?2 ORDER BY created_at ASC");
  auto statement = db_.cached(kSql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = DbConnection::bind_all(*statement, user_id, to_text(status)); !bound)
    return std::unexpected(bound.error());
  return all_records(*statement);
}

// Several rows can share a session, hence DISTINCT. The NULL filter is required because all_texts
// fails on a NULL. The order of the ids is not defined.
SyncStorage::Result<std::vector<std::string>> SyncStorage::list_interrupted_session_ids(
    std::string_view user_id) {
  auto statement = db_.cached(
      "SELECT DISTINCT session_id FROM sync_tracking WHERE user_id = ?1 AND source_type = "
      "'live_recording' "
      "AND (status = 'session_created' OR (status = 'completed' AND error_reason IS ?2)) "
      "AND session_id IS NOT NULL");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = DbConnection::bind_all(*statement, user_id, kOrphanReconciledReason); !bound)
    return std::unexpected(bound.error());
  return all_texts(*statement);
}

SyncStorage::Result<std::optional<SyncTrackingRecord>>
SyncStorage::find_live_recording_session_by_sess_id_substring(std::string_view user_id,
                                                              std::string_view device_serial,
                                                              std::string_view session_identifier) {
  // An empty or free-form identifier would match unrelated rows and attach a recording to
  // another recording's session.
  if (!is_session_identifier(session_identifier))
    return std::unexpected(DbError::layer(DbError::Kind::to_sql_conversion,
                                          "the text is not a recorder session identifier"));
  // instr has no wildcards, so the "_" in an identifier matches only "_"; LIKE would accept any
  // character in its place. When several rows match, the one created last is returned.
  static const std::string kSql =
      std::string("SELECT ")
          .append(kSyncTrackingColumns)
          .append(
              " FROM sync_tracking WHERE user_id = ?1 AND device_serial = ?2 "
              "AND source_type IN ('live_recording', 'bulk_sync') AND session_id IS NOT NULL "
              "AND status IN ( 'session_created', 'downloaded', 'upload_failed', 'stopping', "
              "'device_delete_failed' ) "
              "AND instr(device_filename, ?3) > 0 ORDER BY created_at DESC LIMIT 1");
  auto statement = db_.cached(kSql);
  if (!statement) return std::unexpected(statement.error());
  // instr compares bytes: an identifier that differs only in case names another session.
  if (auto bound = DbConnection::bind_all(*statement, user_id, device_serial, session_identifier);
      !bound)
    return std::unexpected(bound.error());
  return first_record(*statement);
}

// The order of the names is not defined. After a restart the list starts out empty unless the
// sweep in open failed, since that sweep puts 'stopping' rows back.
SyncStorage::Result<std::vector<std::string>> SyncStorage::list_stopping_live_recording_filenames(
    std::string_view user_id, std::string_view device_serial) {
  auto statement = db_.cached(
      "SELECT device_filename FROM sync_tracking WHERE user_id = ?1 AND device_serial = ?2 "
      "AND source_type = 'live_recording' AND status = 'stopping'");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = DbConnection::bind_all(*statement, user_id, device_serial); !bound)
    return std::unexpected(bound.error());
  return all_texts(*statement);
}

// Covers all users and recorders. Only these two states are removed; a row that got as far as
// 'decrypt_failed' stays.
SyncStorage::Result<std::int64_t> SyncStorage::delete_in_flight_records() {
  return db_.execute(
      "DELETE FROM sync_tracking WHERE status IN ('downloading', 'download_failed')");
}

SyncStorage::Result<bool> SyncStorage::names_encrypted_copy(std::string_view encrypted_path) {
  auto statement =
      db_.cached("SELECT 1 FROM sync_tracking WHERE local_encrypted_path = ?1 LIMIT 1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = DbConnection::bind_all(*statement, encrypted_path); !bound)
    return std::unexpected(bound.error());
  // The step itself is the answer: true when there is a row, false when there is none. The
  // selected 1 is never read.
  return (*statement)->step();
}

SyncStorage::Result<std::vector<std::string>> SyncStorage::list_kept_key_ids() {
  auto statement = db_.cached("SELECT id FROM kept_recording_keys ORDER BY created_at ASC");
  if (!statement) return std::unexpected(statement.error());
  return all_texts(*statement);
}

// OR IGNORE turns an id that is already listed into zero changed rows, so adding it again returns
// false and not a constraint error.
SyncStorage::Result<bool> SyncStorage::add_kept_key_id(std::string_view id) {
  return any_changed(db_.execute("INSERT OR IGNORE INTO kept_recording_keys (id) VALUES (?1)", id));
}

// Touches only the list of ids. Tracking rows that name the key keep their recording_key_id.
SyncStorage::Result<bool> SyncStorage::remove_kept_key_id(std::string_view id) {
  return any_changed(db_.execute("DELETE FROM kept_recording_keys WHERE id = ?1", id));
}

// The subquery collects the keys still needed, and the result is every listed id outside it. Its
// NULL filter is essential: with one NULL in the set, NOT IN is never true and no key would be
// returned. error_reason is compared with IS so that a 'device_delete_failed' row with a session
// but no reason still holds its key; with = that row would fall out of the subquery and its key
// would be reported as unneeded.
SyncStorage::Result<std::vector<std::string>> SyncStorage::unneeded_kept_key_ids() {
  auto statement = db_.cached(
      "SELECT id FROM kept_recording_keys WHERE id NOT IN (SELECT recording_key_id FROM "
      "sync_tracking WHERE recording_key_id IS NOT NULL AND status <> 'completed' AND NOT "
      "(status = 'device_delete_failed' AND session_id IS NOT NULL AND error_reason IS ?1)) "
      "ORDER BY created_at ASC");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = DbConnection::bind_all(*statement, kUploadedRecorderCopyUnconfirmed); !bound)
    return std::unexpected(bound.error());
  return all_texts(*statement);
}

}  // namespace tavio::app::quorvelle::storage
