#pragma once
// The hot-key worker's handling of the hook's messages, one at a time: the chord's gesture
// (tells the recording thread to start, stop or wait for a second tap), key capture for the
// settings page ("hotkey:key_captured", "hotkey:chord_committed") and Escape while the widget
// shows ("widget:escape-pressed", cancelling a running dictation).

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/hotkey/gesture.h"
#include "app/hotkey/hook_state.h"
#include "app/hotkey/hotkey_dictation.h"
#include "runtime/mpsc.h"

namespace tavio::app::hotkey {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

class HotkeyWorker {
 public:
  HotkeyWorker(HookState& hook, ListenerState& listener, HotkeyDictation& dictation,
               std::shared_ptr<HotkeyRecordingState> state,
               runtime::mpsc::Sender<RecordingThreadMessage> to_recording, SteadyNow now);

  void handle(const ThreadMessage& message);

 private:
  void chord_down();
  void chord_up();
  void key_captured(std::uint32_t wparam, std::uint32_t lparam);
  void escape_pressed();
  void chord_committed();
  void send(RecordingThreadMessage message);

  HookState& hook_;
  ListenerState& listener_;
  HotkeyDictation& dictation_;
  std::shared_ptr<HotkeyRecordingState> state_;
  runtime::mpsc::Sender<RecordingThreadMessage> to_recording_;
  SteadyNow now_;
};

// The payload of "hotkey:key_captured".
nlohmann::ordered_json key_captured_payload(std::uint16_t vk, bool extended, ModifierMask held);

}  // namespace tavio::app::hotkey
