// The messages that mark a bulk sync, switch and read the USB mode, start, cancel and finish a
// firmware update, check the link after one, and ask for a link mode.
#include <utility>
#include <variant>

#include "plugins/quorvelle/actor/device_manager.h"

namespace tavio::quorvelle {

// Returns true once a command is handled and false when it belongs elsewhere. A payload is moved
// from only after its type matched, so a command answered with false is still whole.
boost::asio::awaitable<bool> DeviceManager::dispatch_device_control(DeviceManagerCommand& command) {
  if (auto* bulk = std::get_if<command::SetBulkSyncActive>(&command.value)) {
    auto next = state_;
    next.bulk_sync_active = bulk->active;
    publish(std::move(next));
    co_return true;
  }
  if (auto* request = std::get_if<command::SetUsbMode>(&command.value)) {
    // The reply is taken out before the await and answered after it, so the requester waits for
    // the whole switch.
    auto reply = std::move(request->reply);
    auto switching = set_usb_mode(request->enabled);
    auto switched = co_await std::move(switching);
    (void)reply.send(std::move(switched));
    co_return true;
  }
  if (auto* request = std::get_if<command::GetUsbMode>(&command.value)) {
    auto reply = std::move(request->reply);
    auto refreshing = refresh_usb_mode();
    auto refreshed = co_await std::move(refreshing);
    (void)reply.send(std::move(refreshed));
    co_return true;
  }
  if (auto* request = std::get_if<command::StartFirmwareUpdate>(&command.value)) {
    // This reply only says whether the update began; its end arrives later as OtaFinished.
    auto reply = std::move(request->reply);
    (void)reply.send(
        begin_ota(std::move(request->sink), std::move(request->source), request->mode));
    co_return true;
  }
  if (auto* request = std::get_if<command::CancelFirmwareUpdate>(&command.value)) {
    auto reply = std::move(request->reply);
    // A second cancel also ends here, even while the first one is still winding down.
    if (!ota_) {
      (void)reply.send(std::unexpected(QuorvelleError::internal("NO_OTA_ACTIVE")));
      co_return true;
    }
    // The update's final event still comes later, as OtaFinished.
    cancel_ota();
    (void)reply.send(std::expected<void, QuorvelleError>{});
    co_return true;
  }
  if (auto* finished = std::get_if<command::OtaFinished>(&command.value)) {
    // The sink travels with the event, so the last report reaches the update it belongs to even
    // when a newer one runs.
    auto sink = std::move(finished->sink);
    finish_ota(std::move(finished->event), sink);
    co_return true;
  }
  if (std::holds_alternative<command::PostOtaCheck>(command.value)) {
    co_await post_ota_check();
    co_return true;
  }
  if (auto* request = std::get_if<command::RequestLinkMode>(&command.value)) {
    auto reply = std::move(request->reply);
    // A mode the link does not grant is only logged, so the requester gets success either way.
    co_await request_link_mode(request->mode);
    (void)reply.send(std::expected<void, QuorvelleError>{});
    co_return true;
  }
  co_return false;
}

}  // namespace tavio::quorvelle
