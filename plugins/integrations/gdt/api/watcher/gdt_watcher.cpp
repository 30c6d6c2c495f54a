/*
 * Polls an input folder and delivers the patient data of new or changed GDT files.
 * GdtWatcher::start spawns run_loop as a detached task, which shares the cancellation token, the
 * status and the registry of CLI-processed paths with the watcher object. Each round lists the
 * folder, forgets files that are gone and hands the remaining candidates to process_file, whose
 * outcome decides whether a file is remembered by its modification time. The register and
 * unregister functions reach the registry through the watcher slot, locking the slot first and the
 * registry second.
 */
#include "plugins/integrations/gdt/api/watcher/gdt_watcher.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "plugins/integrations/gdt/api/file_listing.h"
#include "plugins/integrations/gdt/api/gdt_reader.h"
#include "plugins/integrations/gdt/api/patient_extraction.h"
#include "plugins/integrations/gdt/breadcrumbs.h"
#include "plugins/integrations/gdt/debug_text.h"
#include "plugins/integrations/gdt/encoding/file_names.h"
#include "plugins/integrations/gdt/lib/watcher_state.h"
#include "runtime/runtime.h"
#include "runtime/select.h"

namespace tavio::gdt {
namespace {

constexpr std::string_view kGdtWatcherTarget = "gdt::watcher";
constexpr std::string_view kLaunchTarget = "gdt::launch";
constexpr std::string_view kGdtWatcherCategory = "gdt.watcher";
constexpr std::string_view kOutgoingRecordType = "6310";

// Runs blocking file work on the pool; the task failure text when the job did not finish.
template <typename F, typename R = std::invoke_result_t<F&>>
boost::asio::awaitable<std::expected<R, std::string>> on_pool(F call) {
  // Without a current runtime the call runs inline. The outer expected tells whether the job
  // finished; a failure of the file operation itself stays inside R.
  runtime::Runtime* rt = runtime::Runtime::current();
  if (rt == nullptr) co_return call();
  auto result = co_await rt->spawn_blocking(std::move(call));
  if (!result) co_return std::unexpected(result.error().to_string());
  co_return std::move(*result);
}

// Log lines at info and above carry no full path: error texts of the stability wait and the
// lock name the file, so it is replaced there too.
std::string without_path(std::string text, const std::filesystem::path& path) {
  const std::string full = path.string();
  // An empty search text would match at every position.
  if (full.empty()) return text;
  const std::string redacted = redact_path(path);
  // The search goes on behind the inserted text, so a replacement that contained the path again
  // could not make it loop.
  for (auto at = text.find(full); at != std::string::npos; at = text.find(full, at + redacted.size()))
    text.replace(at, full.size(), redacted);
  return text;
}

// What is remembered of a handled file. The real path is kept beside the map key because the check
// for vanished files needs it.
struct Seen {
  std::filesystem::path path;
  std::chrono::system_clock::time_point modified;
};

// Everything the loop works with, moved into its coroutine. Status and registry are shared with
// the watcher object and need their mutexes; processed is used by the loop alone and needs none.
struct Task {
  GdtWatcher::Services services;
  GdtConfig config;
  runtime::CancellationToken cancel;
  std::shared_ptr<runtime::AsyncMutex<PathRegistry>> cli;
  std::shared_ptr<runtime::AsyncMutex<GdtWatcherStatus>> status;
  std::unordered_map<std::string, Seen> processed;
};

struct FileOutcome {
  enum class Kind { emitted, skipped, failed } kind = Kind::skipped;
  std::string error;
  // A failure that the same content would repeat: tried again only once the file changes.
  bool wait_for_change = false;
};

// An empty error clears the last one, which is how a delivered file resets the status.
boost::asio::awaitable<void> set_last_error(Task& task, std::optional<std::string> error,
                                            bool count) {
  auto status = co_await task.status->lock();
  status->lastError = std::move(error);
  if (count) ++status->filesProcessed;
}

boost::asio::awaitable<FileOutcome> process_file(Task& task, const std::filesystem::path& path) {
  using Kind = FileOutcome::Kind;
  FileSystem& fs = *task.services.fs;
  TAVIO_DEBUG(kGdtWatcherTarget, "Processing file, path={}", path.string());
  auto record = co_await parse_gdt_file(fs, path);
  if (!record) {
    // Waiting for the file or its lock may succeed later; a malformed file stays malformed.
    const bool transient = record.error().as<GdtError::FileError>() != nullptr;
    co_return FileOutcome{Kind::failed, "Parse error: " + record.error().display(), !transient};
  }
  if (record->record_type == kOutgoingRecordType) {
    TAVIO_DEBUG(kGdtWatcherTarget, "Skipping outgoing file (6310), path={}", path.string());
    // The default outcome is skipped: no error, no count, and the file stays in place even with
    // deleteAfterRead.
    co_return FileOutcome{};
  }
  auto patient = extract_patient_data(*record, path.string());
  if (!patient) {
    co_return FileOutcome{Kind::failed, "Extract error: " + patient.error().display(), true};
  }
  TAVIO_INFO(kGdtWatcherTarget, "Patient data received, record_type={}, path={}", record->record_type,
             redact_path(path));
  TAVIO_DEBUG(kGdtWatcherTarget, "Patient details: {} {} (ID: {})", patient->firstName, patient->lastName,
              patient->patientId);
  auto delivered = co_await task.services.delivery->deliver(*patient);
  // Not marked as waiting for a change, so the next round delivers the same file again.
  if (!delivered) co_return FileOutcome{Kind::failed, "Failed to emit event: " + delivered.error(), false};
  // Reached only after delivery. A failed deletion is just logged and the outcome stays emitted,
  // because the data has arrived; the remembered modification time then keeps the remaining file
  // from being delivered twice.
  if (task.config.deleteAfterRead) {
    auto remove = [fs = task.services.fs, path] { return fs->remove_file(path); };
    auto removed = co_await on_pool(std::move(remove));
    std::string error;
    // First the job that did not finish, then the removal that failed.
    if (!removed) error = removed.error();
    else if (!*removed) error = removed->error().message;
    if (error.empty()) {
      TAVIO_DEBUG(kGdtWatcherTarget, "Deleted processed file, path={}", path.string());
    } else {
      TAVIO_WARN(kGdtWatcherTarget, "Failed to delete processed file, path={}, error={}", redact_path(path),
                 without_path(error, path));
    }
  }
  co_return FileOutcome{Kind::emitted, {}, false};
}

// Keys of `paths` under which no file exists any more.
boost::asio::awaitable<std::vector<std::string>> gone(Task& task,
                                                      std::vector<std::pair<std::string, std::filesystem::path>> paths) {
  auto check = [fs = task.services.fs, paths = std::move(paths)] {
    std::vector<std::string> out;
    for (const auto& [key, path] : paths)
      if (!fs->metadata(path)) out.push_back(key);
    return out;
  };
  auto result = co_await on_pool(std::move(check));
  // If the check did not finish, nothing is reported as gone, so no entry is lost on a mere task
  // failure.
  co_return result ? std::move(*result) : std::vector<std::string>{};
}

boost::asio::awaitable<void> poll_once(Task& task) {
  std::optional<std::string> name;
  if (task.config.inputFilename) name = *task.config.inputFilename;
  auto list = [fs = task.services.fs, folder = std::filesystem::path(task.config.inputFolder),
               name] {
    // The view points into the lambda's own copy of the name, which lives as long as the call on
    // the pool.
    std::optional<std::string_view> only;
    if (name) only = *name;
    return list_gdt_files(*fs, folder, only);
  };
  auto listed = co_await on_pool(std::move(list));
  std::string list_error;
  if (!listed) list_error = listed.error();
  else if (!*listed) list_error = listed->error();
  if (!list_error.empty()) {
    TAVIO_WARN(kGdtWatcherTarget, "Failed to list GDT files, folder={}, error={}", task.config.inputFolder,
               list_error);
    co_await set_last_error(task, "Failed to list files: " + list_error, false);
    // Leaving before the cleanup below keeps the remembered files after a failed listing, so they
    // are not delivered again once it works.
    co_return;
  }
  const std::vector<std::filesystem::path> files = std::move(**listed);

  std::vector<std::pair<std::string, std::filesystem::path>> seen;
  for (const auto& [key, entry] : task.processed) seen.emplace_back(key, entry.path);
  // Once forgotten, a new file under the same name is processed even if it carries the same
  // modification time.
  for (const auto& key : co_await gone(task, std::move(seen))) task.processed.erase(key);

  // Works on a copy, so the mutex is not held while files are checked and parsed and registrations
  // need not wait for a whole round. A path registered after the copy was taken counts from the
  // next round.
  PathRegistry registered;
  {
    auto cli = co_await task.cli->lock();
    registered = *cli;
  }
  std::vector<std::pair<std::string, std::filesystem::path>> entries(registered.begin(),
                                                                     registered.end());
  auto missing = co_await gone(task, std::move(entries));
  if (!missing.empty()) {
    auto cli = co_await task.cli->lock();
    for (const auto& key : missing) {
      cli->erase(key);
      // The copy is corrected along with the shared registry, because the loop below consults only
      // the copy.
      registered.erase(key);
    }
  }

  for (const auto& path : files) {
    const std::string key = path_key(path);
    if (registered.contains(key)) {
      TAVIO_DEBUG(kGdtWatcherTarget, "Skipping CLI-processed file, path={}", path.string());
      continue;
    }
    auto stat = [fs = task.services.fs, path] { return fs->metadata(path); };
    auto meta = co_await on_pool(std::move(stat));
    if (!meta || !*meta) {
      TAVIO_DEBUG(kGdtWatcherTarget, "Cannot read mtime, path={}, error={}", path.string(),
                  meta ? meta->error().message : meta.error());
      // The file may have vanished since the listing; nothing is remembered, so it is simply
      // looked at again next round.
      continue;
    }
    // Taken before the file is read: if it is rewritten during processing, the next round sees a
    // different time and reads it again.
    const auto modified = (*meta)->modified;
    // Any difference counts, so a file replaced by one with an older time is read as well.
    if (auto it = task.processed.find(key); it != task.processed.end() && it->second.modified == modified)
      continue;

    FileOutcome outcome = co_await process_file(task, path);
    switch (outcome.kind) {
      case FileOutcome::Kind::failed:
        TAVIO_ERROR(kGdtWatcherTarget, "Failed to process file, path={}, error={}", redact_path(path),
                    without_path(outcome.error, path));
        add_breadcrumb(kGdtWatcherCategory, log::Level::error,
                       fmt::format("Failed to process GDT file {}: {}", redact_path(path),
                                   without_path(outcome.error, path)));
        // Without this entry the next round tries again, which suits a busy file or lock. With it,
        // a malformed file is reported once and then left alone until its modification time
        // changes.
        if (outcome.wait_for_change) task.processed[key] = Seen{path, modified};
        co_await set_last_error(task, std::move(outcome.error), false);
        break;
      case FileOutcome::Kind::emitted:
        task.processed[key] = Seen{path, modified};
        co_await set_last_error(task, std::nullopt, true);
        break;
      // Remembered so that it is not parsed every round, but the status is untouched and an
      // earlier error stays visible.
      case FileOutcome::Kind::skipped:
        task.processed[key] = Seen{path, modified};
        break;
    }
  }
}

boost::asio::awaitable<void> run_loop(Task task) {
  for (;;) {
    // Polling comes before the first delay, so files already in the folder are picked up at once.
    co_await poll_once(task);
    auto woke = co_await runtime::select(runtime::on(task.cancel), runtime::after(kWatcherPollDelay));
    // Index 0 is the cancellation, which cuts the delay short; a round already under way is
    // completed first.
    if (woke.index() == 0) break;
  }
  TAVIO_INFO(kGdtWatcherTarget, "Watcher cancelled, shutting down");
  auto status = co_await task.status->lock();
  status->running = false;
  TAVIO_INFO(kGdtWatcherTarget, "Watcher stopped, files_processed={}", status->filesProcessed);
}

}  // namespace

// Gives different spellings of a path one key, so the registry and the listing agree. It works on
// the text alone and resolves neither links nor "..": "./in//a.gdt" becomes "in/a.gdt", and
// "/in/./a.gdt" becomes "/in/a.gdt".
std::string path_key(const std::filesystem::path& path) {
  std::string key;
  bool first = true;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    // The root part is itself a slash, so none is added after it.
    if (!first && key != "/") key += '/';
    key += text;
    first = false;
  }
  return key;
}

