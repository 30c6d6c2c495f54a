#pragma once
// The EMIS plugin's managed state: the one connected client, if any, behind an asynchronous
// lock held only to check, copy from, store or take out the client.

#include <optional>

#include "plugins/integrations/emis/com/client.h"
#include "runtime/async_mutex.h"

namespace tavio::emis {

struct EmisState {
  runtime::AsyncMutex<std::optional<EmisClient>> client;
};

}  // namespace tavio::emis
