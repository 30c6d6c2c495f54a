/*
 * Builds the paths of a recorder file's local copies, flushes a cached copy, decrypts it on the
 * blocking pool, hands the result to the session engine, and strips paths from error texts before
 * they are logged. Blocking work goes through spawn_blocking, so the awaiting coroutine suspends
 * instead of holding its thread. A job that could not run is turned into an ordinary error beside
 * the errors the job itself reports. A flush is begun with start_flush and its handle goes to
 * finish_flush, which gives the outcome. The decrypted copy changes hands in submit_whole_file:
 * from the task's guard to a local guard, and to the engine once it is queued.
 */
#include "app/quorvelle/bulk_download/whole_file_steps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/quorvelle/bulk_download/cache_name.h"
#include "app/quorvelle/bulk_download/helpers.h"
#include "app/quorvelle/bulk_download/run_context.h"
#include "app/quorvelle/bulk_download/submission.h"
#include "app/quorvelle/storage/store_paths.h"
#include "app/quorvelle/transfer/part_file.h"
#include "base/redacted_file_name.h"
#include "runtime/runtime.h"

namespace tavio::app::quorvelle {
namespace {

// Reads errno, so it has to come straight after the failed call, before another library call can
// change it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Opens its own descriptor just for the fsync. The flags let the caller choose the open mode;
// O_CLOEXEC keeps the descriptor out of programs started meanwhile.
std::expected<void, std::error_code> fsync_path(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  const bool synced = ::fsync(fd) == 0;
  // Taken before close, which may overwrite errno. After a successful fsync the value is a
  // leftover and is not looked at.
  const auto error = last_error();
  ::close(fd);
  if (!synced) return std::unexpected(error);
  return {};
}

}  // namespace

// The names are checked before any path is joined, so a refused name never becomes part of one. A
// failure of either root folder comes back as io with that root's own error, and no half-filled
// result is returned.
std::expected<RecordingFiles, BulkSyncError> recording_files(
    const std::filesystem::path& app_data_dir, const std::string& user_id,
    const std::string& device_serial, std::string_view directory, std::string_view filename) {
  if (auto valid = validate_device_file(directory, filename); !valid) {
    return std::unexpected(valid.error());
  }
  auto cache = storage::offline_cache_path(app_data_dir, user_id, device_serial);
  if (!cache) return std::unexpected(BulkSyncError(BulkSyncError::Kind::io, cache.error()));
  auto temp = storage::temp_file_path(app_data_dir, user_id, device_serial);
  if (!temp) return std::unexpected(BulkSyncError(BulkSyncError::Kind::io, temp.error()));
  RecordingFiles files;
  // The key takes the recorder's own names while the paths take their cache names, so a row is
  // found by the name the recorder lists even where the local name differs.
  files.key =
      storage::SyncTrackingKey::for_device_file(user_id, device_serial, directory, filename);
  files.cache_path = *cache / cache_name(directory) / cache_name(filename);
  files.temp_path = *temp / cache_name(directory) / cache_name(filename);
  return files;
}

// The serial comes from rows_serial(context), so the key and both paths of a run are built from
// one and the same serial.
std::expected<RecordingFiles, BulkSyncError> recording_files(const BulkRunContext& context,
                                                             std::string_view directory,
                                                             std::string_view filename) {
  return recording_files(context.app_data_dir, context.user_id, rows_serial(context), directory,
                         filename);
}

// Content first, then the folder entry: a failed content flush returns at once and the folder is
// left alone. Success means both flushes went through.
std::expected<void, std::error_code> flush_file_and_folder(const std::filesystem::path& file) {
  if (auto synced = fsync_path(file, O_RDONLY); !synced) return synced;
  if (auto error = flush_folder(file.parent_path())) return std::unexpected(error);
  return {};
}

// An empty flush_to_disk counts as false and selects the default. The result is a copy, so a job
// can keep it after the context is gone.
DurableFlush durable_flush(const BulkRunContext& context) {
  return context.flush_to_disk ? context.flush_to_disk : DurableFlush(flush_file_and_folder);
}

namespace {
// A job that failed to run counts as an input/output error.
template <typename T, typename Job>
boost::asio::awaitable<std::expected<T, std::error_code>> on_pool(Job job) {
  // Needs a current runtime, so this must run inside one. The outcome has two layers: the outer
  // one tells whether the job ran, the inner one is the job's own result and is passed on
  // unchanged.
  auto pending = runtime::Runtime::current()->spawn_blocking(std::move(job));
  auto joined = co_await std::move(pending);
  if (!joined) co_return std::unexpected(std::make_error_code(std::errc::io_error));
  co_return *joined;
}

// Unwraps the same two layers as on_pool, here for a task already spawned. The handle is taken by
// value so that it lives in this coroutine's frame while it waits.
template <typename T>
boost::asio::awaitable<std::expected<T, std::error_code>> joined(
    runtime::JoinHandle<std::expected<T, std::error_code>> handle) {
  auto joining = handle.join();
  auto result = co_await std::move(joining);
  if (!result) co_return std::unexpected(std::make_error_code(std::errc::io_error));
  co_return *result;
}
}  // namespace

runtime::JoinHandle<std::expected<void, std::error_code>> start_flush(const BulkRunContext& context,
                                                                      std::filesystem::path file) {
  // Flush and path are captured by value, because the job runs on after this function returns and
  // must not refer to the caller's context.
  auto job = [flush = durable_flush(context), file = std::move(file)] { return flush(file); };
  // An awaitable does nothing until it is awaited or spawned; spawning it here is what lets the
  // flush run beside the caller's work.
  return run_time(context).spawn(on_pool<void>(std::move(job)));
}

boost::asio::awaitable<std::expected<void, std::error_code>> finish_flush(
    runtime::JoinHandle<std::expected<void, std::error_code>> flushing) {
  return joined(std::move(flushing));
}

// The parameters are taken by value and moved into the job, which runs on another thread. An error
// from decrypt_recording itself comes back untouched; the text about the task is used just for a
// job that did not finish.
boost::asio::awaitable<std::expected<std::filesystem::path, BulkSyncError>> decrypt_on_pool(
    std::filesystem::path source, std::filesystem::path output, std::optional<RecordingKey> key,
    std::string device_filename) {
  auto* rt = runtime::Runtime::current();
  auto job = [source = std::move(source), output = std::move(output), key = std::move(key),
              name = std::move(device_filename)] {
    return decrypt_recording(source, output, key, name);
  };
  auto pending = rt->spawn_blocking(std::move(job));
  auto joined = co_await std::move(pending);
  if (!joined) {
    co_return std::unexpected(BulkSyncError(BulkSyncError::Kind::transfer,
                                            "decrypt task panicked: " + joined.error().message));
  }
  co_return std::move(*joined);
}

std::error_code remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  // std::filesystem::remove gives false with no error for a missing file, which would look like
  // success to the caller, so that case gets a code of its own. An empty code therefore means that
  // something was removed.
  if (!std::filesystem::remove(path, ec) && !ec) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return ec;
}

