#pragma once
// The steps the whole-file roads share (the per-file pipeline, the re-submission from the
// offline cache, the live-recording recovery and the retry of failed uploads): where a
// recorder file's copies live, making the cached copy durable, decryption on the blocking
// pool, the hand-over to the session engine, and error texts fit for a log line.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/quorvelle/bulk_download/completion.h"
#include "app/quorvelle/bulk_download/temp_file_guard.h"
#include "app/quorvelle/bulk_sync_error.h"
#include "app/quorvelle/decryptor.h"
#include "app/session_creation_engine/engine_handle.h"
#include "runtime/cancellation_token.h"
#include "runtime/join_handle.h"

namespace tavio::app::quorvelle {

struct BulkRunContext;

// One recorder file's local copies; both folders include the recorder folder, so two folders'
// files of the same name never share a copy.
struct RecordingFiles {
  storage::SyncTrackingKey key;  // of a row the bulk download writes for the file
  std::filesystem::path cache_path;
  std::filesystem::path temp_path;
};

// Refuses unsafe folder or file names before any path is built; Io when the user id or serial
// cannot name a folder. Both parts go into the paths as their cache names (cache_name.h).
std::expected<RecordingFiles, BulkSyncError> recording_files(
    const std::filesystem::path& app_data_dir, const std::string& user_id,
    const std::string& device_serial, std::string_view directory, std::string_view filename);
std::expected<RecordingFiles, BulkSyncError> recording_files(const BulkRunContext& context,
                                                             std::string_view directory,
                                                             std::string_view filename);

// Makes the file's content and its entry in its folder durable.
using DurableFlush =
    std::function<std::expected<void, std::error_code>(const std::filesystem::path&)>;
std::expected<void, std::error_code> flush_file_and_folder(const std::filesystem::path& file);
// The run's flush: flush_file_and_folder unless a test gave another.
DurableFlush durable_flush(const BulkRunContext& context);
// Starts `flush` of `file` on the blocking pool beside the caller's own work (a large file's
// flush then overlaps its decryption); the caller joins it before it relies on the copy.
runtime::JoinHandle<std::expected<void, std::error_code>> start_flush(const BulkRunContext& context,
                                                                      std::filesystem::path file);
// Its result; a job that failed to run counts as an input/output error.
boost::asio::awaitable<std::expected<void, std::error_code>> finish_flush(
    runtime::JoinHandle<std::expected<void, std::error_code>> flushing);
// decrypt_recording on the blocking pool; a job that failed to run gives Transfer
// "decrypt task panicked: " + its failure.
boost::asio::awaitable<std::expected<std::filesystem::path, BulkSyncError>> decrypt_on_pool(
    std::filesystem::path source, std::filesystem::path output, std::optional<RecordingKey> key,
    std::string device_filename);

// Removes a file; false with the error unless it was there and went (a missing file: the
// error is no_such_file_or_directory).
std::error_code remove_quietly(const std::filesystem::path& path);

// The display text with every path in it reduced to "<redacted>" and its extension: error
// texts carry full paths, which may name a patient.
std::string loggable(const BulkSyncError& error);
std::string loggable_text(std::string_view text);

struct WholeFileTask {
  BulkCompletionContext completion;  // label, row, name, cache path, state
  TempFileGuard decrypted;           // the decrypted copy; the task takes it on submission
  std::optional<std::string> recording_timestamp;
  std::optional<std::string> timezone;
  std::optional<std::string> existing_session_id;
  bool is_recovery = false;
  // Shared with the completion object (may be null); the caller keeps a copy until it has
  // written what a failed submission leaves in the row.
  std::shared_ptr<storage::InFlightClaim> claim;
};

// Queues the task for `user_id` through the submission helper; a wait for room in the queue
// ends when `cancel` is cancelled (the task is then not queued: Transfer
// "Submission cancelled"). On failure the decrypted copy is deleted.
boost::asio::awaitable<std::expected<void, BulkSyncError>> submit_whole_file(
    std::optional<engine::EngineHandle> engine, std::string user_id, WholeFileTask task,
    std::optional<runtime::CancellationToken> cancel);

}  // namespace tavio::app::quorvelle
