/*
 * Connects the recorder's device layer to the application shell. Building the plugin registers the
 * commands from the command table, in two forms: those that run at once and those that wait in the
 * device call line. Set-up then creates the Bluetooth links, the stream processor and the device
 * manager, starts the event forwarders and publishes the shared objects as managed state. A
 * running command finds those objects by type, so the two halves meet only through the application
 * handle.
 */
#include "plugins/quorvelle/quorvelle_plugin.h"

#include <nlohmann/json.hpp>

#include "platform/credentials/credential_store.h"
#include "plugins/quorvelle/actor/device_manager_handle.h"
#include "plugins/quorvelle/actor/stream_processor.h"
#include "plugins/quorvelle/commands/command_table.h"
#include "plugins/quorvelle/commands/device_call.h"
#include "plugins/quorvelle/commands/device_call_line.h"
#include "plugins/quorvelle/commands/plugin_services.h"
#include "plugins/quorvelle/crypto/keychain.h"
#include "plugins/quorvelle/lib/device_events.h"
#include "plugins/quorvelle/ota/firmware_update.h"
#include "plugins/quorvelle/protocol/recording_key.h"
#include "plugins/quorvelle/quorvelle_manager.h"
#include "plugins/quorvelle/transport/ble/radio.h"
#include "plugins/quorvelle/usb/forward_volume_events.h"
#include "runtime/runtime.h"
#include "shell/app_handle.h"
#include "shell/async_command.h"
#include "shell/path_resolver.h"
#include "shell/process_launcher.h"

