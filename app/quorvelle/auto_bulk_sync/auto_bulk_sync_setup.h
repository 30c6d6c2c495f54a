#pragma once
// Starts the automatic bulk sync's watch task for the life of the program (detached), on the
// device plugin's state and the USB volume watcher; without either it logs why and starts
// nothing.

#include <memory>

#include "app/quorvelle/auto_bulk_sync/watch_loop.h"
#include "app/quorvelle/integration_state.h"
#include "shell/app_handle.h"

namespace tavio::app::quorvelle {

// The USB check and the reconcile on the program's own managed states.
WatchLoopSteps app_watch_steps(shell::AppHandle app, std::shared_ptr<AutoBulkSyncManager> manager);

void setup_auto_bulk_sync(std::shared_ptr<AutoBulkSyncManager> manager,
                          const shell::AppHandle& app);

}  // namespace tavio::app::quorvelle
