#pragma once
// Managed state of the device integration: automatic sessions, automatic bulk sync and the
// set-up flag (the Wi-Fi transfer manager is in transfer_wifi/). The automations are not built
// yet; these are the frames start-up registers, in their initial (idle) state.

#include <atomic>
#include <memory>

namespace tavio::app {

class AutoSessionManager {};

class AutoBulkSyncManager {};

struct QuorvelleSetupState {
  std::atomic<bool> active{false};
};

}  // namespace tavio::app
