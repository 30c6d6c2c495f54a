#pragma once
// GdtWatcherState: the plugin's one managed state, the slot for the handle of the running
// input-folder watcher behind an asynchronous mutex. A handle present means a watcher runs.
// The auto-start takes the mutex with lock_blocking (set-up runs outside the run time's
// tasks); every command awaits it.

#include <memory>
#include <optional>

#include "runtime/async_mutex.h"

namespace tavio::gdt {

// The running watcher's handle; defined with the folder watcher.
class GdtWatcher;

struct GdtWatcherState {
  runtime::AsyncMutex<std::optional<std::shared_ptr<GdtWatcher>>> watcher;
};

}  // namespace tavio::gdt
