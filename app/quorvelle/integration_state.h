#pragma once
// Managed state of the device integration: automatic sessions, automatic bulk sync and the
// set-up flag (the Wi-Fi transfer manager is in transfer_wifi/). The automations are not built
// yet; these are the frames start-up registers, in their initial (idle) state.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "runtime/async_mutex.h"

namespace tavio::app {

class AutoSessionManager {
 public:
  struct State {
    // The online session handed back by an interrupted stop: the guard the automatic session
    // checks when the recorder's link comes back.
    std::optional<std::string> pending_session;
  };
  runtime::AsyncMutex<State> state;
};

class AutoBulkSyncManager {};

struct QuorvelleSetupState {
  std::atomic<bool> active{false};
};

}  // namespace tavio::app
