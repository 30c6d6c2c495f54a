#pragma once
// One `sync_tracking` row and the key that names it.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/quorvelle/storage/db_error.h"

namespace tavio::app::quorvelle::storage {

class DbStatement;

// A record's columns in the order from_columns reads them.
inline constexpr std::string_view kSyncTrackingColumns =
    "user_id, device_serial, device_filename, device_directory, session_id, recording_id, "
    "local_encrypted_path, source_type, status, error_reason, file_size_bytes, "
    "recording_timestamp, created_at, updated_at, uploaded_chunks, file_sha256, recording_key_id, "
    "recorder_copy_gone";

struct SyncTrackingKey {
  std::string user_id;
  std::string device_serial;
  std::string device_filename;

  // The key of a file found in a folder on the recorder. Two folders may hold files of the
  // same name, so the folder is part of the name the row is kept under ("folder/file"); device
  // file names never contain "/". Without a folder the name is the file name alone.
  static SyncTrackingKey for_device_file(std::string user_id, std::string device_serial,
                                         std::string_view directory, std::string_view filename);

  bool operator==(const SyncTrackingKey&) const = default;
};

// What the bulk download knows of the encrypted copy it keeps for a row.
struct DownloadedCopy {
  std::optional<std::string> file_sha256;
  std::optional<std::string> recording_key_id;
  // The row's error reason as it is written.
  std::optional<std::string> error_reason;
};

struct SyncTrackingRecord {
  std::string user_id;
  std::string device_serial;
  std::string device_filename;
  std::optional<std::string> device_directory;
  std::optional<std::string> session_id;
  std::optional<std::string> recording_id;
  std::optional<std::string> local_encrypted_path;
  std::string source_type;
  std::string status;
  std::optional<std::string> error_reason;
  std::optional<std::int64_t> file_size_bytes;
  std::optional<std::string> recording_timestamp;
  std::string created_at;
  std::string updated_at;
  // The chunk indexes the server answered in `recording_id`, comma-separated (chunked sessions).
  std::optional<std::string> uploaded_chunks;
  // The SHA-256 (hex) of the encrypted file as downloaded; none for rows made before it was
  // kept and for live recordings.
  std::optional<std::string> file_sha256;
  // The kept key (kept_keys.h) the cached copy decrypts with; none: the recorder's current key.
  std::optional<std::string> recording_key_id;
  // The recorder's copy was known gone when the row last said "downloaded" and no write since
  // has said otherwise (see recorder_copy_known_gone).
  bool recorder_copy_gone = false;

  // Reads the current row of a statement by column name, whatever the column order.
  static std::expected<SyncTrackingRecord, DbError> from_row(const DbStatement& row);
  // Reads the current row of a statement that selected kSyncTrackingColumns, by position.
  static std::expected<SyncTrackingRecord, DbError> from_columns(const DbStatement& row);

  SyncTrackingKey key() const { return {user_id, device_serial, device_filename}; }
  // Whether the recorder no longer holds the recording's file: the row says "downloaded", or
  // its upload failed after that.
  bool recorder_copy_known_gone() const;
  bool operator==(const SyncTrackingRecord&) const = default;
};

// The indexes of `uploaded_chunks`. A part that is not a number is left out: at worst that chunk
// is sent again.
std::set<std::uint64_t> uploaded_chunk_indexes(const SyncTrackingRecord& row);

// The serial the rows of files found on a USB volume are kept under. Nothing on a volume tells
// whose recorder it is, so its rows are kept apart from the rows of the recorder the run was
// started for (`serial`): neither settles or takes the other's, and their cached copies have
// folders of their own.
std::string usb_volume_rows_serial(std::string_view serial);

// Whether `row` is the row SyncStorage::find_device_file gives for a file found in `directory`
// on its recorder: kept under "folder/file", or under the bare name as a live recording or a
// row of that same folder.
bool names_device_file(const SyncTrackingRecord& row, std::string_view directory,
                       std::string_view filename);

}  // namespace tavio::app::quorvelle::storage
