#include "app/hotkey/hotkey_worker.h"

#include "app/hotkey/key_names.h"
#include "app/hotkey/recording_thread.h"
#include "base/log.h"

namespace tavio::app::hotkey {
namespace {

constexpr std::string_view kHotkeyWorkerTarget = "app::global_hotkey";

}  // namespace

nlohmann::ordered_json key_captured_payload(std::uint16_t vk, bool extended, ModifierMask held) {
  nlohmann::ordered_json payload;
  payload["vkCode"] = vk;
  auto name = vk_to_key_name(vk, extended);
  payload["keyName"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
  payload["isModifier"] = is_modifier_vk(vk);
  nlohmann::ordered_json modifiers;
  modifiers["ctrlLeft"] = (held & 0x01) != 0;
  modifiers["ctrlRight"] = (held & 0x02) != 0;
  modifiers["shiftLeft"] = (held & 0x04) != 0;
  modifiers["shiftRight"] = (held & 0x08) != 0;
  modifiers["altLeft"] = (held & 0x10) != 0;
  modifiers["altRight"] = (held & 0x20) != 0;
  modifiers["windowsLeft"] = (held & 0x40) != 0;
  modifiers["windowsRight"] = (held & 0x80) != 0;
  payload["modifiers"] = std::move(modifiers);
  return payload;
}

HotkeyWorker::HotkeyWorker(HookState& hook, ListenerState& listener, HotkeyDictation& dictation,
                           std::shared_ptr<HotkeyRecordingState> state,
                           runtime::mpsc::Sender<RecordingThreadMessage> to_recording,
                           SteadyNow now)
    : hook_(hook),
      listener_(listener),
      dictation_(dictation),
      state_(std::move(state)),
      to_recording_(std::move(to_recording)),
      now_(std::move(now)) {}

void HotkeyWorker::handle(const ThreadMessage& message) {
  switch (message.message) {
    case HotkeyThreadMessage::ChordDown: return chord_down();
    case HotkeyThreadMessage::ChordUp: return chord_up();
    case HotkeyThreadMessage::KeyCaptured: return key_captured(message.wparam, message.lparam);
    case HotkeyThreadMessage::EscapePressed: return escape_pressed();
    case HotkeyThreadMessage::ChordCommitted: return chord_committed();
  }
}

void HotkeyWorker::send(RecordingThreadMessage message) {
  // A recording thread that has gone needs nothing more.
  (void)to_recording_.try_send(message);
}

void HotkeyWorker::chord_down() {
  const bool enabled = listener_.dictation_enabled;
  TAVIO_DEBUG(kHotkeyWorkerTarget, "[Dictation] chord DOWN received in worker, dictation_enabled={}", enabled);
  if (!enabled) return;
  std::optional<RecordingThreadMessage> out;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->chord_down) return;
    state_->chord_down = true;
    state_->pressed_at = now_();
    switch (state_->phase) {
      case RecordingPhase::Idle:
        state_->phase = RecordingPhase::Holding;
        out = RecordingThreadMessage::StartRecording;
        break;
      case RecordingPhase::Holding: break;
      case RecordingPhase::AwaitingSecondTap:
        state_->phase = RecordingPhase::Handsfree;
        out = RecordingThreadMessage::DoubleTapConfirmed;
        break;
      case RecordingPhase::Handsfree:
        if (dictation_.pipeline_state() == kPipelineRecording) {
          out = RecordingThreadMessage::StopHandsfree;
        } else {
          TAVIO_INFO(kHotkeyWorkerTarget,
                     "[Dictation] Pipeline already stopped during handsfree — treating tap as new "
                     "start");
          state_->phase = RecordingPhase::Holding;
          out = RecordingThreadMessage::StartRecording;
        }
        break;
    }
  }
  if (out) send(*out);
}

void HotkeyWorker::chord_up() {
  const bool enabled = listener_.dictation_enabled;
  TAVIO_DEBUG(kHotkeyWorkerTarget, "[Dictation] chord UP received in worker, dictation_enabled={}", enabled);
  if (!enabled) return;
  RecordingThreadMessage out = RecordingThreadMessage::HoldReleased;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->chord_down) return;
    state_->chord_down = false;
    if (state_->phase != RecordingPhase::Holding) return;
    const auto held = state_->pressed_at ? now_() - *state_->pressed_at
                                         : std::chrono::steady_clock::duration::zero();
    if (held >= kHoldThreshold) {
      state_->phase = RecordingPhase::Idle;
      out = RecordingThreadMessage::HoldReleased;
    } else {
      state_->phase = RecordingPhase::AwaitingSecondTap;
      out = RecordingThreadMessage::TapReleased;
    }
  }
  send(out);
}

void HotkeyWorker::key_captured(std::uint32_t wparam, std::uint32_t lparam) {
  const auto vk = static_cast<std::uint16_t>(wparam & 0xFFFF);
  const bool extended = (wparam >> 16) & 1;
  auto payload = key_captured_payload(vk, extended, static_cast<ModifierMask>(lparam));
  if (!is_modifier_vk(vk)) {
    hook_.captured_modifiers = 0;
    hook_.key_capture_active = false;
  }
  if (auto sent = dictation_.emit("hotkey:key_captured", std::move(payload)); !sent) {
    TAVIO_ERROR(kHotkeyWorkerTarget, "[Dictation] Failed to emit hotkey:key_captured: {}", sent.error());
  }
}

void HotkeyWorker::escape_pressed() {
  if (dictation_.pipeline_state() != kPipelineIdle) cancel_dictation_on_escape(dictation_);
  if (auto sent = dictation_.emit("widget:escape-pressed", nullptr); !sent) {
    TAVIO_ERROR(kHotkeyWorkerTarget, "[Dictation] Failed to emit {}: {}", "widget:escape-pressed", sent.error());
  }
}

void HotkeyWorker::chord_committed() {
  hook_.captured_modifiers = 0;
  hook_.key_capture_active = false;
  if (auto sent = dictation_.emit("hotkey:chord_committed", nlohmann::json::object()); !sent) {
    TAVIO_ERROR(kHotkeyWorkerTarget, "[Dictation] Failed to emit hotkey:chord_committed: {}", sent.error());
  }
}

}  // namespace tavio::app::hotkey
