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

}  // namespace

std::unique_ptr<shell::Plugin> init_audio_recorder_plugin(MicrophoneSource source) {
  auto cache = std::make_shared<DeviceSnapshotCache>();
  return shell::PluginBuilder("audio-recorder")
      .setup([](const shell::AppHandle& app) -> shell::Result<> {
        app.manage(std::make_shared<IdleStreamState>());
        return {};
      })
      .command(
          "start_idle_stream", shell::async_command([source](shell::Call call) -> awaitable<void> {
            auto device_id = call.optional_arg<std::string>("deviceId");
            if (!device_id) co_return (void) call.reject(device_id.error());
            auto state = call.app.state<IdleStreamState>();
            auto started =
                co_await start_idle_stream(*state, source, levels_to_pages(call.app), *device_id);
            answer(call, started);
          }))
      .command("stop_idle_stream", shell::async_command([](shell::Call call) -> awaitable<void> {
                 auto state = call.app.state<IdleStreamState>();
                 auto stopped = co_await stop_idle_stream(*state);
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
