/*
 * Builds the two forms of a task's outcome: a success carries a session id and an empty error,
 * while a failure carries the error text and a session id only if one was known by then.
 */
#include "app/session_creation_engine/session_task.h"

#include <utility>

namespace tavio::app::engine {

TaskOutcome TaskOutcome::succeeded(std::string task_id, std::string session_id) {
  return TaskOutcome{.success = true,
                     .task_id = std::move(task_id),
                     .session_id = std::move(session_id),
                     .error = {}};
}

TaskOutcome TaskOutcome::failed(std::string task_id, std::string error,
                                std::optional<std::string> session_id) {
  return TaskOutcome{.success = false,
                     .task_id = std::move(task_id),
                     .session_id = std::move(session_id),
                     .error = std::move(error)};
}

}  // namespace tavio::app::engine
