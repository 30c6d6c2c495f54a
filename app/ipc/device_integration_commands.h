#pragma once
// What the device-store and device-integration commands need from those subsystems (bulk
// download, interrupted sessions, automatic sessions and sync, the Wi-Fi transfer, the setup
// flag and the migration outcome). Their subsystems implement this and reach their managed
// state through the context's application. Values are answered as they are; a failure is the
// component's serialised error, with which the call is rejected.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/ipc/command_context.h"
#include "runtime/async_mutex.h"

namespace tavio::app {

class DeviceIntegrationCommands {
 public:
  using Done = boost::asio::awaitable<std::expected<void, nlohmann::json>>;
  using Value = boost::asio::awaitable<std::expected<nlohmann::json, nlohmann::json>>;
  using OptionalText =
      boost::asio::awaitable<std::expected<std::optional<std::string>, nlohmann::json>>;

  virtual ~DeviceIntegrationCommands() = default;

  // The place of a call in the recorder's call line, taken as the call arrives (the device
  // plugin's calls keep the same line); empty where there is none. "bulk_download_start" and
  // "bulk_download_stop" wait for their turn with it (CommandContext::place).
  virtual runtime::LockPlace reserve_device_place(const shell::AppHandle& app) = 0;

  virtual Done bulk_download_start(std::string user_id, std::string device_serial,
                                   CommandContext ctx) = 0;
  virtual Done bulk_download_stop(CommandContext ctx) = 0;
  virtual Value list_interrupted_sessions(std::string user_id, CommandContext ctx) = 0;
  virtual Value session_engine_retry_failed(std::string user_id, CommandContext ctx) = 0;
  // The current automatic session's id, once there is one, or none; fails only in a program
  // set up without the automatic session.
  virtual OptionalText auto_session_get_or_wait(CommandContext ctx) = 0;
  virtual Done auto_session_set_current_route_session(std::optional<std::string> session_id,
                                                      CommandContext ctx) = 0;
  // Holds a bearer token: never log it.
  virtual Done auto_session_provide_auth(std::string token, std::string base_url,
                                         CommandContext ctx) = 0;
  virtual Done auto_session_clear_auth(CommandContext ctx) = 0;
  virtual Done auto_bulk_sync_provide_auth(std::string user_id,
                                           std::optional<std::string> device_serial,
                                           CommandContext ctx) = 0;
  virtual Done auto_bulk_sync_clear_auth(CommandContext ctx) = 0;
  virtual Done quorvelle_setup_set_active(bool active, CommandContext ctx) = 0;
  // The outcome record to show once, or null.
  virtual Value quorvelle_consume_migration_outcome(CommandContext ctx) = 0;
  virtual Done wifi_setup(CommandContext ctx) = 0;
  virtual Value wifi_status(CommandContext ctx) = 0;
  virtual Done wifi_teardown(CommandContext ctx) = 0;
};

}  // namespace tavio::app
