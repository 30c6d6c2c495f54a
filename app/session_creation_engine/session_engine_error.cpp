#include "app/session_creation_engine/session_engine_error.h"

#include <nlohmann/json.hpp>

namespace tavio::app::engine {

std::string SessionEngineError::message() const {
  switch (kind_) {
    case Kind::not_running:
      return "Engine is not running";
    case Kind::already_running:
      return "Engine is already running";
    case Kind::auth_missing:
      return "Auth token not available";
    case Kind::creation_failed:
      return "Session creation failed: " + text_;
    case Kind::upload_failed:
      return "Upload failed: " + text_;
    case Kind::note_generation_failed:
      return "Note generation failed: " + text_;
    case Kind::io:
      return "IO error: " + text_;
    case Kind::invalid_base_url:
      return text_;
  }
  return text_;
}

std::string_view SessionEngineError::code() const {
  switch (kind_) {
    case Kind::not_running:
      return "SESSION_ENGINE_NOT_RUNNING";
    case Kind::already_running:
      return "SESSION_ALREADY_RUNNING";
    case Kind::auth_missing:
      return "SESSION_AUTH_MISSING";
    case Kind::creation_failed:
      return "SESSION_CREATION_FAILED";
    case Kind::upload_failed:
      return "SESSION_UPLOAD_FAILED";
    case Kind::note_generation_failed:
      return "SESSION_NOTE_GENERATION_FAILED";
    case Kind::io:
      return "SESSION_IO_ERROR";
    case Kind::invalid_base_url:
      return "SESSION_INVALID_BASE_URL";
  }
  return "SESSION_IO_ERROR";
}

nlohmann::ordered_json SessionEngineError::to_json() const {
  nlohmann::ordered_json out;
  out["message"] = message();
  out["error_code"] = code();
  return out;
}

}  // namespace tavio::app::engine
