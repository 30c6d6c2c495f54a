#pragma once
// Managed state of the session creation engine: the running engine, if any. Empty at start;
// the engine is placed here when the UI starts it. The engine is not built yet.

#include <memory>
#include <optional>

#include "runtime/async_mutex.h"

namespace tavio::app {

class SessionEngineHandle {};

struct SessionEngineState {
  std::shared_ptr<runtime::AsyncMutex<std::optional<SessionEngineHandle>>> engine =
      std::make_shared<runtime::AsyncMutex<std::optional<SessionEngineHandle>>>();
};

}  // namespace tavio::app
