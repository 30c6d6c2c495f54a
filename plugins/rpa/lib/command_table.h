#pragma once
// The plugin's 28 commands: how each runs and whether it needs the active session. Names are
// matched exactly, byte for byte.

#include <array>
#include <cstdint>
#include <string_view>

namespace tavio::rpa {

enum class CommandRuns : std::uint8_t {
  asynchronous,  // a task on the run time
  blocking,      // a task whose body runs on the blocking pool
  pause,         // a task that pauses without the blocking pool
  synchronous,   // on the thread that delivers the call, answered before dispatch returns
};

struct RpaCommandSpec {
  std::string_view name;
  CommandRuns runs;
  bool session_bound;
  bool main_thread_handle;  // the body gets a handle for main-thread work (input commands)
};

inline constexpr std::array<RpaCommandSpec, 28> kRpaCommands = {{
    {"create_session", CommandRuns::asynchronous, false, false},
    {"destroy_session", CommandRuns::asynchronous, false, false},
    {"find_element", CommandRuns::blocking, true, false},
    {"find_all_elements", CommandRuns::blocking, true, false},
    {"element_click", CommandRuns::blocking, true, true},
    {"element_type", CommandRuns::blocking, true, true},
    {"element_set_value", CommandRuns::blocking, true, true},
    {"list_windows", CommandRuns::blocking, true, false},
    {"focus_window", CommandRuns::blocking, true, false},
    {"check_window_capability", CommandRuns::blocking, true, false},
    {"click", CommandRuns::blocking, true, true},
    {"move_mouse", CommandRuns::blocking, true, true},
    {"drag", CommandRuns::blocking, true, true},
    {"mouse_button", CommandRuns::blocking, true, true},
    {"cursor_position", CommandRuns::blocking, true, true},
    {"scroll", CommandRuns::blocking, true, true},
    {"type_text", CommandRuns::blocking, true, true},
    {"press_key", CommandRuns::blocking, true, true},
    {"hold_key", CommandRuns::blocking, true, true},
    {"wait", CommandRuns::pause, true, false},
    {"screenshot", CommandRuns::blocking, true, false},
    {"zoom", CommandRuns::blocking, true, false},
    {"get_capabilities", CommandRuns::blocking, false, false},
    {"execute_batch", CommandRuns::blocking, true, true},
    {"overlay_hide", CommandRuns::synchronous, false, false},
    {"overlay_set_enabled", CommandRuns::synchronous, false, false},
    {"overlay_enter_agent_mode", CommandRuns::asynchronous, false, false},
    {"overlay_exit_agent_mode", CommandRuns::asynchronous, false, false},
}};

// The command named exactly `name`, or null.
const RpaCommandSpec* find_rpa_command(std::string_view name);

}  // namespace tavio::rpa
