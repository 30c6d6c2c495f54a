#include "plugins/rpa/commands/screenshot.h"

#include "base/log.h"
#include "plugins/rpa/lib/command_frame.h"
#include "plugins/rpa/lib/int_args.h"
#include "plugins/rpa/lib/take_arg.h"
#include "plugins/rpa/platform/rpa_platform.h"
#include "plugins/rpa/types/records_json.h"
#include "runtime/runtime.h"

namespace tavio::rpa {

boost::asio::awaitable<void> screenshot_command(shell::Call call) {
  std::string session_id;
  if (!take(call, call.arg<std::string>("sessionId"), session_id)) co_return;
  auto state = session_state_of(call);
  if (!state) co_return;
  auto platform = platform_of(call);
  if (!platform) co_return;
  SessionBoundCall spec{std::move(session_id), CommandTrace{"screenshot", {}, false}, false,
                        std::nullopt, nullptr};
  BlockingBody body = [platform](BlockingContext&) -> CommandResult {
    TAVIO_INFO("rpa::cmd", "screenshot: capturing");
    auto shot = new_screen_backend(*platform)->screenshot();
    TAVIO_LOG_FIELDS(log::Level::info, "rpa::cmd", ({{"success", shot ? "true" : "false"}}),
                     "screenshot: capture done");
    if (!shot) return std::unexpected(shot.error());
    return serialize(*shot);
  };
  co_await run_session_bound(std::move(call), std::move(state), std::move(spec), std::move(body));
}

boost::asio::awaitable<void> zoom_command(shell::Call call) {
  std::string session_id;
  ZoomRegion region;
  if (!take(call, call.arg<std::string>("sessionId"), session_id)) co_return;
  if (!take(call, int_arg<std::uint32_t>(call, "x0"), region.x0)) co_return;
  if (!take(call, int_arg<std::uint32_t>(call, "y0"), region.y0)) co_return;
  if (!take(call, int_arg<std::uint32_t>(call, "x1"), region.x1)) co_return;
  if (!take(call, int_arg<std::uint32_t>(call, "y1"), region.y1)) co_return;
  auto state = session_state_of(call);
  if (!state) co_return;
  auto platform = platform_of(call);
  if (!platform) co_return;
  SessionBoundCall spec{std::move(session_id), std::nullopt, false, std::nullopt, nullptr};
  BlockingBody body = [platform, region](BlockingContext&) -> CommandResult {
    auto shot = new_screen_backend(*platform)->zoom(region);
    if (!shot) return std::unexpected(shot.error());
    return serialize(*shot);
  };
  co_await run_session_bound(std::move(call), std::move(state), std::move(spec), std::move(body));
}

boost::asio::awaitable<void> get_capabilities_command(shell::Call call) {
  auto platform = platform_of(call);
  if (!platform) co_return;
  auto job = [platform]() -> CommandResult {
    auto info = new_screen_backend(*platform)->screen_info();
    if (!info) return std::unexpected(info.error());
    return serialize(*info);
  };
  auto joined = co_await call.app.runtime().spawn_blocking(std::move(job));
  if (!joined) {
    answer(call, std::unexpected(RpaError::internal("Task join error: " + joined.error().to_string())));
    co_return;
  }
  answer(call, *joined);
}

}  // namespace tavio::rpa
