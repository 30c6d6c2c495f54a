/*
 * Answers the UI's bulk download commands by looking up the managed states, calling the function
 * that does the work, and turning its error into JSON. Each command returns at the first missing
 * state, before any work is begun. The commands share no data of their own beyond the seams
 * factory; what one leaves for the next, such as the run slot, lives in the managed sync state.
 * Parameters are taken by value because each command is a coroutine and its frame must keep them
 * across its waits.
 */
#include "app/quorvelle/bulk_start/bulk_download_commands.h"

#include <utility>

#include "app/quorvelle/bulk_start/retry_failed_recordings.h"

namespace tavio::app::quorvelle {

namespace {

using Kind = BulkSyncError::Kind;
using nlohmann::json;

// Managed, as the command layer checked; missing only in a program wired wrongly.
template <typename T>
std::expected<std::shared_ptr<T>, json> managed(const CommandContext& ctx) {
  // The shared pointer is handed on, so a command holds its state alive for as long as it runs.
  auto state = ctx.app.try_state<T>();
  if (!state) return std::unexpected(json("state not managed"));
  return state;
}

}  // namespace

BulkDownloadCommands::Done BulkDownloadCommands::bulk_download_start(std::string user_id,
                                                                     std::string device_serial,
                                                                     CommandContext ctx) {
  auto sync_state = managed<QuorvelleSyncState>(ctx);
  if (!sync_state) co_return std::unexpected(sync_state.error());
  auto engine_state = managed<SessionEngineState>(ctx);
  if (!engine_state) co_return std::unexpected(engine_state.error());
  // Built anew for each call from that call's application, so nothing is carried over from an
  // earlier start.
  auto seams = seams_(ctx.app);
  // The sync state is moved on, while the engine state is passed as the object itself;
  // engine_state stays in this frame and keeps it alive until the wait ends.
  auto started =
      co_await start_bulk_download(ctx.app, std::move(user_id), std::move(device_serial),
                                   std::move(*sync_state), **engine_state, std::move(seams));
  // An error without a text becomes a plain string such as "AlreadyRunning", one with a text an
  // object such as {"Transfer": "..."}.
  if (!started) co_return std::unexpected(started.error().to_json_value());
  co_return std::expected<void, json>{};
}

BulkDownloadCommands::Done BulkDownloadCommands::bulk_download_stop(CommandContext ctx) {
  auto sync_state = managed<QuorvelleSyncState>(ctx);
  if (!sync_state) co_return std::unexpected(sync_state.error());
  // Success means that a run was there to cancel, not that it has ended; a second stop during the
  // same run succeeds as well.
  auto stopped = co_await stop_run(**sync_state);
  if (!stopped) co_return std::unexpected(stopped.error().to_json_value());
  co_return std::expected<void, json>{};
}

BulkDownloadCommands::Value BulkDownloadCommands::list_interrupted_sessions(std::string user_id,
                                                                            CommandContext ctx) {
  auto sync_state = managed<QuorvelleSyncState>(ctx);
  if (!sync_state) co_return std::unexpected(sync_state.error());
  auto state = *sync_state;
  std::vector<std::string> ids;
  {
    // The inner block ends the store's lock before the answer is built. The ids are moved out to a
    // variable declared outside it, so they outlast the lock.
    auto storage = co_await state->storage.lock();
    auto listed = storage->list_interrupted_session_ids(user_id);
    if (!listed) co_return std::unexpected(BulkSyncError::from_db(listed.error()).to_json_value());
    ids = std::move(*listed);
  }
  // Round brackets matter: braces could wrap the list in a further array. No interrupted session
  // gives an empty array, not null.
  co_return json(std::move(ids));
}

BulkDownloadCommands::Value BulkDownloadCommands::session_engine_retry_failed(std::string user_id,
                                                                              CommandContext ctx) {
  auto sync_state = managed<QuorvelleSyncState>(ctx);
  if (!sync_state) co_return std::unexpected(sync_state.error());
  auto engine_state = managed<SessionEngineState>(ctx);
  if (!engine_state) co_return std::unexpected(engine_state.error());
  // Refused recordings are told in the retry's event; the answer stays null.
  auto retried =
      co_await retry_failed_recordings(std::move(user_id), std::move(*sync_state), **engine_state,
                                       seams_(ctx.app), app_event_sink(ctx.app));
  if (!retried) co_return std::unexpected(retried.error().to_json_value());
  co_return json(nullptr);
}

}  // namespace tavio::app::quorvelle
