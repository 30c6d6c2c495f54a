#pragma once
// Picks the link for one batch from what the program holds at this instant, without waiting and
// without testing the link: the recorder's USB volume when it is mounted with a known path, else
// the Wi-Fi link when the Wi-Fi manager holds its downloader (a slot locked by someone else
// counts as empty), else Bluetooth LE. The teardown handle ends whatever Wi-Fi link the manager
// holds when the batch ends, so every choice gets it while the manager is registered. A failing
// link shows when the opener or an operation runs.

#include <functional>
#include <memory>

#include "app/quorvelle/transfer/device_file_transfer.h"
#include "shell/app_handle.h"

namespace tavio::app {
class WifiTransferManager;
}

namespace tavio::app::quorvelle {

// Makes the opener of a Wi-Fi selection from (a copy of) the manager. The Wi-Fi file transfer
// hands it in; without it a held Wi-Fi link is not offered.
using WifiOpenerFactory =
    std::function<std::shared_ptr<TransferOpener>(const WifiTransferManager&)>;

TransportSelection select_transport(const shell::AppHandle& app,
                                    const WifiOpenerFactory& wifi_opener = {});

// The selection every run of the program uses: a held Wi-Fi link is offered through the Wi-Fi
// file transfer.
TransportSelection select_program_transport(const shell::AppHandle& app);

}  // namespace tavio::app::quorvelle
