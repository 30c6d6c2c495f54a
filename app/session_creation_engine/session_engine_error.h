#pragma once
// The error of the engine's control commands: a display text and a fixed upper-case code,
// sent to the UI as {"message", "error_code"}.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace tavio::app::engine {

class SessionEngineError {
 public:
  enum class Kind {
    not_running,
    already_running,
    auth_missing,
    creation_failed,
    upload_failed,
    note_generation_failed,
    io,
    invalid_base_url,  // the base URL the UI handed over is refused (no token goes to it)
  };

  static SessionEngineError not_running() { return {Kind::not_running, {}}; }
  static SessionEngineError already_running() { return {Kind::already_running, {}}; }
  static SessionEngineError auth_missing() { return {Kind::auth_missing, {}}; }
  static SessionEngineError creation_failed(std::string text) {
    return {Kind::creation_failed, std::move(text)};
  }
  static SessionEngineError upload_failed(std::string text) {
    return {Kind::upload_failed, std::move(text)};
  }
  static SessionEngineError note_generation_failed(std::string text) {
    return {Kind::note_generation_failed, std::move(text)};
  }
  static SessionEngineError io(std::string text) { return {Kind::io, std::move(text)}; }
  static SessionEngineError invalid_base_url(std::string text) {
    return {Kind::invalid_base_url, std::move(text)};
  }

  Kind kind() const { return kind_; }
  std::string message() const;
  std::string_view code() const;
  nlohmann::ordered_json to_json() const;

 private:
  SessionEngineError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace tavio::app::engine
