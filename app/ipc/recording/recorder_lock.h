#pragma once
// The recorder lock as every recording command takes it: no time-out, and its wait in the log
// ("[Lock] <label> - lock acquired (took …)", at warn with " - SLOW!)" past 100 whole ms).

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "app/audio/recorder/recording_state.h"

namespace tavio::app {

inline constexpr const char* kRecordingCommandLog = "app::ipc::recording";

using RecorderGuard = runtime::AsyncMutex<AudioRecorder>::Guard;

boost::asio::awaitable<RecorderGuard> lock_recorder_timed(const RecordingState& state,
                                                          std::string_view label);

}  // namespace tavio::app
