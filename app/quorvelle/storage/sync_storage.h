#pragma once
// The sync store: the one SQLite connection of the `sync_tracking` database. Every operation
// runs one statement, kept prepared on the connection, with its parameters bound by position,
// and returns SQLite's error unchanged; nothing is retried or logged here. The owner serialises
// all use.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/quorvelle/storage/db.h"
#include "app/quorvelle/storage/migration_outcome.h"
#include "app/quorvelle/storage/sync_status.h"
#include "app/quorvelle/storage/sync_tracking_record.h"

namespace tavio::app::quorvelle::storage {

class SyncStorage {
 public:
  template <typename T>
  using Result = std::expected<T, DbError>;

  struct Opened;
  // Creates the folder, opens (WAL, foreign keys on), migrates, and resets rows a crash left
  // in flight. Fails when the open, the pragmas or a migration step fails.
  static Result<Opened> open(const std::filesystem::path& db_path);

  // The schema version of a file through a second, short-lived connection; 0 on any failure.
  static std::uint32_t user_version(const std::filesystem::path& db_path);

  SyncStorage(SyncStorage&&) noexcept = default;
  SyncStorage& operator=(SyncStorage&&) noexcept = default;

  Result<std::int64_t> insert_bulk_sync_record(
      const SyncTrackingKey& key, std::string_view device_directory,
      std::string_view encrypted_path, SyncStatus status, std::optional<std::int64_t> file_size,
      const std::optional<std::string>& recording_timestamp);
  // The same, with what the download knows of its encrypted copy.
  Result<std::int64_t> insert_bulk_sync_record(
      const SyncTrackingKey& key, std::string_view device_directory,
      std::string_view encrypted_path, SyncStatus status, std::optional<std::int64_t> file_size,
      const std::optional<std::string>& recording_timestamp, const DownloadedCopy& copy);
  Result<std::int64_t> insert_live_recording(const SyncTrackingKey& key,
                                             std::string_view session_id);
  Result<std::optional<SyncTrackingRecord>> get_record(const SyncTrackingKey& key);
  // The row of a file found in `directory` on the recorder: its own row, else a row kept under
  // the bare file name that is either a live recording (whose folder is not known when it is
  // made) or a row for that same folder. Rows of other folders never match.
  Result<std::optional<SyncTrackingRecord>> find_device_file(std::string_view user_id,
                                                             std::string_view device_serial,
                                                             std::string_view directory,
                                                             std::string_view filename);
  // False, changing nothing, also for a row whose audio the service answered (status
  // "device_delete_failed", reason kUploadedRecorderCopyUnconfirmed and a session): only its
  // delete ends it, so no later write can make it sendable again.
  Result<bool> update_status(const SyncTrackingKey& key, SyncStatus status,
                             const std::optional<std::string>& reason);
  Result<bool> update_session_id(const SyncTrackingKey& key, std::string_view session_id);
  // The digest of a row that has none yet (one written before digests were kept, or whose
  // digest could not be taken at download); a digest once written is never replaced.
  Result<bool> set_missing_file_sha256(const SyncTrackingKey& key, std::string_view file_sha256);
  // Status, reason and session in one statement: no crash can leave one without the others.
  Result<bool> update_status_and_session(const SyncTrackingKey& key, SyncStatus status,
                                         const std::optional<std::string>& reason,
                                         std::string_view session_id);
  Result<bool> update_recording_id(const SyncTrackingKey& key, std::string_view recording_id);
  // A chunked session's new server recording: no chunk of it is answered yet.
  Result<bool> start_chunk_recording(const SyncTrackingKey& key, std::string_view recording_id);
  // The server answered this chunk of the row's recording.
  Result<bool> add_uploaded_chunk(const SyncTrackingKey& key, std::uint64_t index);
  Result<bool> mark_stopping(const SyncTrackingKey& key);
  Result<std::int64_t> sweep_stopping_rows();
  Result<std::int64_t> sweep_orphaned_chunked_rows();
  // Live rows only, and, as update_status, never a row whose audio the service answered.
  // `recording_key_id`: the kept key (kept_keys.h) the cached copy decrypts with.
  Result<bool> update_live_recording_download(
      const SyncTrackingKey& key, std::string_view device_directory,
      std::string_view encrypted_path, SyncStatus status, std::optional<std::int64_t> file_size,
      const std::optional<std::string>& recording_key_id = std::nullopt);
  // The folder and size of a live row's file as the recorder's own listing first shows them after
  // the recording (the recorder names no folder while it records); a row that has them keeps
  // them. A file elsewhere or of another size is then not taken for it.
  Result<bool> pin_live_recording_file(const SyncTrackingKey& key,
                                       std::string_view device_directory, std::int64_t file_size);
  Result<bool> delete_record(const SyncTrackingKey& key);
  Result<std::vector<SyncTrackingRecord>> list_by_status(std::string_view user_id,
                                                         SyncStatus status);
  // The sessions of live rows left in 'session_created', and of those the reconciliation took for
  // offloaded elsewhere (kOrphanReconciledReason): nothing says their audio reached the cloud.
  Result<std::vector<std::string>> list_interrupted_session_ids(std::string_view user_id);
  // The newest row of the recorder with a cloud session whose file name holds the identifier
  // (compared exactly, case included). The identifier is matched literally and must be a recorder
  // session identifier: ASCII letters, digits, "_" and "-", at most 64 characters.
  Result<std::optional<SyncTrackingRecord>> find_live_recording_session_by_sess_id_substring(
      std::string_view user_id, std::string_view device_serial,
      std::string_view session_identifier);
  Result<std::vector<std::string>> list_stopping_live_recording_filenames(
      std::string_view user_id, std::string_view device_serial);
  Result<std::int64_t> delete_in_flight_records();
  // Whether a row (of any user or recorder) names this path as its encrypted copy.
  Result<bool> names_encrypted_copy(std::string_view encrypted_path);

  // The ids of the recording keys kept in the credential store (kept_keys.h), oldest first.
  Result<std::vector<std::string>> list_kept_key_ids();
  Result<bool> add_kept_key_id(std::string_view id);
  Result<bool> remove_kept_key_id(std::string_view id);
  // Kept keys that no row waiting to be sent names: rows whose audio the service answered, or
  // that are completed, need their key no more.
  Result<std::vector<std::string>> unneeded_kept_key_ids();

  // For tests and tools that need a statement of their own on this connection.
  DbConnection& connection_for_test() { return db_; }

 private:
  explicit SyncStorage(DbConnection db) : db_(std::move(db)) {}
  Result<std::optional<SyncTrackingRecord>> first_record(DbStatement& statement);
  Result<std::vector<SyncTrackingRecord>> all_records(DbStatement& statement);
  Result<std::vector<std::string>> all_texts(DbStatement& statement);
  DbConnection db_;
};

struct SyncStorage::Opened {
  SyncStorage storage;
  MigrationOutcome outcome;
};

}  // namespace tavio::app::quorvelle::storage
