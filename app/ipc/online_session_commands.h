#pragma once
// What the online-session commands need from the online (streaming) session. Its subsystem
// implements this; each body reaches QuorvelleOnlineSession through the context's
// application. The dispatcher turns the results into envelopes with the online-session codes.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "app/ipc/command_context.h"
#include "app/ipc/online_session_error.h"
#include "app/ipc/online_session_records.h"
#include "runtime/async_mutex.h"

namespace tavio::app {

class OnlineSessionCommands {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<std::expected<T, OnlineSessionError>>;

  virtual ~OnlineSessionCommands() = default;

  // The place of a call in the session's line of commands, taken as the call arrives; they then
  // run in the order they came (CommandContext::place). Empty where there is no session.
  virtual runtime::LockPlace reserve_place(const shell::AppHandle& app) = 0;

  virtual Result<void> start(StartSessionParams params, CommandContext ctx) = 0;
  // The stopped session's totals, or none.
  virtual Result<std::optional<OnlineSessionSummary>> stop(std::optional<bool> is_interrupted,
                                                           std::optional<std::string> user_id,
                                                           CommandContext ctx) = 0;
  virtual Result<OnlineSessionStatus> get_state(CommandContext ctx) = 0;
  virtual Result<void> refresh_token(RefreshTokenParams params, CommandContext ctx) = 0;
};

}  // namespace tavio::app
