#pragma once
// What the session-engine commands need from the session creation engine. Its subsystem
// implements this and reaches SessionEngineState through the context's application. A failure
// is the engine's error object ({"message", "error_code"}), with which the call is rejected.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "app/ipc/command_context.h"

namespace tavio::app {

class SessionEngineCommands {
 public:
  using Result = boost::asio::awaitable<std::expected<void, nlohmann::json>>;

  virtual ~SessionEngineCommands() = default;

  virtual Result start(std::string user_id, CommandContext ctx) = 0;
  // Holds a bearer token: never log it.
  virtual Result provide_token(std::string token, std::string base_url, CommandContext ctx) = 0;
  virtual Result clear_token(CommandContext ctx) = 0;
  virtual Result invalidate_note_defaults_cache(CommandContext ctx) = 0;
};

}  // namespace tavio::app
