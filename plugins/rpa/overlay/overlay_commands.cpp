#include "plugins/rpa/overlay/overlay_commands.h"

#include <fmt/format.h>

#include "plugins/rpa/lib/command_frame.h"
#include "plugins/rpa/overlay/overlay_control.h"
#include "plugins/rpa/overlay/overlay_state.h"

namespace tavio::rpa {

void overlay_hide_handler(shell::Call call) {
  overlay_hide(call.app);
  call.resolve(nullptr);
}

void overlay_set_enabled_handler(shell::Call call) {
  auto state = call.app.try_state<OverlayState>();
  if (!state) {
    call.reject(fmt::format("state not managed for command `{}`", call.command));
    return;
  }
  auto enabled = call.arg<bool>("enabled");
  if (!enabled) {
    call.reject(enabled.error());
    return;
  }
  overlay_set_enabled(*state, *enabled);
  call.resolve(nullptr);
}

boost::asio::awaitable<void> overlay_enter_agent_mode_command(shell::Call call) {
  auto entered = overlay_enter_agent_mode(call.app);
  if (!entered) {
    answer(call, std::unexpected(entered.error()));
    co_return;
  }
  answer(call, nlohmann::ordered_json(nullptr));
}

boost::asio::awaitable<void> overlay_exit_agent_mode_command(shell::Call call) {
  overlay_exit_agent_mode(call.app);
  call.resolve(nullptr);
  co_return;
}

}  // namespace tavio::rpa
