#pragma once
// Managed state of the device integration: automatic sessions, automatic bulk sync and the
// set-up flag (the Wi-Fi transfer manager is in transfer_wifi/). The automations are not built
// yet; their frames are what start-up registers, in their initial (idle) state.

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

// True while the UI runs its device set-up flow; the automatic bulk sync starts nothing then.
// Only the UI's command changes it; readers load it without a lock.
struct QuorvelleSetupState {
  std::atomic<bool> active{false};

  // Logs the new value when it differs from the old one.
  void set_active(bool value);
};

}  // namespace tavio::app
