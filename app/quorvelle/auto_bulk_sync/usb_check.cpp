// The device plugin's headers name `quorvelle::` from inside tavio::app: they come first.
#include "plugins/quorvelle/quorvelle_manager.h"
#include "plugins/quorvelle/usb/volume_channel.h"
// (separate block: the order above matters)
#include <string>

#include "app/quorvelle/auto_bulk_sync/usb_check.h"
#include "app/quorvelle/bulk_download/run_handle.h"
#include "app/quorvelle/storage/sync_state.h"
#include "base/log.h"

namespace tavio::app::quorvelle {

namespace {

constexpr const char* kUsbCheckTarget = "app::quorvelle::auto_bulk_sync";

// Holds the slot while it looks and cancels; the cancel only stores the reason and fires.
boost::asio::awaitable<void> stop_usb_run(QuorvelleSyncState& sync) {
  auto slot = co_await sync.run_slot.lock();
  if (slot->state != RunSlot::State::running || !slot->handle) co_return;
  if (slot->handle->transfer_kind != TransferTransport::Usb) co_return;
  TAVIO_INFO(kUsbCheckTarget,
             "[auto_bulk_sync] USB volume not mounted but USB sync running \u2014 stopping "
             "orchestrator");
  slot->handle->cancel_with_reason(std::string(kUsbDisconnectedReason));
}

}  // namespace

boost::asio::awaitable<void> usb_check(shell::AppHandle app) {
  auto usb = app.try_state<tavio::quorvelle::UsbVolumeManager>();
  if (!usb) co_return;
  const bool mounted = usb->channel().snapshot().mounted;
  if (mounted) {
    auto device = app.try_state<tavio::quorvelle::QuorvelleManager>();
    if (!device) co_return;
    device->usb_connected().store(true);
    co_await device->handle().send(tavio::quorvelle::command::StopReconnection{});
    co_return;
  }
  if (auto sync = app.try_state<QuorvelleSyncState>()) co_await stop_usb_run(*sync);
  auto device = app.try_state<tavio::quorvelle::QuorvelleManager>();
  if (!device) co_return;
  // Else the flag would say "USB" for ever after the first mount.
  device->usb_connected().store(false);
  co_await device->handle().send(tavio::quorvelle::command::ResumeReconnection{});
}

}  // namespace tavio::app::quorvelle
