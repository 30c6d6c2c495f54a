#include "app/session_creation_engine/standard_task.h"

#include "base/log.h"

namespace tavio::app::engine {

// The session, audio and note steps are not built yet; until they are, a task is reported as
// failed rather than left without an outcome.
boost::asio::awaitable<TaskOutcome> process_standard_task(const EngineContext&, SessionTask& task,
                                                          std::uint32_t, std::uint32_t) {
  TAVIO_WARN("session_engine",
             "[session_engine] Task {} not processed: session processing is not built yet",
             task.task_id);
  co_return TaskOutcome::failed(task.task_id, "session processing is not available in this build");
}

}  // namespace tavio::app::engine
