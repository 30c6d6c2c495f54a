#pragma once
// The values the hot-key threads share: the hook procedure's chord tracking and the key
// capture, and the listener's flags, counters and slots. All start empty; each lives as long as
// the hot-key service. Atomics are sequentially consistent; the slots have a lock each, held
// for one operation on what they hold.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/hotkey/modifier_mask.h"
#include "app/hotkey/thread_message.h"
#include "platform/keyboard/keyboard_hook.h"

namespace tavio::app::hotkey {

struct HookState {
  std::atomic<ModifierMask> held_modifiers{0};
  std::atomic<bool> chord_active{false};
  std::atomic<bool> chord_key_down{false};
  std::atomic<bool> chord_key_swallowed{false};
  std::atomic<bool> mod_only_down_consumed{false};
  std::atomic<bool> escape_swallowed{false};
  std::atomic<bool> key_capture_active{false};
  std::atomic<ModifierMask> captured_modifiers{0};

  // Zeroed by a listener restart, all but the key capture switch.
  void reset_chord_tracking() {
    held_modifiers = 0;
    chord_active = false;
    chord_key_down = false;
    chord_key_swallowed = false;
    mod_only_down_consumed = false;
    escape_swallowed = false;
    captured_modifiers = 0;
  }
};

// A thread of the listener reached by its queue; the number is only for the logs.
struct ThreadSlot {
  std::shared_ptr<MessageQueue> queue;
  std::uint64_t id = 0;
};

struct ListenerState {
  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> dictation_enabled{false};
  std::atomic<bool> ping_acknowledged{false};
  std::atomic<std::uint64_t> hook_calls{0};
  std::atomic<std::uint64_t> chord_detects{0};
  std::atomic<std::uint32_t> last_vk{0};

  // WORKER_THREAD_ID and HOOK_THREAD_ID.
  std::atomic<std::shared_ptr<MessageQueue>> worker;
  std::atomic<std::shared_ptr<MessageQueue>> hook_thread;

  std::mutex stop_event_mutex;
  std::shared_ptr<platform::keyboard::StopEvent> stop_event;  // STOP_EVENT
  std::mutex hook_mutex;
  std::shared_ptr<platform::keyboard::KeyboardHook> hook;  // HOOK_HANDLE

  bool post_to_worker(ThreadMessage message) {
    auto queue = worker.load();
    return queue && queue->post(message);
  }
  bool has_worker() const { return worker.load() != nullptr; }
};

}  // namespace tavio::app::hotkey
