#pragma once
// The bodies of the plugin's four commands, apart from the shell: errors are the texts the UI
// gets as a bare JSON string.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "plugins/audio-recorder/shared/device.h"
#include "plugins/audio-recorder/shared/device_snapshot.h"
#include "plugins/audio-recorder/stream/engine.h"
#include "runtime/async_mutex.h"

namespace tavio::audio_recorder {

// The plugin's managed state: the idle stream's engine, if one was started.
struct IdleStreamState {
  runtime::AsyncMutex<std::unique_ptr<StreamEngine>> engine;
};

boost::asio::awaitable<std::expected<void, std::string>> start_idle_stream(
    IdleStreamState& state, const MicrophoneSource& source, LevelsSink sink,
    std::optional<std::string> device_id);
boost::asio::awaitable<std::expected<void, std::string>> stop_idle_stream(IdleStreamState& state);
std::expected<AvailableDevices, std::string> get_available_devices(platform::audio::Host& host,
                                                                   DeviceSnapshotCache& cache);
bool check_microphone_permission();

}  // namespace tavio::audio_recorder
