#pragma once
// The hot-key listener: a set of threads around one keyboard hook, started the first time
// dictation is switched on, stopped at exit, and restarted by its health monitor when the hook
// stops answering pings. Each start belongs to a generation; a thread ends once the generation
// moves past its own. Per generation: the hook thread (pumps the hook, runs the procedure), the
// worker (the hook's messages), "hotkey-recording" and "hotkey-health-monitor".

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/hotkey/hook_state.h"
#include "app/hotkey/hotkey_dictation.h"
#include "app/hotkey/hotkey_worker.h"
#include "app/hotkey/key_names.h"
#include "platform/keyboard/keyboard_hook.h"

namespace tavio::app::hotkey {

struct ListenerOptions {
  std::chrono::milliseconds hook_start_delay{500};
  std::chrono::milliseconds pump_timeout{1000};
  std::chrono::milliseconds monitor_start_delay{3000};
  std::chrono::milliseconds monitor_period{10000};
  std::chrono::milliseconds ping_wait{2000};
  // Runs `body` on a new detached thread named `name`; false when no thread could be made.
  std::function<bool(const std::string& name, std::function<void()> body)> spawn;
  SteadyNow now;
};

class HotkeyListener {
 public:
  HotkeyListener(std::function<std::shared_ptr<platform::keyboard::KeyboardPlatform>()> keyboard,
                 std::shared_ptr<HotkeyDictation> dictation, std::function<bool()> widget_visible,
                 ListenerOptions options = {});
  ~HotkeyListener();

  HookState& hook_state();
  ListenerState& listener_state();
  ActiveHotkeyCombo& combo();

  // start_global_hotkey_listener: once; a second start while running is refused with a warning.
  void start();
  void stop();
  // What the health monitor does after two missed pings.
  void restart();
  // The keys the hook may swallow changed (chord, key capture, widget shown).
  void refresh_grab_plan();
  // Waits until every thread of every generation has ended; false at the time-out.
  bool wait_threads_ended(std::chrono::milliseconds timeout);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tavio::app::hotkey