namespace tavio::quorvelle {

namespace {

// Beside the sync store, in the local data folder; the temporary folder when there is none.
std::filesystem::path offline_cache_dir(const shell::PathResolver& paths) {
  // Only names the folder; nothing is created here. The standard library's temporary folder is
  // asked for only when the resolver knows neither place.
  auto base = paths.resolve(shell::BaseDirectory::app_local_data);
  if (!base) base = paths.resolve(shell::BaseDirectory::temp);
  const std::filesystem::path root = base ? *base : std::filesystem::temp_directory_path();
  return root / "Tavio_data" / "quorvelle" / "offline-cache";
}

// The emitter owns a copy of the handle, so detached tasks can keep it after set-up has returned.
// A failed emit is dropped and its sender never hears of it.
UiEmit ui_emitter(const shell::AppHandle& app) {
  return [app](std::string_view event, nlohmann::json payload) {
    (void)app.emit(event, std::move(payload));
  };
}

// Handed to the shell for queued commands; the place exists before the command's coroutine starts,
// and run_device_command later trades it for the turn.
runtime::LockPlace reserve_in_line(const shell::Call& call) {
  return reserve_line_place(call.app.try_state<DeviceCallLine>());
}

// One device command's task: its body's outcome becomes the call's answer. A call in line holds
// its turn until it has answered.
boost::asio::awaitable<void> run_device_command(CommandBody body, shell::Call call,
                                                std::optional<runtime::LockPlace> place) {
  // Declared before the device call, which holds a pointer to it. Locals die in reverse order, so
  // the turn is given up only after the call is gone and the answer has been made.
  LineTurn turn;
  // Commands that run at once come without a place and keep the default, empty turn.
  if (place) {
    turn = co_await take_line_turn(call.app.try_state<DeviceCallLine>(), std::move(*place));
  }
  auto services = call.app.try_state<QuorvelleServices>();
  // Without managed services the command still runs, with a default-constructed set.
  if (!services) services = std::make_shared<QuorvelleServices>();
  DeviceCall::Parts parts;
  parts.command = call.command;
  // A body that is not JSON reaches the command as a JSON null.
  parts.payload = call.body.is_json() ? call.body.json() : nlohmann::json();
  parts.manager = call.app.try_state<DeviceManagerHandle>();
  parts.emit = ui_emitter(call.app);
  parts.runtime = &call.app.runtime();
  parts.services = std::move(services);
  parts.turn = &turn;
  DeviceCall device_call(std::move(parts));
  auto outcome = co_await body(device_call);
  if (outcome) {
    call.resolve_ordered(*outcome);
  } else {
    call.reject(std::move(outcome.error()));
  }
}

shell::Result<> set_up(const shell::AppHandle& app, const QuorvellePluginOptions& options) {
  // Stays empty when the program gave no simulator. When set, it borrows `app` and `options` by
  // reference, so it may be called only while this function runs.
  std::function<platform::ble::BlePlatform()> make_sim;
  if (options.make_sim_ble) {
    make_sim = [&app, &options] { return options.make_sim_ble(app.runtime()); };
  }
  auto keychain = std::make_shared<DeviceKeychain>(platform::credentials::make_credential_store());
  DeviceLinks links{platform::ble::make_ble_platform(make_sim), keychain,
                    offline_cache_dir(app.path()), ota::firmware_update_body(app.path())};
  // Copied out now because `links` is moved into the device manager below, while the warm-up and
  // the radio query still need the central.
  auto central = links.ble.central;
  // The first radio query is slow on some systems; nobody waits for this one.
  ble::spawn_ble_warmup(central);

  // The stream processor comes before the device manager, which holds its handle.
  auto stream_processor = spawn_stream_processor(app.runtime());
  // The feeds are copied and only the handle is moved away, so subscribing after the device
  // manager has started still works.
  auto feeds = stream_processor.feeds;
  auto handle = std::make_shared<DeviceManagerHandle>(DeviceManagerHandle::spawn(
      app.runtime(), std::move(stream_processor.handle), std::move(links)));
  // One object shared by the forwarder, which gets a copy of the pointer, and the managed state,
  // which takes the last one; the forwarder must therefore be started first.
  auto usb_volume = std::make_shared<UsbVolumeManager>();

  app.runtime().spawn_detached(emit_state_changed(handle->watch(), ui_emitter(app)),
                               "quorvelle state events");
  app.runtime().spawn_detached(forward_stream_events(feeds.subscribe_events(), ui_emitter(app)),
                               "quorvelle stream events");
  app.runtime().spawn_detached(
      forward_usb_volume_events(VolumeWatcher::start(app.runtime()), usb_volume, ui_emitter(app)),
      "usb volume events");

  // The radio query runs whenever a command asks, not here. The keychain is the same object the
  // device links use. Settings from the environment are read once, now, so later changes to the
  // environment go unseen.
  auto services = std::make_shared<QuorvelleServices>();
  services->bluetooth_radio_on = [central] { return ble::get_bluetooth_radio_state(*central); };
  services->keychain = keychain;
  services->default_binding_code = protocol::RecordingKeySettings::from_environment().fallback_code;
  services->launcher = shell::system_launcher();
  services->settings_pages = SettingsPages::from_environment();
  services->network_check = NetworkCheckSettings::from_environment();

  // Commands look these up by type; the line, the handle and the services are the ones
  // run_device_command asks for. The manager gets its own copies of the handle and the feeds.
  app.manage(handle);
  app.manage(std::make_shared<DeviceCallLine>());
  app.manage(std::move(usb_volume));
  app.manage(std::make_shared<StreamFeeds>(feeds));
  app.manage(std::make_shared<QuorvelleManager>(*handle, feeds));
  app.manage(std::move(services));
  return {};
}

}  // namespace

std::unique_ptr<shell::Plugin> quorvelle_plugin_init(QuorvellePluginOptions options) {
  shell::PluginBuilder builder("quorvelle");
  for (const DeviceCommand& command : device_commands()) {
    if (command.order == CallOrder::at_once) {
      builder.command(std::string(command.name),
                      shell::async_command([body = command.body](shell::Call call) {
                        return run_device_command(body, std::move(call), std::nullopt);
                      }));
      continue;
    }
    builder.command(
        std::string(command.name),
        shell::queued_async_command(
            &reserve_in_line, [body = command.body](shell::Call call, runtime::LockPlace place) {
              return run_device_command(body, std::move(call), std::move(place));
            }));
  }
  // The closure owns the options, so the reference that set_up receives stays valid throughout the
  // call.
  builder.setup(
      [options = std::move(options)](const shell::AppHandle& app) { return set_up(app, options); });
  return builder.build();
}

}  // namespace tavio::quorvelle
