#pragma once
// Managed state of the session creation engine: the running engine, if any. Empty at start;
// the engine is placed here when the UI starts it and stays until the program ends.

#include <memory>
#include <optional>

#include "app/session_creation_engine/engine_handle.h"
#include "runtime/async_mutex.h"

namespace tavio::app {

using SessionEngineHandle = engine::EngineHandle;

struct SessionEngineState {
  std::shared_ptr<runtime::AsyncMutex<std::optional<SessionEngineHandle>>> engine =
      std::make_shared<runtime::AsyncMutex<std::optional<SessionEngineHandle>>>();
};

}  // namespace tavio::app