std::shared_ptr<GdtWatcher> GdtWatcher::start(runtime::Runtime& rt, Services services,
                                              GdtConfig config) {
  std::shared_ptr<GdtWatcher> watcher(new GdtWatcher());
  watcher->cli_processed_ = std::make_shared<runtime::AsyncMutex<PathRegistry>>();
  // Marked as running before the task is spawned, so a status read right after start does not show
  // a stopped watcher.
  watcher->status_ = std::make_shared<runtime::AsyncMutex<GdtWatcherStatus>>(
      GdtWatcherStatus{true, config.inputFolder, 0, std::nullopt});
  TAVIO_INFO(kGdtWatcherTarget, "Watcher started, folder={}, input_filename={}", config.inputFolder,
             debug_optional(config.inputFilename));
  // config is moved here, so the status and the log line above have to take their values from it
  // first.
  Task task{std::move(services), std::move(config), watcher->cancel_, watcher->cli_processed_,
            watcher->status_, {}};
  rt.spawn_detached(run_loop(std::move(task)), "gdt-watcher");
  return watcher;
}

// Makes the watcher skip a file that is handled elsewhere. With no watcher in the slot nothing is
// kept, so one started later does not know the path. Registering the same path twice leaves the
// first entry. The arguments are taken by value because the coroutine can outlive the caller's
// own.
boost::asio::awaitable<void> register_cli_processed_file(std::shared_ptr<GdtWatcherState> state,
                                                         std::filesystem::path path) {
  {
    auto slot = co_await state->watcher.lock();
    if (*slot) {
      auto cli = co_await (**slot)->cli_processed().lock();
      cli->emplace(path_key(path), path);
    }
  }
  TAVIO_DEBUG(kLaunchTarget, "Registered CLI-processed file with watcher");
}

// From the next copy of the registry on, the path is an ordinary candidate again. A path that was
// not registered is ignored.
boost::asio::awaitable<void> unregister_cli_processed_file(std::shared_ptr<GdtWatcherState> state,
                                                           std::filesystem::path path) {
  auto slot = co_await state->watcher.lock();
  if (!*slot) co_return;
  auto cli = co_await (**slot)->cli_processed().lock();
  cli->erase(path_key(path));
}

// The variant for callers that cannot await. It blocks its thread on both mutexes, so it must not
// run on a thread that a holder of either needs in order to continue.
void register_cli_processed_file_blocking(GdtWatcherState& state,
                                          const std::filesystem::path& path) {
  {
    auto slot = state.watcher.lock_blocking();
    if (*slot) {
      auto cli = (**slot)->cli_processed().lock_blocking();
      cli->emplace(path_key(path), path);
    }
  }
  TAVIO_DEBUG(kLaunchTarget, "Registered CLI-processed file with watcher");
}

}  // namespace tavio::gdt
