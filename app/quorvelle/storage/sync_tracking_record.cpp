/*
 * Turns rows of `sync_tracking` into records and answers questions about them. Two readers fill
 * the same record, one by column name and one by position; both stop reading at the first column
 * that fails and return its error, never a half-filled record. The other functions work on values
 * already read and touch no database. The name format "folder/file" is made in one place, and the
 * matching of a row to a device file goes through it, so the two cannot drift apart.
 */
#include "app/quorvelle/storage/sync_tracking_record.h"

#include <charconv>

#include "app/quorvelle/storage/db.h"
#include "app/quorvelle/storage/sync_status.h"

namespace tavio::app::quorvelle::storage {

SyncTrackingKey SyncTrackingKey::for_device_file(std::string user_id, std::string device_serial,
                                                 std::string_view directory,
                                                 std::string_view filename) {
  std::string name;
  if (!directory.empty()) {
    // Room for both parts and the slash: "0712" and "a.mp3" need 4 + 1 + 5 = 10 characters for
    // "0712/a.mp3".
    name.reserve(directory.size() + 1 + filename.size());
    name.append(directory).push_back('/');
  }
  name.append(filename);
  return {std::move(user_id), std::move(device_serial), std::move(name)};
}

std::expected<SyncTrackingRecord, DbError> SyncTrackingRecord::from_row(const DbStatement& row) {
  SyncTrackingRecord r;
  std::optional<DbError> failure;
  // Once `failure` is set, each later read returns at once. The calls below can therefore stand in
  // a plain list, and the first error is the one reported.
  auto required = [&](std::string& out, std::string_view column) {
    if (failure) return;
    if (auto v = row.text(column))
      out = std::move(*v);
    else
      failure = v.error();
  };
  auto optional = [&](std::optional<std::string>& out, std::string_view column) {
    if (failure) return;
    if (auto v = row.optional_text(column))
      out = std::move(*v);
    else
      failure = v.error();
  };
  required(r.user_id, "user_id");
  required(r.device_serial, "device_serial");
  required(r.device_filename, "device_filename");
  optional(r.device_directory, "device_directory");
  optional(r.session_id, "session_id");
  optional(r.recording_id, "recording_id");
  optional(r.local_encrypted_path, "local_encrypted_path");
  required(r.source_type, "source_type");
  required(r.status, "status");
  optional(r.error_reason, "error_reason");
  // The helpers take only text, so the number columns repeat the same guard by hand.
  if (!failure) {
    if (auto v = row.optional_int64("file_size_bytes"))
      r.file_size_bytes = *v;
    else
      failure = v.error();
  }
  optional(r.recording_timestamp, "recording_timestamp");
  required(r.created_at, "created_at");
  required(r.updated_at, "updated_at");
  optional(r.uploaded_chunks, "uploaded_chunks");
  optional(r.file_sha256, "file_sha256");
  optional(r.recording_key_id, "recording_key_id");
  if (!failure) {
    if (auto v = row.optional_int64("recorder_copy_gone"))
      r.recorder_copy_gone = v->value_or(0) != 0;
    else
      failure = v.error();
  }
  if (failure) return std::unexpected(std::move(*failure));
  return r;
}

std::expected<SyncTrackingRecord, DbError> SyncTrackingRecord::from_columns(
    const DbStatement& row) {
  SyncTrackingRecord r;
  std::optional<DbError> failure;
  int column = 0;
  // The position moves on before anything else, so after a call `column` is one past the column
  // just read.
  auto optional = [&](std::optional<std::string>& out) {
    const int at = column++;
    if (failure) return;
    if (auto v = row.optional_text_at(at))
      out = std::move(*v);
    else
      failure = v.error();
  };
  // Reads through `optional` so that a NULL becomes an error of its own that names the position.
  auto required = [&](std::string& out) {
    std::optional<std::string> value;
    optional(value);
    if (failure) return;
    if (!value) {
      // A NULL `device_serial` leaves `column` at 2, and the message says "column 1 is NULL".
      failure = DbError::layer(DbError::Kind::invalid_column_type,
                               "column " + std::to_string(column - 1) + " is NULL");
      return;
    }
    out = std::move(*value);
  };
  // The order must match `kSyncTrackingColumns` exactly. Two text columns swapped would raise no
  // error and land in each other's fields.
  required(r.user_id);
  required(r.device_serial);
  required(r.device_filename);
  optional(r.device_directory);
  optional(r.session_id);
  optional(r.recording_id);
  optional(r.local_encrypted_path);
  required(r.source_type);
  required(r.status);
  optional(r.error_reason);
  if (!failure) {
    if (auto v = row.optional_int64_at(column))
      r.file_size_bytes = *v;
    else
      failure = v.error();
  }
  // Number columns do not go through `optional`, so the position is moved by hand: the size is
  // column 10, and the timestamp after it must be read at 11.
  ++column;
  optional(r.recording_timestamp);
  required(r.created_at);
  required(r.updated_at);
  optional(r.uploaded_chunks);
  optional(r.file_sha256);
  optional(r.recording_key_id);
  if (!failure) {
    if (auto v = row.optional_int64_at(column))
      r.recorder_copy_gone = v->value_or(0) != 0;
    else
      failure = v.error();
  }
  ++column;
  if (failure) return std::unexpected(std::move(*failure));
  return r;
}

// The stored flag counts only for a failed upload. With any other status except "downloaded" the
// answer is false, even if the flag is set.
bool SyncTrackingRecord::recorder_copy_known_gone() const {
  if (status == to_text(SyncStatus::downloaded)) return true;
  return status == to_text(SyncStatus::upload_failed) && recorder_copy_gone;
}

// For "0,2,x,2," the result is {0, 2}: "x" is skipped, the second 2 is a duplicate, and the
// trailing comma leaves nothing to read.
std::set<std::uint64_t> uploaded_chunk_indexes(const SyncTrackingRecord& row) {
  std::set<std::uint64_t> out;
  if (!row.uploaded_chunks) return out;
  std::string_view rest = *row.uploaded_chunks;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto part = rest.substr(0, comma);
    std::uint64_t index = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), index);
    // `from_chars` stops at the first character that is no digit, so the end must be checked too:
    // "3a" would otherwise count as 3. A number too large for 64 bits is left out as well.
    if (error == std::errc() && end == part.data() + part.size() && !part.empty())
      out.insert(index);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::string usb_volume_rows_serial(std::string_view serial) {
  return std::string(serial).append("#usb-volume");
}

bool names_device_file(const SyncTrackingRecord& row, std::string_view directory,
                       std::string_view filename) {
  // A row kept under "folder/file" already names its folder, so nothing else has to agree.
  if (!directory.empty() &&
      row.device_filename ==
          SyncTrackingKey::for_device_file({}, {}, directory, filename).device_filename) {
    return true;
  }
  if (row.device_filename != filename) return false;
  // A bare name can occur in several folders. For folder "A", a row with `device_directory` "B" or
  // none matches only if it is a live recording.
  return directory.empty() || row.source_type == to_text(SourceType::live_recording) ||
         row.device_directory == directory;
}

}  // namespace tavio::app::quorvelle::storage
