#pragma once
// Managed state of the online (streaming) session of the hardware recorder. Idle at start;
// the session itself is not built yet, so this is the frame start-up registers.

#include <memory>

#include "runtime/async_mutex.h"

namespace tavio::app {

struct OnlineSessionData {};

struct QuorvelleOnlineSession {
  std::shared_ptr<runtime::AsyncMutex<OnlineSessionData>> inner =
      std::make_shared<runtime::AsyncMutex<OnlineSessionData>>();
};

}  // namespace tavio::app
