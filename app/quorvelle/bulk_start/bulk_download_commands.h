#pragma once
// The UI's bulk download commands: "bulk_download_start" hands over to start_bulk_download and
// does not wait for the run; "bulk_download_stop" cancels the run in the slot (NotRunning while
// the slot is Idle or Starting) and neither waits nor clears the slot; "list_interrupted_sessions"
// reads the store; "session_engine_retry_failed" queues the recordings left in the offline
// cache again (retry_failed_recordings). Failures are the serialised BulkSyncError. The command layer has checked that
// the states they use are managed.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "app/ipc/command_context.h"
#include "app/quorvelle/bulk_start/start_bulk_download.h"

namespace tavio::app::quorvelle {

class BulkDownloadCommands {
 public:
  using Done = boost::asio::awaitable<std::expected<void, nlohmann::json>>;
  using Value = boost::asio::awaitable<std::expected<nlohmann::json, nlohmann::json>>;
  // Builds the start's seams from the call's application; tests hand in their own.
  using SeamsFactory = std::function<BulkStartSeams(shell::AppHandle)>;

  BulkDownloadCommands() : seams_(&app_bulk_start_seams) {}
  explicit BulkDownloadCommands(SeamsFactory seams) : seams_(std::move(seams)) {}

  Done bulk_download_start(std::string user_id, std::string device_serial, CommandContext ctx);
  Done bulk_download_stop(CommandContext ctx);
  Value list_interrupted_sessions(std::string user_id, CommandContext ctx);
  // "session_engine_retry_failed": null however many recordings were queued again.
  Value session_engine_retry_failed(std::string user_id, CommandContext ctx);

 private:
  SeamsFactory seams_;
};

}  // namespace tavio::app::quorvelle
