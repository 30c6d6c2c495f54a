#pragma once
// The device-integration commands of the application. The service itself holds no state: each
// command goes to the class of its area, and a command whose area the service was built without
// answers "Device integration is not available in this build", as the command layer does when
// there is no service at all.

#include <memory>

#include "app/ipc/device_integration_commands.h"

namespace tavio::app::quorvelle {

class WifiLinkCommands;
class BulkDownloadCommands;
class SetupCommands;
class AutoSessionCommands;
class AutoBulkSyncCommands;

class DeviceIntegrationService final : public DeviceIntegrationCommands {
 public:
  // One member per area; an empty one leaves its commands unavailable.
  struct Areas {
    std::shared_ptr<WifiLinkCommands> wifi;  // "wifi_setup", "wifi_status", "wifi_teardown"
    // "bulk_download_start", "bulk_download_stop", "list_interrupted_sessions"
    std::shared_ptr<BulkDownloadCommands> bulk;
    // "quorvelle_setup_set_active", "quorvelle_consume_migration_outcome"
    std::shared_ptr<SetupCommands> setup;
    // "auto_session_provide_auth", "auto_session_clear_auth",
    // "auto_session_set_current_route_session", "auto_session_get_or_wait"
    std::shared_ptr<AutoSessionCommands> auto_session;
    // "auto_bulk_sync_provide_auth", "auto_bulk_sync_clear_auth"
    std::shared_ptr<AutoBulkSyncCommands> auto_bulk_sync;
  };

  explicit DeviceIntegrationService(Areas areas) : areas_(std::move(areas)) {}

  runtime::LockPlace reserve_device_place(const shell::AppHandle& app) override;
  // Each waits for its turn in the recorder's call line (ctx.place) and holds it to its answer.
  Done bulk_download_start(std::string user_id, std::string device_serial,
                           CommandContext ctx) override;
  Done bulk_download_stop(CommandContext ctx) override;
  Value list_interrupted_sessions(std::string user_id, CommandContext ctx) override;
  Value session_engine_retry_failed(std::string user_id, CommandContext ctx) override;
  OptionalText auto_session_get_or_wait(CommandContext ctx) override;
  Done auto_session_set_current_route_session(std::optional<std::string> session_id,
                                              CommandContext ctx) override;
  Done auto_session_provide_auth(std::string token, std::string base_url,
                                 CommandContext ctx) override;
  Done auto_session_clear_auth(CommandContext ctx) override;
  Done auto_bulk_sync_provide_auth(std::string user_id, std::optional<std::string> device_serial,
                                   CommandContext ctx) override;
  Done auto_bulk_sync_clear_auth(CommandContext ctx) override;
  Done quorvelle_setup_set_active(bool active, CommandContext ctx) override;
  Value quorvelle_consume_migration_outcome(CommandContext ctx) override;
  Done wifi_setup(CommandContext ctx) override;
  Value wifi_status(CommandContext ctx) override;
  Done wifi_teardown(CommandContext ctx) override;

 private:
  Areas areas_;
};

// The service the program installs, with every area built so far.
std::shared_ptr<DeviceIntegrationCommands> make_device_integration_service();

}  // namespace tavio::app::quorvelle
