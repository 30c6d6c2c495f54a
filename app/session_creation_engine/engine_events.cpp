#include "app/session_creation_engine/engine_events.h"

#include <exception>
#include <nlohmann/json.hpp>

namespace tavio::app::engine {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  if (!text || text->empty()) return nullptr;
  return *text;
}

}  // namespace

nlohmann::ordered_json to_json(const ProcessingEvent& e) {
  nlohmann::ordered_json out;
  out["taskId"] = e.task_id;
  out["step"] = e.step;
  out["processedTasks"] = e.processed_tasks;
  out["receivedTasks"] = e.received_tasks;
  return out;
}

nlohmann::ordered_json to_json(const SessionCreatedEvent& e) {
  nlohmann::ordered_json out;
  out["taskId"] = e.task_id;
  out["sessionId"] = e.session_id;
  out["recordingTimestamp"] = optional_text(e.recording_timestamp);
  return out;
}

nlohmann::ordered_json to_json(const UploadCompleteEvent& e) {
  nlohmann::ordered_json out;
  out["taskId"] = e.task_id;
  out["sessionId"] = e.session_id;
  out["processedTasks"] = e.processed_tasks;
  out["receivedTasks"] = e.received_tasks;
  return out;
}

nlohmann::ordered_json to_json(const TaskFailedEvent& e) {
  nlohmann::ordered_json out;
  out["taskId"] = e.task_id;
  out["sessionId"] = optional_text(e.session_id);
  out["step"] = e.step;
  out["error"] = e.error;
  if (e.error_code && !e.error_code->empty()) out["errorCode"] = *e.error_code;
  out["willRetry"] = e.will_retry;
  return out;
}

nlohmann::ordered_json to_json(const NoteTriggeredEvent& e) {
  nlohmann::ordered_json out;
  out["taskId"] = e.task_id;
  out["sessionId"] = e.session_id;
  return out;
}

nlohmann::ordered_json to_json(const NoteFailedEvent& e) {
  nlohmann::ordered_json out;
  out["taskId"] = e.task_id;
  out["sessionId"] = e.session_id;
  out["error"] = e.error;
  return out;
}

nlohmann::ordered_json to_json(const TokenNeededEvent& e) {
  nlohmann::ordered_json out;
  out["reason"] = e.reason;
  return out;
}

nlohmann::ordered_json to_json(const AllCompleteEvent& e) {
  nlohmann::ordered_json out;
  out["totalProcessed"] = e.total_processed;
  out["succeeded"] = e.succeeded;
  out["failed"] = e.failed;
  return out;
}

void EngineEvents::processing(const ProcessingEvent& e) const {
  send("session_engine:processing", to_json(e));
}
void EngineEvents::session_created(const SessionCreatedEvent& e) const {
  send("session_engine:session_created", to_json(e));
}
void EngineEvents::upload_complete(const UploadCompleteEvent& e) const {
  send("session_engine:upload_complete", to_json(e));
}
void EngineEvents::task_failed(const TaskFailedEvent& e) const {
  send("session_engine:task_failed", to_json(e));
}
void EngineEvents::note_triggered(const NoteTriggeredEvent& e) const {
  send("session_engine:note_triggered", to_json(e));
}
void EngineEvents::note_failed(const NoteFailedEvent& e) const {
  send("session_engine:note_failed", to_json(e));
}
void EngineEvents::token_needed(const TokenNeededEvent& e) const {
  send("session_engine:token_needed", to_json(e));
}
void EngineEvents::all_complete(const AllCompleteEvent& e) const {
  send("session_engine:all_complete", to_json(e));
}

void EngineEvents::send(std::string_view event, const nlohmann::ordered_json& payload) const {
  if (!sink_) return;
  try {
    sink_(event, payload);
  } catch (const std::exception&) {
    // An event the UI misses never changes the course of the work.
  }
}

}  // namespace tavio::app::engine
