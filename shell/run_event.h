#pragma once
// What the loop reports to the application's run-event handler and to every plugin's hook.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "shell/window_event.h"

namespace tavio::shell {

namespace run_events {

// The windows exist and the setup closure has run; the first event of every run.
struct Ready {};
// The program is about to end: an explicit exit(code), or the last visible window went away
// (no code). Any receiver may prevent() it and the program goes on.
struct ExitRequested {
  std::optional<int> code;
  std::shared_ptr<std::atomic<bool>> prevented = std::make_shared<std::atomic<bool>>(false);
  void prevent() const { prevented->store(true); }
  bool is_prevented() const { return prevented->load(); }
};
// The last event: the windows are gone and the loop ends with `code` when every receiver
// returned.
struct Exit {
  int code = 0;
};
struct WindowEventOccurred {
  std::string label;
  WindowEvent event;
};
struct PageLoaded {
  std::string label;
  PageLoad load;
};

}  // namespace run_events

using RunEvent = std::variant<run_events::Ready, run_events::ExitRequested, run_events::Exit,
                              run_events::WindowEventOccurred, run_events::PageLoaded>;

}  // namespace tavio::shell
