#include "plugins/audio-recorder/audio_recorder_plugin.h"

#include <nlohmann/json.hpp>

#include "plugins/audio-recorder/commands.h"
#include "plugins/audio-recorder/stream/consumers/levels_to_pages.h"
#include "shell/async_command.h"

namespace tavio::audio_recorder {

namespace {

using boost::asio::awaitable;

void answer(const shell::Call& call, const std::expected<void, std::string>& outcome) {
  if (outcome) {
    call.resolve(nullptr);
  } else {
    call.reject(outcome.error());
  }
}

// Starts and stops reach the engine in the order the page sent them.
runtime::LockPlace reserve_engine(const shell::Call& call) {
  auto state = call.app.try_state<IdleStreamState>();
  if (!state) return {};
  return state->engine.reserve();
}

// A lost microphone ends the idle stream, and the page hears why, so the meter does not just
// freeze.
// The state is held weakly: the handler lives inside the engine that the state holds.
DeviceLostHandler end_on_device_loss(shell::AppHandle app, std::weak_ptr<IdleStreamState> state) {
  return [app = std::move(app), state = std::move(state)](const std::string& reason) {
    nlohmann::json error{{"message", "[Idle stream] The input device was lost: " + reason},
                         {"error_code", "AUDIO_DEVICE_LOST"}};
    (void)app.emit("ERROR", std::move(error));
    auto held = state.lock();
    if (!held || !app.alive()) return;
    app.runtime().spawn_detached(
        [](std::shared_ptr<IdleStreamState> held) -> awaitable<void> {
          co_await end_lost_idle_stream(*held);
        }(std::move(held)),
        "idle-stream-device-lost");
  };
}

}  // namespace

std::unique_ptr<shell::Plugin> init_audio_recorder_plugin(MicrophoneSource source) {
  auto cache = std::make_shared<DeviceSnapshotCache>();
  return shell::PluginBuilder("audio-recorder")
      .setup([](const shell::AppHandle& app) -> shell::Result<> {
        app.manage(std::make_shared<IdleStreamState>());
        return {};
      })
      .command("start_idle_stream",
               shell::queued_async_command(
                   reserve_engine,
                   [source](shell::Call call, runtime::LockPlace place) -> awaitable<void> {
                     auto device_id = call.optional_arg<std::string>("deviceId");
                     if (!device_id) co_return (void) call.reject(device_id.error());
                     auto state = call.app.state<IdleStreamState>();
                     auto started = co_await start_idle_stream(
                         *state, std::move(place), source, levels_to_pages(call.app), *device_id,
                         end_on_device_loss(call.app, state));
                     answer(call, started);
                   }))
      .command("stop_idle_stream",
               shell::queued_async_command(
                   reserve_engine,
                   [](shell::Call call, runtime::LockPlace place) -> awaitable<void> {
                     auto state = call.app.state<IdleStreamState>();
                     auto stopped = co_await stop_idle_stream(*state, std::move(place));
                     answer(call, stopped);
                   }))
      .command("get_available_devices",
               shell::async_command([source, cache](shell::Call call) -> awaitable<void> {
                 auto devices = get_available_devices(*source.host, *cache);
                 if (devices) {
                   call.resolve_ordered(to_json(*devices));
                 } else {
                   call.reject(devices.error());
                 }
                 co_return;
               }))
      .command("check_microphone_permission",
               shell::async_command([](shell::Call call) -> awaitable<void> {
                 call.resolve(check_microphone_permission());
                 co_return;
               }))
      .build();
}

}  // namespace tavio::audio_recorder
