#include "app/quorvelle/commands/wifi_link_commands.h"

#include <nlohmann/json.hpp>

#include "app/quorvelle/bulk_download/run_handle.h"
#include "app/quorvelle/storage/sync_state.h"

namespace tavio::app::quorvelle {

namespace {

using nlohmann::json;

// A bulk download fetching over Bluetooth LE re-selects its link once; one over USB or Wi-Fi,
// or one still starting, is left alone. Only the download woken here fetches its file again
// over the link with the request the recorder already holds, so only then is the link's first
// download told to skip its own request; armed before the wake-up, so the download finds it.
// Without a link (a set-up that failed or was abandoned) the recorder is back on Bluetooth LE:
// a request it answered over its hotspot meanwhile is asked again there at once, instead of
// waiting out the transfer's stall limit.
boost::asio::awaitable<void> signal_ble_run(
    const shell::AppHandle& app,
    const std::shared_ptr<tavio::quorvelle::wifi::SwitchedRequest>& switched_request) {
  auto sync = app.try_state<QuorvelleSyncState>();
  if (!sync) co_return;
  auto slot = co_await sync->run_slot.lock();
  if (slot->state == RunSlot::State::running && slot->handle &&
      slot->handle->transfer_kind == TransferTransport::Ble) {
    if (switched_request) (void)switched_request->arm();
    slot->handle->transport_change->tell();
  }
}

}  // namespace

WifiLinkCommands::Done WifiLinkCommands::wifi_setup(CommandContext ctx) {
  auto manager = ctx.app.try_state<WifiTransferManager>();
  if (!manager) co_return std::unexpected(json("WifiTransferManager is not available"));
  auto set_up = co_await setup_wifi_link(ctx.app, *manager, setup_);
  if (!set_up) {
    co_await signal_ble_run(ctx.app, nullptr);
    co_return std::unexpected(set_up.error().to_json_value());
  }
  co_await signal_ble_run(ctx.app, *set_up);
  co_return std::expected<void, json>{};
}

WifiLinkCommands::Value WifiLinkCommands::wifi_status(CommandContext ctx) {
  auto manager = ctx.app.try_state<WifiTransferManager>();
  bool held = false;
  if (manager) {
    auto slot = co_await manager->downloader()->lock();
    held = slot->has_value();
  }
  co_return json{{"status", held ? 2 : 0}};
}

WifiLinkCommands::Done WifiLinkCommands::wifi_teardown(CommandContext ctx) {
  if (auto manager = ctx.app.try_state<WifiTransferManager>()) co_await teardown_wifi(*manager);
  emit_wifi_disconnected(ctx.app);
  co_return std::expected<void, json>{};
}

}  // namespace tavio::app::quorvelle
