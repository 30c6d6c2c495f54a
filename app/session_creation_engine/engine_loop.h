#pragma once
// The engine's worker: takes tasks from the queue strictly one at a time, hands each to the task
// processor, counts the batch, starts each task's completion callback on its own task and
// announces "session_engine:all_complete" when the queue has run dry. spawn_session_engine
// creates the queue and the shared slots, starts the worker detached and returns the handle.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "app/session_creation_engine/engine_context.h"
#include "app/session_creation_engine/engine_events.h"
#include "app/session_creation_engine/engine_handle.h"
#include "app/session_creation_engine/session_task.h"
#include "net/http_client.h"

namespace tavio::runtime {
class Runtime;
}

namespace tavio::app::engine {

// Processes one task to its outcome; `processed` counts the tasks of the batch finished before
// it, `received` those taken from the queue in the batch, this one included. Always returns an
// outcome, also when the engine is cancelled.
using TaskProcessor = std::function<boost::asio::awaitable<TaskOutcome>(
    const EngineContext& context, SessionTask& task, std::uint32_t processed,
    std::uint32_t received)>;

struct EngineSettings {
  EventSink events;
  TaskProcessor processor;
  net::ClientOptions client_options;
  std::string user_id;  // the user the engine starts for
  std::chrono::milliseconds token_wait_limit = kTokenWaitLimit;
};

EngineHandle spawn_session_engine(runtime::Runtime& runtime, EngineSettings settings);

}  // namespace tavio::app::engine
