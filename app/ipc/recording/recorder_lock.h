#pragma once
// The recorder lock as every recording command takes it: no time-out, and its wait in the log
// ("[Lock] <label> - lock acquired (took …)", at warn with " - SLOW!)" past 100 whole ms).

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "app/audio/recorder/recording_state.h"
#include "app/ipc/command_context.h"

namespace tavio::app {

inline constexpr const char* kRecordingCommandLog = "app::ipc::recording";

using RecorderGuard = runtime::AsyncMutex<AudioRecorder>::Guard;

// `place`: the call's place in the recorder's line, when it took one on arrival.
boost::asio::awaitable<RecorderGuard> lock_recorder_timed(const RecordingState& state,
                                                          std::string_view label,
                                                          runtime::LockPlace place = {});

// The call's place, moved out of its context (empty when it took none or used it already).
runtime::LockPlace take_place(const CommandContext& ctx);

// A place in the recorder's line for a call that is being dispatched.
runtime::LockPlace reserve_recorder(const shell::AppHandle& app);

}  // namespace tavio::app
