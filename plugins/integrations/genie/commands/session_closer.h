#pragma once
// Sessions nobody will use again (a client replaced by a newer `connect`, or left stored at
// exit) are closed on the server rather than left open there, bounded by a short limit so
// that neither the replacing command nor the exit waits on an unresponsive server.

#include <chrono>

#include "plugins/integrations/genie/api/connection.h"
#include "runtime/runtime.h"

namespace tavio::genie {

// Runs the close as its own task and returns at once.
void close_in_background(runtime::Runtime& runtime, GenieClient client,
                         std::chrono::milliseconds limit);

// Runs the close as a task and waits for it on the calling thread (not a run-time worker), at
// most `limit`.
void close_and_wait(runtime::Runtime& runtime, GenieClient client, std::chrono::milliseconds limit);

}  // namespace tavio::genie
