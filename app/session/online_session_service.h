#pragma once
// The online-session commands of the application ("quorvelle_session_start", "…_stop",
// "…_get_state", "…_refresh_token") on the managed QuorvelleOnlineSession. The stop's bounds
// are read from the environment once, when the service is made.

#include "app/ipc/online_session_commands.h"
#include "app/session/online_session_settings.h"

namespace tavio::app {

class OnlineSessionService final : public OnlineSessionCommands {
 public:
  explicit OnlineSessionService(OnlineSessionSettings settings) : settings_(settings) {}

  runtime::LockPlace reserve_place(const shell::AppHandle& app) override;
  Result<void> start(StartSessionParams params, CommandContext ctx) override;
  Result<std::optional<OnlineSessionSummary>> stop(std::optional<bool> is_interrupted,
                                                   std::optional<std::string> user_id,
                                                   CommandContext ctx) override;
  Result<OnlineSessionStatus> get_state(CommandContext ctx) override;
  Result<void> refresh_token(RefreshTokenParams params, CommandContext ctx) override;

 private:
  OnlineSessionSettings settings_;
};

}  // namespace tavio::app
