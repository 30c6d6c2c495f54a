/*
 * Writes or clears the credentials held by the application's shared AutoBulkSyncManager, then
 * wakes whatever waits on it. Both commands look the manager up first and answer with an error if
 * it is absent. Each value has its own lock, held for a single assignment, and the wake follows
 * the last release, so a woken task finds the new state.
 */
#include "app/quorvelle/auto_bulk_sync/auto_bulk_sync_commands.h"

#include <memory>
#include <utility>

#include "app/quorvelle/integration_state.h"
#include "app/quorvelle/storage/store_paths.h"
#include "base/log.h"

namespace tavio::app::quorvelle {

namespace {

constexpr const char* kCommandsTarget = "app::quorvelle::auto_bulk_sync";

using Refused = std::unexpected<nlohmann::json>;

}  // namespace

AutoBulkSyncCommands::Done AutoBulkSyncCommands::auto_bulk_sync_provide_auth(
    std::string user_id, std::optional<std::string> device_serial, CommandContext ctx) {
  auto manager = ctx.app.try_state<AutoBulkSyncManager>();
  if (!manager) co_return Refused(nlohmann::json(kAutoBulkSyncNotInitialized));
  // Stored as given, either would only fail every file of every run later.
  if (auto ok = storage::check_path_component("the user id", user_id); !ok) {
    co_return Refused(nlohmann::json(ok.error()));
  }
  // No serial is a valid answer and skips the check; an empty string is not and gets refused.
  if (device_serial) {
    if (auto ok = storage::check_path_component("the device serial", *device_serial); !ok) {
      co_return Refused(nlohmann::json(ok.error()));
    }
  }
  // Must come before the moves below, which empty both arguments.
  TAVIO_INFO(kCommandsTarget, "[auto_bulk_sync] Auth provided (user_id={}, serial_present={})",
             user_id, device_serial.has_value());
  {
    // The serial goes in before the user and is cleared after it, so on a first hand-over a reader
    // between the two locks sees no user yet, not a user without a serial.
    auto serial = co_await manager->device_serial.lock();
    *serial = std::move(device_serial);
  }
  {
    auto user = co_await manager->user_id.lock();
    *user = std::move(user_id);
  }
  manager->wake.notify_waiters();
  co_return std::expected<void, nlohmann::json>{};
}

AutoBulkSyncCommands::Done AutoBulkSyncCommands::auto_bulk_sync_clear_auth(CommandContext ctx) {
  auto manager = ctx.app.try_state<AutoBulkSyncManager>();
  if (!manager) co_return Refused(nlohmann::json(kAutoBulkSyncNotInitialized));
  TAVIO_INFO(kCommandsTarget, "[auto_bulk_sync] Auth credentials cleared (logout)");
  {
    auto user = co_await manager->user_id.lock();
    user->reset();
  }
  {
    auto serial = co_await manager->device_serial.lock();
    serial->reset();
  }
  {
    auto seen = co_await manager->last_recording_seen.lock();
    seen->reset();
  }
  manager->wake.notify_waiters();
  co_return std::expected<void, nlohmann::json>{};
}

}  // namespace tavio::app::quorvelle
