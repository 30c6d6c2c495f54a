#pragma once
// The engine's control commands as the application's command table calls them: start, hand
// over a token, clear it, forget the note defaults. State lives in the managed
// SessionEngineState; the engine is bound to the user it was started for.

#include <functional>
#include <memory>
#include <string>

#include "app/ipc/session_engine_commands.h"
#include "app/session_creation_engine/engine_loop.h"
#include "app/session_creation_engine/session_engine_error.h"
#include "app/session_creation_engine/session_engine_state.h"

namespace tavio::app::engine {

class SessionEngineService : public SessionEngineCommands {
 public:
  struct Options {
    TaskProcessor processor;
    net::ClientOptions client_options = engine_client_options();
    std::chrono::milliseconds token_wait_limit = kTokenWaitLimit;
  };

  explicit SessionEngineService(Options options) : options_(std::move(options)) {}

  Result start(std::string user_id, CommandContext ctx) override;
  Result provide_token(std::string token, std::string base_url, CommandContext ctx) override;
  Result clear_token(CommandContext ctx) override;
  Result invalidate_note_defaults_cache(CommandContext ctx) override;

  // The command bodies on a given state, with the engine's events going to `events`.
  boost::asio::awaitable<std::expected<void, SessionEngineError>> start_on(
      SessionEngineState& state, runtime::Runtime& runtime, EventSink events, std::string user_id);
  static boost::asio::awaitable<std::expected<void, SessionEngineError>> provide_on(
      SessionEngineState& state, std::string token, std::string base_url);
  static boost::asio::awaitable<void> clear_on(SessionEngineState& state);
  static boost::asio::awaitable<void> invalidate_on(SessionEngineState& state);

 private:
  Options options_;
};

// Events of the engine to every window of the application.
EventSink app_event_sink(shell::AppHandle app);

}  // namespace tavio::app::engine