// Copies the text piece by piece and swaps each path for its redacted name. In "Failed to open
// /data/x/Jane Doe.mp3: denied" the separator is at 15 and the colon at 35: the first 15
// characters are kept, 15 to 34 become "<redacted>.mp3", and the search goes on from the colon.
std::string loggable_text(std::string_view text) {
  // A path runs from the word holding its first separator up to the end of its clause (": ",
  // ", ", a quote or the end): names may hold blanks.
  auto word_break = [](char c) {
    return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '(';
  };
  // A colon or comma ends a path just before a blank or at the end of the text, so one inside a
  // name does not cut it short and leave the rest readable. The end is tested first, which keeps
  // text[at + 1] in range.
  auto clause_end = [&text](std::size_t at) {
    const char c = text[at];
    const bool then_blank = at + 1 == text.size() || text[at + 1] == ' ';
    return ((c == ':' || c == ',') && then_blank) || c == '"' || c == '\'' || c == '\n' || c == ')';
  };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto separator = text.find_first_of("/\\", i);
    if (separator == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    // Goes back to the start of the word, so "C:\Users" loses its drive letter too. Stopping at i
    // keeps it out of text already copied.
    auto start = separator;
    while (start > i && !word_break(text[start - 1])) --start;
    // The scan begins on the separator, which is no clause end, so end moves at least one
    // character on and the outer loop cannot stall. A drive's colon lies before it and is not
    // tested.
    auto end = separator;
    while (end < text.size() && !clause_end(end)) ++end;
    out.append(text.substr(i, start - i));
    out += redacted_file_name(text.substr(start, end - start));
    i = end;
  }
  return out;
}

std::string loggable(const BulkSyncError& error) { return loggable_text(error.display()); }

boost::asio::awaitable<std::expected<void, BulkSyncError>> submit_whole_file(
    std::optional<engine::EngineHandle> engine, std::string user_id, WholeFileTask task,
    std::optional<runtime::CancellationToken> cancel) {
  engine::SessionTask session;
  // The name is copied here and for upload_name below; both copies must come before completion is
  // moved into the callback.
  session.task_id = task.completion.device_filename;
  auto decrypted = task.decrypted.disarm();
  // Until the engine has it, the decrypted copy belongs to this guard again.
  TempFileGuard guard(decrypted.value_or(std::filesystem::path{}));
  session.audio_path = decrypted.value_or(std::filesystem::path{});
  // The local copy's name may be shortened; the cloud gets the recorder's own.
  session.upload_name = task.completion.device_filename;
  session.recording_timestamp = std::move(task.recording_timestamp);
  session.timezone = std::move(task.timezone);
  session.existing_session_id = std::move(task.existing_session_id);
  session.is_recovery = task.is_recovery;
  // Set before the callbacks are made, so both are built from a context that knows the decrypted
  // file.
  task.completion.decrypted_path = decrypted;
  // Has to precede the next line, which moves the completion context away.
  session.audio_answered = make_audio_answered_callback(task.completion);
  session.on_complete = make_completion_callback(std::move(task.completion), std::move(task.claim));
  // Checked after the local guard is set up, so that this early return also gives up the decrypted
  // copy.
  if (!engine) {
    co_return std::unexpected(
        BulkSyncError(BulkSyncError::Kind::transfer, std::string(engine::kEngineChannelClosed)));
  }
  auto submitted =
      co_await submit_for_user(*engine, std::move(user_id), std::move(session), std::move(cancel));
  // Queued: the engine now needs the file, so the guard must let go of it. On a failed submission
  // it stays armed and acts when the coroutine ends.
  if (submitted) (void)guard.disarm();
  co_return submitted;
}

}  // namespace tavio::app::quorvelle
