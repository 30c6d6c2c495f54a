#pragma once
// The "hotkey-recording" thread: turns the worker's gesture messages into dictation starts
// (run to completion, so the cue, the widget and "dictation:start" follow the real outcome),
// hands-free switches and stops. Stops and the Escape cancel run detached on the dictation
// run time.

#include <memory>

#include "app/hotkey/gesture.h"
#include "app/hotkey/hook_state.h"
#include "app/hotkey/hotkey_dictation.h"
#include "runtime/mpsc.h"

namespace tavio::app::hotkey {

// Returns when every sender of the channel is gone.
void run_hotkey_recording_thread(runtime::mpsc::Receiver<RecordingThreadMessage> receiver,
                                 std::shared_ptr<HotkeyRecordingState> state,
                                 const ListenerState& listener, HotkeyDictation& dictation);

// Starts the stop with its events, or reports a run time that cannot be had.
void stop_dictation_from_hotkey(HotkeyDictation& dictation);
void cancel_dictation_on_escape(HotkeyDictation& dictation);

}  // namespace tavio::app::hotkey
