#include "plugins/rpa/lib/hooks.h"

#include <functional>
#include <map>
#include <memory>
#include <string_view>

#include "base/log.h"
#include "plugins/rpa/commands/batch/batch_command.h"
#include "plugins/rpa/commands/element.h"
#include "plugins/rpa/commands/element_action.h"
#include "plugins/rpa/commands/input.h"
#include "plugins/rpa/commands/screenshot.h"
#include "plugins/rpa/commands/session.h"
#include "plugins/rpa/commands/window.h"
#include "plugins/rpa/platform/rpa_platform.h"
#include "plugins/rpa/lib/command_table.h"
#include "plugins/rpa/overlay/overlay_commands.h"
#include "plugins/rpa/overlay/overlay_control.h"
#include "plugins/rpa/overlay/overlay_shortcut.h"
#include "plugins/rpa/overlay/overlay_state.h"
#include "plugins/rpa/overlay/overlay_window.h"
#include "plugins/rpa/session/session_state.h"
#include "shell/async_command.h"

namespace tavio::rpa {
namespace {

constexpr std::string_view kTarget = "rpa::plugin";

using Handler = shell::PluginBuilder::CommandHandler;

// The commands built so far, by name. A name of the table that is missing here is not answered
// by the plugin yet, so the shell reports it as an unknown command.
const std::map<std::string_view, Handler>& built_commands() {
  static const std::map<std::string_view, Handler> handlers = {
      {"create_session", shell::async_command(create_session_command)},
      {"destroy_session", shell::async_command(destroy_session_command)},
      {"find_element", shell::async_command(find_element_command)},
      {"find_all_elements", shell::async_command(find_all_elements_command)},
      {"element_click", shell::async_command(element_click_command)},
      {"element_type", shell::async_command(element_type_command)},
      {"element_set_value", shell::async_command(element_set_value_command)},
      {"list_windows", shell::async_command(list_windows_command)},
      {"focus_window", shell::async_command(focus_window_command)},
      {"check_window_capability", shell::async_command(check_window_capability_command)},
      {"click", shell::async_command(click_command)},
      {"move_mouse", shell::async_command(move_mouse_command)},
      {"drag", shell::async_command(drag_command)},
      {"mouse_button", shell::async_command(mouse_button_command)},
      {"cursor_position", shell::async_command(cursor_position_command)},
      {"scroll", shell::async_command(scroll_command)},
      {"type_text", shell::async_command(type_text_command)},
      {"press_key", shell::async_command(press_key_command)},
      {"hold_key", shell::async_command(hold_key_command)},
      {"wait", shell::async_command(wait_command)},
      {"screenshot", shell::async_command(screenshot_command)},
      {"zoom", shell::async_command(zoom_command)},
      {"get_capabilities", shell::async_command(get_capabilities_command)},
      {"execute_batch", shell::async_command(execute_batch_command)},
      {"overlay_hide", overlay_hide_handler},
      {"overlay_set_enabled", overlay_set_enabled_handler},
      {"overlay_enter_agent_mode", shell::async_command(overlay_enter_agent_mode_command)},
      {"overlay_exit_agent_mode", shell::async_command(overlay_exit_agent_mode_command)},
  };
  return handlers;
}

void drop_session_at_exit(const shell::AppHandle& app) {
  TAVIO_INFO(kTarget, "App exiting, cleaning up RPA sessions");
  // Buttons and keys go up whatever a command holds: the user keeps the desktop after we exit.
  if (auto platform = app.try_state<RpaPlatform>()) {
    platform->exiting.store(true);
    if (platform->uia.input) platform->held->release_all(*platform->uia.input);
  }
  auto state = app.try_state<RpaSessionState>();
  if (!state) return;
  // Never waits: the main thread must not stall at exit behind a command.
  auto guard = state->session.try_lock();
  if (!guard) {
    TAVIO_DEBUG(kTarget, "Could not acquire lock during exit — cleanup skipped");
    return;
  }
  (**guard).reset();
}

}  // namespace

shell::Result<> rpa_plugin_setup(const shell::AppHandle& app, platform::uia::UiaPlatform platform,
                                 KeyboardFactory keyboard) {
  app.manage(std::make_shared<RpaSessionState>());
  auto shortcut = std::make_shared<OverlayShortcutState>();
  shortcut->keyboard = std::move(keyboard);
  app.manage(std::move(shortcut));
  app.manage(std::make_shared<RpaPlatform>(std::move(platform)));
  app.manage(std::make_shared<OverlayState>());
  TAVIO_INFO(kTarget, "RPA plugin initialized");
  return {};
}

void rpa_on_event(const shell::AppHandle& app, const shell::RunEvent& event) {
  if (std::holds_alternative<shell::run_events::Ready>(event)) {
    init_panel(app);
    register_overlay_shortcut(app);
  } else if (const auto* load = std::get_if<shell::run_events::PageLoaded>(&event)) {
    on_overlay_page_load(app, load->label, load->load);
  } else if (std::holds_alternative<shell::run_events::Exit>(event)) {
    unregister_overlay_shortcut(app);
    drop_session_at_exit(app);
  }
}

bool rpa_invoke_handler(shell::Call& call) {
  const RpaCommandSpec* spec = find_rpa_command(call.command);
  if (spec == nullptr) return false;
  const auto& handlers = built_commands();
  auto handler = handlers.find(spec->name);
  if (handler == handlers.end()) return false;
  handler->second(std::move(call));
  return true;
}

std::vector<std::string> rpa_answered_commands() {
  std::vector<std::string> names;
  for (const auto& spec : kRpaCommands) {
    if (built_commands().contains(spec.name)) names.emplace_back(spec.name);
  }
  return names;
}

}  // namespace tavio::rpa
