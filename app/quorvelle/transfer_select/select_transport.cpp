/*
 * Tries the links in a fixed order and returns at the first that fits. The result pairs an opener
 * with a teardown handle and the transport's label; no link is opened here.
 * select_program_transport makes the same choice with the Wi-Fi opener filled in.
 */
#include "app/quorvelle/transfer_select/select_transport.h"

#include "app/quorvelle/transfer_ble/ble_file_transfer.h"
#include "app/quorvelle/transfer_usb/usb_file_transfer.h"
#include "app/quorvelle/transfer_wifi/wifi_file_transfer.h"
#include "app/quorvelle/transfer_wifi/wifi_transfer_manager.h"
#include "plugins/quorvelle/usb/volume_channel.h"

namespace tavio::app::quorvelle {

TransportSelection select_transport(const shell::AppHandle& app,
                                    const WifiOpenerFactory& wifi_opener) {
  if (auto usb = app.try_state<tavio::quorvelle::UsbVolumeManager>()) {
    const auto state = usb->channel().snapshot();
    // The path is read again when the opener runs.
    if (state.mounted && state.mount_path) {
      return {std::make_shared<UsbTransferOpener>(app), std::make_shared<NoLinkTeardown>(),
              TransferTransport::Usb};
    }
  }
  auto wifi = app.try_state<WifiTransferManager>();
  // The order of the conditions matters: a missing manager must not be dereferenced, and calling
  // an empty factory would throw.
  if (wifi && wifi_opener && wifi->holds_downloader_now()) {
    return {wifi_opener(*wifi), std::make_shared<WifiLinkTeardown>(app, *wifi), TransferTransport::Wifi};
  }
  std::shared_ptr<LinkTeardown> teardown;
  // A registered manager also gets here when its slot was empty or locked at the moment of the
  // check.
  if (wifi) {
    teardown = std::make_shared<WifiLinkTeardown>(app, *wifi);
  } else {
    teardown = std::make_shared<NoLinkTeardown>();
  }
  return {std::make_shared<BleTransferOpener>(app), std::move(teardown), TransferTransport::Ble};
}

TransportSelection select_program_transport(const shell::AppHandle& app) {
  return select_transport(app, make_wifi_transfer_opener);
}

}  // namespace tavio::app::quorvelle
