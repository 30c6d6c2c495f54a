#pragma once
// The engine's events to the UI ("session_engine:…"), one payload record per event. Payloads
// are written with their keys in a fixed order; an absent optional text is null, except
// "errorCode", which is left out. A failed emission is dropped: the work goes on.

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavio::app::engine {

struct ProcessingEvent {
  std::string task_id;
  std::string step;  // "creating_session", "hardware_transcription", "uploading", ...
  std::uint32_t processed_tasks = 0;
  std::uint32_t received_tasks = 0;
};

struct SessionCreatedEvent {
  std::string task_id;
  std::string session_id;
  std::optional<std::string> recording_timestamp;
};

struct UploadCompleteEvent {
  std::string task_id;
  std::string session_id;
  std::uint32_t processed_tasks = 0;
  std::uint32_t received_tasks = 0;
};

struct TaskFailedEvent {
  std::string task_id;
  std::optional<std::string> session_id;  // null when the task failed before a session existed
  std::string step;
  std::string error;
  std::optional<std::string> error_code;  // left out of the payload when absent
  bool will_retry = false;
};

struct NoteTriggeredEvent {
  std::string task_id;
  std::string session_id;
};

struct NoteFailedEvent {
  std::string task_id;
  std::string session_id;
  std::string error;
};

struct TokenNeededEvent {
  std::string reason;  // "expired" or "unauthorized"
};

struct AllCompleteEvent {
  std::uint32_t total_processed = 0;
  std::uint32_t succeeded = 0;
  std::uint32_t failed = 0;
};

nlohmann::ordered_json to_json(const ProcessingEvent& e);
nlohmann::ordered_json to_json(const SessionCreatedEvent& e);
nlohmann::ordered_json to_json(const UploadCompleteEvent& e);
nlohmann::ordered_json to_json(const TaskFailedEvent& e);
nlohmann::ordered_json to_json(const NoteTriggeredEvent& e);
nlohmann::ordered_json to_json(const NoteFailedEvent& e);
nlohmann::ordered_json to_json(const TokenNeededEvent& e);
nlohmann::ordered_json to_json(const AllCompleteEvent& e);

// Where the events go: every window of the application, or a test's list.
using EventSink =
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

class EngineEvents {
 public:
  EngineEvents() = default;
  explicit EngineEvents(EventSink sink) : sink_(std::move(sink)) {}

  void processing(const ProcessingEvent& e) const;
  void session_created(const SessionCreatedEvent& e) const;
  void upload_complete(const UploadCompleteEvent& e) const;
  void task_failed(const TaskFailedEvent& e) const;
  void note_triggered(const NoteTriggeredEvent& e) const;
  void note_failed(const NoteFailedEvent& e) const;
  void token_needed(const TokenNeededEvent& e) const;
  void all_complete(const AllCompleteEvent& e) const;

 private:
  void send(std::string_view event, const nlohmann::ordered_json& payload) const;
  EventSink sink_;
};

}  // namespace tavio::app::engine
