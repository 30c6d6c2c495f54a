#pragma once
// Managed state of the device integration: automatic sessions, automatic bulk sync, the
// set-up flag and the Wi-Fi transfer manager. The automations are not built yet; these are
// the frames start-up registers, in their initial (idle) state.

#include <atomic>
#include <memory>

namespace tavio::app {

class AutoSessionManager {};

class AutoBulkSyncManager {};

struct QuorvelleSetupState {
  std::atomic<bool> active{false};
};

class WifiTransferManager {};

}  // namespace tavio::app
