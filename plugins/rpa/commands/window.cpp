#include "plugins/rpa/commands/window.h"

#include "plugins/rpa/lib/command_frame.h"
#include "plugins/rpa/lib/int_args.h"
#include "plugins/rpa/lib/take_arg.h"
#include "plugins/rpa/platform/rpa_platform.h"
#include "plugins/rpa/types/records_json.h"

namespace tavio::rpa {
namespace {

struct WindowCall {
  std::string session_id;
  std::uint64_t window_handle = 0;
};

boost::asio::awaitable<void> run_window_command(shell::Call call, WindowCall args,
                                                bool has_handle, BlockingBody body) {
  auto state = session_state_of(call);
  if (!state) co_return;
  SessionBoundCall spec{std::move(args.session_id), std::nullopt, false, std::nullopt, nullptr};
  if (has_handle && args.window_handle == 0) {
    spec.refuse_after_check = RpaError::invalid_argument("window handle must not be 0");
  }
  co_await run_session_bound(std::move(call), std::move(state), std::move(spec), std::move(body));
}

// A command on one window: "sessionId" and a "windowHandle" that must not be 0.
template <typename Step>
boost::asio::awaitable<void> run_handle_command(shell::Call call, Step step) {
  WindowCall args;
  if (!take(call, call.arg<std::string>("sessionId"), args.session_id)) co_return;
  if (!take(call, int_arg<std::uint64_t>(call, "windowHandle"), args.window_handle)) co_return;
  auto platform = platform_of(call);
  if (!platform) co_return;
  BlockingBody body = [platform, handle = args.window_handle,
                       step = std::move(step)](BlockingContext&) mutable -> CommandResult {
    return step(*platform, handle);
  };
  co_await run_window_command(std::move(call), std::move(args), true, std::move(body));
}

}  // namespace

boost::asio::awaitable<void> list_windows_command(shell::Call call) {
  WindowCall args;
  if (!take(call, call.arg<std::string>("sessionId"), args.session_id)) co_return;
  auto platform = platform_of(call);
  if (!platform) co_return;
  BlockingBody body = [platform](BlockingContext&) -> CommandResult {
    auto windows = new_screen_backend(*platform)->list_windows();
    if (!windows) return std::unexpected(windows.error());
    auto out = nlohmann::ordered_json::array();
    for (const auto& window : *windows) out.push_back(serialize(window));
    return out;
  };
  co_await run_window_command(std::move(call), std::move(args), false, std::move(body));
}

boost::asio::awaitable<void> focus_window_command(shell::Call call) {
  auto step = [](const RpaPlatform& platform, std::uint64_t handle) -> CommandResult {
    auto focused = new_screen_backend(platform)->focus_window(handle);
    if (!focused) return std::unexpected(focused.error());
    return nlohmann::ordered_json(nullptr);
  };
  co_await run_handle_command(std::move(call), std::move(step));
}

boost::asio::awaitable<void> check_window_capability_command(shell::Call call) {
  auto step = [](const RpaPlatform& platform, std::uint64_t handle) -> CommandResult {
    auto capability = new_capability_checker(platform)->check_window(handle);
    if (!capability) return std::unexpected(capability.error());
    return serialize(*capability);
  };
  co_await run_handle_command(std::move(call), std::move(step));
}

}  // namespace tavio::rpa
