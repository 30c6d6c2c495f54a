#include "app/hotkey/recording_thread.h"

#include "app/dictation/dictation_result.h"
#include "base/log.h"

namespace tavio::app::hotkey {
namespace {

constexpr std::string_view kRecordingThreadTarget = "app::global_hotkey";
constexpr std::string_view kBusy = "Dictation pipeline busy - previous dictation still processing";

void emit_start(HotkeyDictation& dictation, std::string_view event,
                const dictation::DictationStartPayload& payload, std::string_view failure) {
  if (auto sent = dictation.emit(event, payload.serialize()); !sent) {
    TAVIO_ERROR(kRecordingThreadTarget, "[Dictation] {}{}", failure, sent.error());
  }
}

void refuse_start(HotkeyDictation& dictation, std::string error) {
  dictation.play(SoundCue::error);
  dictation::DictationStartPayload payload;
  payload.error = std::move(error);
  emit_start(dictation, "dictation:start", payload, "Failed to emit start event: ");
}

void start_recording(HotkeyRecordingState& state, const ListenerState& listener,
                     HotkeyDictation& dictation) {
  if (!listener.dictation_enabled) return state.reset_phase();
  if (!dictation.widget_content_ready()) {
    TAVIO_DEBUG(kRecordingThreadTarget, "[Dictation] Widget not warmed — silent no-op");
    return state.reset_phase();
  }
  if (dictation.pipeline_state() != kPipelineIdle) {
    TAVIO_WARN(kRecordingThreadTarget, "[Dictation] Pipeline busy - rejecting start");
    state.reset_phase();
    return refuse_start(dictation, std::string(kBusy));
  }
  if (auto runtime = dictation.runtime(); !runtime) {
    TAVIO_ERROR(kRecordingThreadTarget, "[Dictation] Failed to get dictation runtime: {}", runtime.error());
    state.reset_phase();
    return refuse_start(dictation, runtime.error());
  }
  auto started = dictation.start_and_wait();
  if (!started) {
    TAVIO_ERROR(kRecordingThreadTarget, "[Dictation] Failed to start native dictation: {}", started.error());
    state.reset_phase();
    return refuse_start(dictation, started.error());
  }
  TAVIO_INFO(kRecordingThreadTarget, "[Dictation] Native dictation recording started successfully (immediate)");
  dictation.play(SoundCue::start);
  dictation.show_widget();
  dictation::DictationStartPayload payload;
  payload.recording_started = true;
  payload.dictation_id = started->dictation_id;
  payload.dictation_recording_id = started->dictation_recording_id;
  emit_start(dictation, "dictation:start", payload, "Failed to emit start event: ");
}

void double_tap_window(runtime::mpsc::Receiver<RecordingThreadMessage>& receiver,
                       HotkeyRecordingState& state, HotkeyDictation& dictation) {
  auto next = receiver.recv_blocking(kDoubleTapWindow);
  if (!next) {
    if (next.error() == runtime::ChannelError::closed()) {
      TAVIO_DEBUG(kRecordingThreadTarget,
                  "[Dictation] Recording thread: channel disconnected during double-tap wait");
      return state.reset_phase();
    }
    TAVIO_INFO(kRecordingThreadTarget, "[Dictation] Double-tap window expired - stopping recording");
    state.reset_phase();
    return stop_dictation_from_hotkey(dictation);
  }
  switch (*next) {
    case RecordingThreadMessage::DoubleTapConfirmed: {
      TAVIO_INFO(kRecordingThreadTarget, "[Dictation] chord double-tap confirmed - entering HANDSFREE mode");
      dictation::DictationStartPayload payload;
      payload.recording_started = true;
      if (auto ids = dictation.current_ids()) {
        payload.dictation_id = ids->dictation_id;
        payload.dictation_recording_id = ids->dictation_recording_id;
      }
      return emit_start(dictation, "dictation:handsfree-start", payload,
                        "Failed to emit handsfree-start event: ");
    }
    case RecordingThreadMessage::StopHandsfree:
      TAVIO_DEBUG(kRecordingThreadTarget,
                  "[Dictation] StopHandsfree received during double-tap wait, treating as timeout");
      break;
    default:
      TAVIO_DEBUG(kRecordingThreadTarget,
                  "[Dictation] Unexpected message during double-tap wait, stopping recording");
      break;
  }
  state.reset_phase();
  stop_dictation_from_hotkey(dictation);
}

}  // namespace

void run_hotkey_recording_thread(runtime::mpsc::Receiver<RecordingThreadMessage> receiver,
                                 std::shared_ptr<HotkeyRecordingState> state,
                                 const ListenerState& listener, HotkeyDictation& dictation) {
  TAVIO_DEBUG(kRecordingThreadTarget, "[Dictation] Recording thread started");
  while (true) {
    auto message = receiver.recv_blocking();
    if (!message) {
      TAVIO_DEBUG(kRecordingThreadTarget, "[Dictation] Recording thread exiting (channel disconnected)");
      return;
    }
    switch (*message) {
      case RecordingThreadMessage::StartRecording:
        start_recording(*state, listener, dictation);
        break;
      case RecordingThreadMessage::TapReleased:
        double_tap_window(receiver, *state, dictation);
        break;
      case RecordingThreadMessage::DoubleTapConfirmed:
        TAVIO_DEBUG(kRecordingThreadTarget,
                    "[Dictation] Recording thread: DoubleTapConfirmed received out of context, "
                    "ignoring");
        break;
      case RecordingThreadMessage::HoldReleased:
        TAVIO_INFO(kRecordingThreadTarget, "[Dictation] chord hold ended - stopping native dictation");
        stop_dictation_from_hotkey(dictation);
        break;
      case RecordingThreadMessage::StopHandsfree:
        TAVIO_INFO(kRecordingThreadTarget, "[Dictation] chord tap during handsfree - stopping native dictation");
        state->reset_phase();
        if (dictation.pipeline_state() == kPipelineRecording) {
          stop_dictation_from_hotkey(dictation);
        } else {
          TAVIO_INFO(kRecordingThreadTarget,
                     "[Dictation] Pipeline not recording — skipping stop (already cancelled?)");
        }
        break;
    }
  }
}

void stop_dictation_from_hotkey(HotkeyDictation& dictation) {
  auto runtime = dictation.runtime();
  if (runtime) return dictation.spawn_stop();
  TAVIO_ERROR(kRecordingThreadTarget, "[Dictation] Failed to get dictation runtime: {}", runtime.error());
  dictation.play(SoundCue::error);
  dictation::DictationResultPayload payload{
      dictation::DictationResult::error(runtime.error(), "DICTATION_RUNTIME_UNAVAILABLE"),
      std::nullopt, std::nullopt};
  if (auto ids = dictation.current_ids()) {
    payload.dictation_id = ids->dictation_id;
    payload.dictation_recording_id = ids->dictation_recording_id;
  }
  if (auto sent = dictation.emit("dictation:result", payload.serialize()); !sent) {
    TAVIO_ERROR(kRecordingThreadTarget, "[Dictation] Failed to emit result event: {}", sent.error());
  }
}

void cancel_dictation_on_escape(HotkeyDictation& dictation) {
  auto runtime = dictation.runtime();
  if (!runtime) {
    TAVIO_ERROR(kRecordingThreadTarget, "[Dictation] Failed to get dictation runtime for Escape cancel: {}",
                runtime.error());
    return;
  }
  dictation.spawn_cancel();
}

}  // namespace tavio::app::hotkey
